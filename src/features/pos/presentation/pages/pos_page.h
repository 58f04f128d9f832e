#pragma once

#include "core/providers/container.h"
#include "features/catalog/domain/product_entity.h"
#include "features/pos/presentation/pos_cart_failures.h"
#include "features/pos/presentation/pos_layout.h"
#include "features/pos/presentation/providers/checkout_notifier.h"
#include "features/services/domain/service_entity.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QLabel;
class QHBoxLayout;
class QKeyEvent;

namespace palvenor {

class CheckoutDialog;
class PosActionsMenu;
class PosCartPanel;
class PosPageCharging;
class PosPrinterChip;
class PosCatalogPanel;
class PosInputBar;
class PosNotifier;
class ScannerKeyCapture;
class SnackBar;
enum class PosAction;

// What the search dialog handed back: a product or a service.
using PosPick = std::variant<ProductEntity, ServiceEntity>;

// The dialogs and the checkout views the selling page opens, behind one seam so tests put fakes
// in place. Quantities are thousandths of the price unit (or hours); none means the cashier closed
// the dialog without confirming.
struct PosPageDialogs {
    std::function<QCoro::Task<std::optional<qint64>>(QWidget* page, ProductEntity product,
                                                     std::optional<qint64> currentMilli)>
        askWeight;
    std::function<QCoro::Task<std::optional<qint64>>(QWidget* page, ServiceEntity service,
                                                     std::optional<qint64> currentMilli)>
        askHours;
    std::function<QCoro::Task<std::optional<PosPick>>(QWidget* page, QString query, QString storeId)> search;
    // The modal checkout of the cart, opened with how it was asked for and the page's charge;
    // completes with the recorded sale, or none when the cashier closed it.
    std::function<QCoro::Task<std::optional<SubmitResult>>(QWidget* page, CheckoutEntry entry,
                                                           std::function<QCoro::Task<ChargeAttempt>()> onCharge)>
        openCheckout;
    // The embedded checkout of the market body and the cart summary of the other bodies; each
    // gets the page and the charge action. None builds the page's own small charge bar.
    std::function<QWidget*(QWidget* page, std::function<void()> charge)> makeEmbeddedCheckout;
    std::function<QWidget*(QWidget* page, std::function<void()> charge)> makeCartSummary;
};
extern Provider<PosPageDialogs> posPageDialogsProvider;

// The selling page: one search-or-scan input, the scanner's hooks, code resolution into cart
// lines, and the body laid out for the width (market, cafe or narrow).
//
// Submitted codes, picks from the grid and line edits are resolved one at a time in the order
// they came: a scan that arrives while a server lookup is still running waits for it, so no line
// is dropped, doubled or added out of order.
class PosPage : public QWidget {
    Q_OBJECT
public:
    explicit PosPage(Container& container, QWidget* parent = nullptr);
    ~PosPage() override;

    PosInputBar* inputBar() const { return m_input; }
    PosCartPanel* cartPanel() const { return m_cartPanel; }
    PosActionsMenu* actionsMenu() const { return m_menu; }
    SnackBar* snackBar() const { return m_snack; }
    std::shared_ptr<PosNotifier> cart() const { return m_cart; }
    PosBody body() const { return m_body; }
    QWidget* bodyWidget() const { return m_bodyHost; }
    QWidget* sidePanel() const { return m_side; }
    bool isBusy() const { return m_draining || !m_jobs.empty(); }
    bool searchTimerRunning() const { return m_searchTimer.isActive(); }
    QString lastMessage() const { return m_lastMessage; }
    bool initStarted() const { return m_initStarted; }
    // Charging, the after-sale and the actions menu.
    PosPageCharging* charging() const { return m_charging; }
    const PosPageDialogs& dialogs() const { return m_dialogs; }
    // The checkout panel of the market body, else null.
    CheckoutDialog* embeddedCheckout() const;

    // The operations a person reaches through the input, the scanner, the grid and the cart.
    void submit(const QString& text);
    void addProduct(const ProductEntity& product);
    // The weight or hours of the measured line with that row id.
    void editWeightOf(const QString& rowId);
    void resetInput();
    void showShortcutsHelp();
    // Back to the start page; the cart stays as it is for the return.
    void goHome();

Q_SIGNALS:
    // Every queued resolution has finished.
    void settled();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Job {
        enum class Kind { code, product, service, search, edit } kind;
        QString text{};
        std::optional<ProductEntity> product{};
        std::optional<ServiceEntity> service{};
        QString rowId{};
    };

    // A code, a product or a service that could not be added, or a weight not changed: the
    // message (saying when the file was busy) at the input; a code stays in it, selected.
    void inputFailed(const QString& code, PosCartEdit edit, std::exception_ptr failure);
    void onChanged(const QString& text);
    void onSearchTimer();
    void setInputText(const QString& text);
    bool scannerCaptureActive() const;
    bool onPageKey(QKeyEvent* event);
    void enqueue(Job job);
    void relayout(bool force = false);
    void openCheckout(CheckoutEntry entry);
    bool onFunctionKey(QKeyEvent* event);
    void onAction(PosAction action);
    void showMessage(const QString& text);
    QString storeId() const;
    QString deviceId() const;

    static QCoro::Task<void> initPos(QPointer<PosPage> self);
    static QCoro::Task<void> drain(QPointer<PosPage> self);
    static QCoro::Task<void> runJob(QPointer<PosPage> self, Job job);
    static QCoro::Task<void> resolveCode(QPointer<PosPage> self, QString text);
    static QCoro::Task<bool> addFromScaleLabel(QPointer<PosPage> self, QString code);
    static QCoro::Task<void> addProductFlow(QPointer<PosPage> self, ProductEntity product);
    static QCoro::Task<void> addServiceFlow(QPointer<PosPage> self, ServiceEntity service);
    static QCoro::Task<void> openSearchFlow(QPointer<PosPage> self, QString query);
    static QCoro::Task<void> editWeightFlow(QPointer<PosPage> self, QString rowId);

    Container& m_container;
    std::shared_ptr<PosNotifier> m_cart;
    PosPageDialogs m_dialogs;
    PosPageCharging* m_charging;
    QWidget* m_appBar;
    PosActionsMenu* m_menu;
    QWidget* m_bodyHost;
    PosInputBar* m_input;
    PosCartPanel* m_cartPanel;
    PosCatalogPanel* m_catalog;
    QWidget* m_side = nullptr;
    QWidget* m_checkout = nullptr;
    QWidget* m_summary = nullptr;
    PosPrinterChip* m_printerChip = nullptr;
    SnackBar* m_snack;
    ScannerKeyCapture* m_scanner;
    QTimer m_searchTimer;
    PosBody m_body = PosBody::cafe;
    int m_laidOutWidth = -1;
    bool m_laidOut = false;
    bool m_shownOnce = false;
    std::deque<Job> m_jobs;
    bool m_draining = false;
    bool m_initStarted = false;
    QString m_lastMessage;
};

// "/pos": the selling page where selling is available, else the page that says it is not.
class PosEntryPage : public QWidget {
    Q_OBJECT
public:
    explicit PosEntryPage(Container& container, QWidget* parent = nullptr);
    QWidget* content() const { return m_content; }

private:
    QWidget* m_content;
};

class PosUnavailablePage : public QWidget {
    Q_OBJECT
public:
    explicit PosUnavailablePage(Container& container, QWidget* parent = nullptr);
};

// Puts the selling page on "/pos".
void registerPosPages(Container& container);

}  // namespace palvenor
