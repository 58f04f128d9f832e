#pragma once

#include "features/pos/domain/cart_entities.h"
#include "features/pos/presentation/pos_cart_failures.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;

namespace palvenor {

class CartItemRow;
struct CartItemRowActions;
struct CartItemRowFlags;
class CartTableHeader;
class Container;
class PosNotifier;
class SnackBar;

// The lines of the open sale on the selling page: a cursor marks one line, the line that just
// changed flashes and is scrolled into view, the last removed line can be restored once, and the
// whole sale can be voided after a question. Keys reach it through handleKey.
class PosCartPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFlashMs = 900;
    static constexpr int kGlideMs = 220;

    PosCartPanel(Container& container, std::shared_ptr<PosNotifier> cart, SnackBar* snack, QWidget* parent = nullptr);
    ~PosCartPanel() override;

    // wide: the page's body is wider than 700; market: the market body with the checkout embedded.
    void setModes(bool wide, bool market);
    // Opens the weight or hours dialog of a measured line, named by its row id (the page's).
    void setEditAction(std::function<void(QString)> edit) { m_edit = std::move(edit); }

    // A key of the page; true when the cart took it (it then goes no further).
    bool handleKey(const QKeyEvent& event, bool inputEmpty);

    // Removes the line shown at the index, named by its row id from here on; undo is offered once
    // it is written, and a failed write is told instead.
    QCoro::Task<void> removeAt(int index);
    void undoRemove();
    QCoro::Task<void> confirmVoid();
    void moveCursor(int step);

    int cursorIndex() const;
    std::optional<QString> flashRowId() const { return m_flash; }
    bool hasRemovedLine() const { return m_removed.has_value(); }
    // The row kept ready for the next new line, for checks.
    const CartItemRow* spareRow() const { return m_spare; }
    bool isTableMode() const { return m_table; }
    QList<CartItemRow*> rows() const { return m_rows; }
    QString headerCountText() const;
    QString footerCountText() const;
    bool showsEmptyState() const;
    QToolButton* voidButton() const { return m_void; }
    CartTableHeader* tableHeader() const { return m_tableHeader; }
    QScrollArea* scrollArea() const { return m_scroll; }

Q_SIGNALS:
    // An interaction of the panel ended (the page clears and focuses its input).
    void interactionEnded();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const PosState& cart() const;
    void onCartChanged();
    // The header, empty state and footer for the cart and modes; rows made again only when asked
    // (a change between the table and the compact form).
    void rebuild(bool remakeRows = false);
    // Brings the rows in line with the cart: unchanged lines keep their widgets, changed ones are
    // updated, and only new lines get a row.
    void syncRows(bool remake = false);
    CartItemRowActions rowActions(const CartItemEntity& line, const QString& rowId);
    // The row made ahead for the next new line, shown for this one (null when there is none of
    // its form). A new row's widgets, their styling and controls take most of a scan's handling;
    // made ahead once the new row is drawn, the next scan only fills one in.
    CartItemRow* takeSpareRow(const CartItemEntity& line, const QString& rowId, CartItemRowFlags flags,
                              const std::optional<QString>& promo);
    void makeSpareRow();
    void dropSpareRow();
    // Settles the list's layout and the scroll range now, so geometry read next is that of the list shown.
    void settleList();
    void revealItem(int index, int count);
    void scrollTo(int index, int count);
    // The marked line fully in view, at once (after the list was made again or resized).
    void keepCursorInView();
    void alignHeader();
    void clearFlash();
    // Runs a cart edit without holding the keys; a failure reaches the cashier as a message.
    void act(QCoro::Task<void>&& task, PosCartEdit edit);
    static QCoro::Task<void> runEdit(QPointer<PosCartPanel> self, QCoro::Task<void> task, PosCartEdit edit);
    void showEditFailure(PosCartEdit edit, std::exception_ptr error);
    // One more unit would make a line no tax document carries: says so and refuses.
    bool refusedBeyondBound(const CartItemEntity& line, int quantity);
    static QCoro::Task<void> runRemove(QPointer<PosCartPanel> self, QString rowId);
    static QCoro::Task<void> runConfirmVoid(QPointer<PosCartPanel> self);

    Container& m_container;
    std::shared_ptr<PosNotifier> m_cart;
    QPointer<SnackBar> m_snack;
    std::function<void(QString)> m_edit;
    bool m_wide = true;
    bool m_market = false;
    bool m_table = false;

    std::optional<QString> m_cursor;
    std::optional<QString> m_flash;
    QTimer m_flashTimer;
    QTimer m_keepInView;
    bool m_badgeDark = false;
    bool m_badgeDrawn = false;
    struct Removed {
        int index;
        CartItemEntity line;
    };
    std::optional<Removed> m_removed;
    bool m_voidAsked = false;

    QVBoxLayout* m_column;
    QLabel* m_title;
    QLabel* m_count;
    QToolButton* m_void;
    QWidget* m_divider;
    QWidget* m_empty;
    CartTableHeader* m_tableHeader;
    QScrollArea* m_scroll;
    QVBoxLayout* m_list;
    QWidget* m_footer;
    QLabel* m_footerCount;
    QList<CartItemRow*> m_rows;
    QStringList m_rowIds;  // the line each row shows, by its row id
    // Hidden, in the list but not in its layout; of the form (table or compact) in force.
    CartItemRow* m_spare = nullptr;
    QPointer<CartItemRow> m_spareAfter;  // the new row whose first paint asks for the next spare
    QTimer m_spareTimer;
    QVariantAnimation* m_glide;
};

}  // namespace palvenor
