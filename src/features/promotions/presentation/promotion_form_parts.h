#pragma once

#include "core/theme/seed_scheme.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "features/promotions/domain/promotion_entity.h"

#include <QColor>
#include <QFrame>
#include <QHash>
#include <QStringList>
#include <QTime>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QListWidget;
class QTimeEdit;
class QToolButton;

namespace palvenor {

class ElidedLabel;
class SearchTextField;

// Icon and colours that mark each kind of reward (preview and reward selector).
struct PromotionTypeStyle {
    static QString iconFor(pricing::PromotionRewardType type);
    static QColor colorFor(pricing::PromotionRewardType type, const ColorScheme& scheme);
    static QColor bgColorFor(pricing::PromotionRewardType type, const ColorScheme& scheme);
};

// The live preview of the form: the reward's icon, "Vista previa", the summary (two lines at
// most) and the priority and exclusive chips.
class PromotionPreviewNote : public QFrame {
    Q_OBJECT
public:
    explicit PromotionPreviewNote(QWidget* parent = nullptr);
    // `problem`, when not empty, is said in place of the summary: what the form would refuse.
    void setPromotion(const pricing::PromotionEntity& promotion, const QHash<QString, QString>& labels,
                      const QString& problem = {});
    QString summary() const;
    QStringList chips() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    void restyleNow();

    bool m_restyling = false;
    pricing::PromotionEntity m_promotion;
    QLabel* m_icon;
    ElidedLabel* m_summary;
    QWidget* m_chipRow;
    QList<QLabel*> m_chips;
};

// A chosen category, product, service or exclusion: icon, label and "Quitar".
class PromotionTargetChip : public QFrame {
    Q_OBJECT
public:
    PromotionTargetChip(const QString& icon, const QString& label, bool exclusion, QWidget* parent = nullptr);
    QString label() const { return m_label; }
    QToolButton* removeButton() const { return m_remove; }

Q_SIGNALS:
    void removeRequested();

private:
    QString m_label;
    QToolButton* m_remove;
};

// The searchable list sheet of the scope editor: a title, then the empty text alone when there is
// nothing to offer, else a focused search field ("Buscar") over the labels that contain the
// search (letter case and surrounding blanks ignored), or "Sin resultados". Enter takes the
// highlighted (else the first) row; a click takes its row.
class PromotionPickSheet : public BottomSheet {
    Q_OBJECT
public:
    PromotionPickSheet(const QString& title, const QString& emptyText, QStringList labels, QWidget* parent);
    SearchTextField* searchField() const { return m_search; }
    QListWidget* list() const { return m_list; }
    QString shownMessage() const;
    // Labels shown now, in order.
    QStringList shownLabels() const;
    // The chosen item's position in the given labels, once accepted.
    std::optional<int> chosen() const { return m_chosen; }

    // Opens the sheet and completes with the chosen position, none when dismissed.
    static QCoro::Task<std::optional<int>> pick(QWidget* parent, QString title, QString emptyText, QStringList labels);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void filter(const QString& text);
    void take(int row);

    QStringList m_labels;
    SearchTextField* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_message = nullptr;
    std::optional<int> m_chosen;
};

// The time picker of one end of the time range.
class PromotionTimeDialog : public CappedDialog {
    Q_OBJECT
public:
    PromotionTimeDialog(const QString& title, QTime initial, QWidget* parent);
    QTimeEdit* timeEdit() const { return m_edit; }
    QTime time() const;

    static QCoro::Task<std::optional<QTime>> pick(QWidget* parent, QString title, QTime initial);

private:
    QTimeEdit* m_edit;
};

}  // namespace palvenor
