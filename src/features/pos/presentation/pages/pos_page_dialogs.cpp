/*
 * Builds the table of callbacks through which the selling page opens its quantity, search and
 * checkout dialogs and gets its embedded checkout and cart summary. Quantity and search entries
 * are coroutines that suspend until the cashier finishes, and a dismissed one yields an empty
 * optional. The two panel entries return widgets wired back to the page, its charging object and
 * the shared cart. Those callbacks hold weak pointers, because a widget or a suspended task can
 * outlast what it refers to.
 */
#include "features/pos/presentation/pages/pos_page.h"

#include "core/utils/weigh_units.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "features/pos/domain/pos_search_hit.h"
#include "features/pos/presentation/checkout/checkout_dialog.h"
#include "features/pos/presentation/checkout/checkout_totals.h"
#include "features/pos/presentation/pages/pos_page_charging.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/pos/presentation/widgets/pos_search_modal.h"
#include "features/pos/presentation/widgets/weight_input_dialog.h"

#include <QPointer>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Shows a quantity dialog and answers the thousandths it confirmed, or none when closed.
QCoro::Task<std::optional<qint64>> posDialogsQuantity(QPointer<QDialog> dialog) {
    co_await showUntilClosed(dialog);
    std::optional<qint64> milli;
    // The dialog may be destroyed during the wait. The QPointer is then null, the cast gives null
    // and the answer stays empty, just as for a cancelled dialog.
    if (auto* quantity = qobject_cast<QuantityInputDialog*>(dialog.data())) {
        if (quantity->result() == QDialog::Accepted) milli = quantity->quantityMilli();
    }
    // The quantity must be read before this. Deletion is deferred to the event loop, so a dialog
    // still finishing its own closing signal is not destroyed under it.
    if (dialog) dialog->deleteLater();
    co_return milli;
}

// The strings are taken by value so that the coroutine frame owns them; references could dangle
// once the caller's callback returns.
QCoro::Task<std::optional<PosPick>> posDialogsSearch(QWidget* page, Container* container, QString query,
                                                     QString storeId) {
    auto modal = openPosSearchModal(page, *container, query, storeId);
    const std::optional<PosSearchHit> hit = co_await modal;
    if (!hit) co_return std::nullopt;
    if (const ProductEntity* product = hit->product()) co_return PosPick(*product);
    // Relies on a hit that is not a product carrying a service.
    co_return PosPick(*hit->service());
}

// The checkout panel at the right of the market body: it charges through the page and hands
// each recorded sale to the page's after-sale.
QWidget* posDialogsEmbeddedCheckout(Container* container, PosPage* page) {
    // Read once, so the page's charging must exist before the panel is built: a null captured here
    // stays null.
    QPointer<PosPageCharging> charging(page->charging());
    QPointer<PosPage> weakPage(page);
    CheckoutDialogOptions options;
    options.embedded = true;
    options.onCharge = [charging] { return PosPageCharging::submitSale(charging); };
    options.onCompleted = [charging](SubmitResult result) { return PosPageCharging::afterSale(charging, result); };
    options.onCancel = [weakPage] {
        if (weakPage) weakPage->resetInput();
    };
    return new CheckoutDialog(*container, page->cart(), std::move(options));
}

// The footer under the cart: compact totals, "Cobrar" and the help hint, following the cart.
QWidget* posDialogsCartSummary(Container* container, PosPage* page, std::function<void()> charge) {
    QPointer<PosPage> weakPage(page);
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("posCartSummary"));
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(16, 12, 16, 16);
    auto* summary = new CheckoutSummary(*container, std::move(charge), [weakPage] {
        if (weakPage) weakPage->showShortcutsHelp();
    });
    column->addWidget(summary);
    std::shared_ptr<PosNotifier> cart = page->cart();
    // The signal reports later changes only, so the current cart is drawn once by hand.
    summary->setCart(cart->state());
    // With the summary as context object, Qt drops the connection when it is destroyed. A shared
    // pointer in the lambda would make the cart's own connection keep the cart alive.
    QObject::connect(cart.get(), &StateHolderBase::changed, summary,
                     [summary, weak = std::weak_ptr<PosNotifier>(cart)] {
                         if (const auto c = weak.lock()) summary->setCart(c->state());
                     });
    return holder;
}

// Converts thousandths to units, so 1500 becomes 1.5; no current quantity stays empty rather than
// becoming zero.
std::optional<double> posDialogsInitial(std::optional<qint64> milli) {
    if (!milli) return std::nullopt;
    return milliToDouble(*milli);
}

}  // namespace

Provider<PosPageDialogs> posPageDialogsProvider("posPageDialogsProvider", [](Container& c) {
    Container* container = &c;
    auto dialogs = std::make_shared<PosPageDialogs>();
    dialogs->askWeight = [](QWidget* page, ProductEntity product, std::optional<qint64> current) {
        return posDialogsQuantity(new WeightInputDialog(product, {}, posDialogsInitial(current), page));
    };
    dialogs->askHours = [](QWidget* page, ServiceEntity service, std::optional<qint64> current) {
        return posDialogsQuantity(new ServiceHoursInputDialog(service, {}, posDialogsInitial(current), page));
    };
    dialogs->search = [container](QWidget* page, QString query, QString storeId) {
        return posDialogsSearch(page, container, query, storeId);
    };
    dialogs->openCheckout = [container](QWidget* page, CheckoutEntry entry,
                                        std::function<QCoro::Task<ChargeAttempt>()> onCharge) {
        auto* pos = qobject_cast<PosPage*>(page);
        return showCheckoutDialog(page, container, pos ? pos->cart() : readPosNotifier(*container), std::move(entry),
                                  std::move(onCharge));
    };
    // The charge callback is ignored, since the embedded panel charges through the page's charging
    // object.
    dialogs->makeEmbeddedCheckout = [container](QWidget* page, std::function<void()>) -> QWidget* {
        auto* pos = qobject_cast<PosPage*>(page);
        return pos ? posDialogsEmbeddedCheckout(container, pos) : nullptr;
    };
    dialogs->makeCartSummary = [container](QWidget* page, std::function<void()> charge) -> QWidget* {
        auto* pos = qobject_cast<PosPage*>(page);
        return pos ? posDialogsCartSummary(container, pos, std::move(charge)) : nullptr;
    };
    return dialogs;
});

}  // namespace palvenor
