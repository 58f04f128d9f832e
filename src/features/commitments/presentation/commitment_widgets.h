#pragma once

#include "core/permissions/module_catalog.h"
#include "core/widgets/app_shell/module_section_scaffold.h"
#include "features/commitments/domain/calendar_math.h"
#include "features/commitments/domain/commitment_entities.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace palvenor {

class AppRouter;
class AppShellPageBar;

// The day dots' colours of a status (the secondary text colour for upcoming).
QColor entryDotColor(EntryStatus status, bool dark, const QColor& secondaryText);

// A rounded pill with a status's colours and a short label.
class EntryStatusPill : public QLabel {
    Q_OBJECT
public:
    EntryStatusPill(EntryStatus status, const QString& label, QWidget* parent = nullptr);
    EntryStatus status() const { return m_status; }
    // Takes the colours of the theme it is drawn in.
    void restyle();

protected:
    void changeEvent(QEvent* event) override;

private:
    EntryStatus m_status;
};

// A tappable card: 44-px tile with an icon, title, optional subtitle, a pill, an optional amount and a
// chevron. The calendar's entries and the payables share it.
class CommitmentCard : public QFrame {
    Q_OBJECT
public:
    struct Content {
        QString icon;
        QString title;
        QString subtitle;
        EntryStatus status = EntryStatus::upcoming;
        QString pillLabel;
        QString amount;        // bold; empty for none
        QString amountNote;    // small muted text where there is no amount ("Sin monto")
    };
    explicit CommitmentCard(Content content, QWidget* parent = nullptr);

    const Content& content() const { return m_content; }
    EntryStatusPill* pill() const { return m_pill; }

Q_SIGNALS:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    Content m_content;
    QLabel* m_tile;
    QLabel* m_chevron;
    EntryStatusPill* m_pill;
};

// The card of one calendar entry.
CommitmentCard* makeCalendarEntryCard(const CalendarEntryEntity& entry, const QDate& today, QWidget* parent = nullptr);
// The card of one supplier invoice to pay.
CommitmentCard* makePayableCard(const PayableEntity& payable, const QDate& today, QWidget* parent = nullptr);

// The failure panel of the calendar and the payables: icon, message, the offline hint and "Reintentar".
class CommitmentErrorView : public QWidget {
    Q_OBJECT
public:
    CommitmentErrorView(const QString& message, bool offline, std::function<void()> retry, QWidget* parent = nullptr);
    QString message() const;
    bool isOffline() const { return m_offline; }
    QPushButton* retryButton() const { return m_retry; }

private:
    bool m_offline;
    QLabel* m_message;
    QPushButton* m_retry;
};

// The commitments module's sections, in menu order.
enum class CommitmentsTab { calendario, porPagar };
// The tab's section (label, icon, route, key, description), as commitmentsModuleSections lists it.
ModuleSection commitmentsTabSection(CommitmentsTab tab);

// The frame of both sections, titled by the tab.
class CommitmentsModuleScaffold : public ModuleSectionScaffold {
    Q_OBJECT
public:
    CommitmentsModuleScaffold(AppRouter& router, CommitmentsTab tab, QWidget* body, const QList<QWidget*>& actions = {},
                              QWidget* floatingButton = nullptr, QWidget* parent = nullptr);

    CommitmentsTab tab() const { return m_tab; }

private:
    CommitmentsTab m_tab;
};

// A centred icon above one or two lines (the empty views).
QWidget* commitmentEmptyView(const QString& icon, int iconPx, const QString& text, const QString& hint,
                             QWidget* parent = nullptr);

// Puts a Material icon on a button in its text colour.
void setCommitmentButtonIcon(QPushButton* button, const QString& icon, int px = 18);

}  // namespace palvenor
