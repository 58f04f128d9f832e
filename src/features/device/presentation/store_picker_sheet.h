#pragma once

#include "core/widgets/shared/scrim_dialog.h"
#include "features/device/domain/store_entity.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QVBoxLayout;
class QAbstractButton;

namespace palvenor {

class Container;
class SnackBar;

// Moves the terminal to another shop the signed-in user may work in: a modal sheet along the
// bottom of the window over the dimmed window, listing the selectable shops, the current one
// checked. Tapping a shop runs the switch; the sheet closes when it succeeds and shows a refusal
// in a snack bar.
class StorePickerSheet : public ScrimDialog {
    Q_OBJECT
public:
    StorePickerSheet(Container& container, QWidget* parent = nullptr);

    // Opens the sheet over the context's window; completes when it closes.
    static QCoro::Task<void> show(Container& container, QWidget* context);
    using QDialog::show;

    // For tests: "loading", "error", "empty" or "list", the body's text, the shop entries.
    QString shownBody() const { return m_body; }
    QString bodyText() const;
    QList<QAbstractButton*> entries() const { return m_entries; }
    SnackBar* snackBar() const { return m_snackBar; }
    QAbstractButton* closeButton() const { return m_close; }

protected:
    void changeEvent(QEvent* event) override;

private:
    static QCoro::Task<void> loadInto(QPointer<StorePickerSheet> sheet, Container* container);
    static QCoro::Task<void> switchTo(QPointer<StorePickerSheet> sheet, Container* container, StoreEntity store);

    void showLoading();
    void showMessage(const QString& body, const QString& text, bool error);
    void showStores(const QList<StoreEntity>& stores);
    void rebuildEntries();
    void clearBody();
    void restyle();
    void fitBody();

    Container& m_container;
    QVBoxLayout* m_bodyLayout = nullptr;
    QLabel* m_bodyLabel = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QAbstractButton* m_close = nullptr;
    SnackBar* m_snackBar = nullptr;
    QList<QAbstractButton*> m_entries;
    std::optional<QList<StoreEntity>> m_stores;
    QString m_body;
};

}  // namespace palvenor
