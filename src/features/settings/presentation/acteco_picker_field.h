#pragma once

#include "core/widgets/shared/search_sheet.h"
#include "features/settings/domain/reference_sync.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

class Container;
class PickerFieldBox;

// The sheet that searches the stored economic activity codes by description or code.
class ActecoSearchSheet : public SearchSheet {
    Q_OBJECT
public:
    ActecoSearchSheet(Container& container, QWidget* parent);

    // The codes shown for a query (trimmed, upper-cased): every one whose upper-cased
    // description or whose code holds it, in the list's order.
    static QList<ActecoEntity> filter(const QList<ActecoEntity>& all, const QString& query);
    std::optional<ActecoEntity> chosen() const;

private:
    void refresh();

    Container& m_container;
    QList<ActecoEntity> m_shown;
};

// The company's line of business: a read-only field that opens the activity sheet. It never
// edits its text itself: the page sets it from what selected() and cleared() report.
class ActecoPickerField : public QWidget {
    Q_OBJECT
public:
    ActecoPickerField(Container& container, const QString& currentText, QWidget* parent = nullptr);

    void setCurrentText(const QString& text);
    PickerFieldBox* box() const { return m_box; }
    // The sheet while it is open (tests).
    ActecoSearchSheet* openSheet() const { return m_sheet; }
    // Opens the sheet; completes when it closes.
    QCoro::Task<void> open();

Q_SIGNALS:
    void selected(const QString& code, const QString& description);
    void cleared();

private:
    static QCoro::Task<void> runSheet(QPointer<ActecoPickerField> field, Container* container);

    Container& m_container;
    PickerFieldBox* m_box;
    QPointer<ActecoSearchSheet> m_sheet;
};

}  // namespace palvenor
