/*
 * Runs the saving and deleting of a purchase order and publishes the progress as one form state.
 * Both operations switch to loading, await the repository, and end in a success, deleted or
 * failure state; exceptions are turned into a message on the way, so callers watch the state
 * rather than catch. Loading a detail works differently: it hands back the result and leaves the
 * state alone.
 */
#include "features/purchases/presentation/purchase_form_notifier.h"

#include "core/grpc/grpc_error_messages.h"
#include "features/auth/domain/session_notifier.h"
#include "features/purchases/domain/purchase_exceptions.h"

#include <QPointer>

namespace palvenor {

PurchaseFormNotifier::PurchaseFormNotifier(Container& container, PurchaseRepository& repository, QObject* parent)
    : StateHolder<PurchaseFormState>(PurchaseFormIdle{}, parent), m_container(container), m_repository(repository) {}

QCoro::Task<void> PurchaseFormNotifier::save(PurchaseSaveRequest request) {
    // The notifier may be destroyed while the repository call is awaited, so this guard is tested
    // before the state is set at the end. Members are used only before the await; keep it so when
    // adding steps.
    QPointer<PurchaseFormNotifier> self(this);
    setState(PurchaseFormLoading{});
    PurchaseFormState outcome;
    try {
        PurchaseDetailEntity saved;
        if (!request.id) {
            NewPurchase order;
            const auto session = m_container.read(sessionProvider).session();
            // Without a session the order is still sent, with an empty creator.
            order.createdBy = session ? session->userId() : QString();
            order.storeId = request.storeId;
            order.supplierId = request.supplierId;
            order.orderedAt = request.orderedAt;
            order.expectedAt = request.expectedAt;
            order.notes = request.notes;
            order.reference = request.reference;
            order.items = request.items;
            auto call = m_repository.createPurchase(std::move(order));
            saved = co_await call;
        } else {
            PurchaseUpdate order;
            order.id = *request.id;
            order.storeId = request.storeId;
            order.supplierId = request.supplierId;
            // An update writes the status too, so a caller editing an order in another status has
            // to pass it or the order is sent as a draft.
            order.status = request.status.value_or(purchase_status::kDraft);
            order.orderedAt = request.orderedAt;
            order.expectedAt = request.expectedAt;
            order.notes = request.notes;
            order.reference = request.reference;
            order.items = request.items;
            order.invoiceDueDate = request.invoiceDueDate;
            order.invoiceAmountCents = request.invoiceAmountCents;
            order.invoicePaidAt = request.invoicePaidAt;
            auto call = m_repository.updatePurchase(std::move(order));
            saved = co_await call;
        }
        outcome = PurchaseFormSuccess{std::move(saved)};
    } catch (const PurchaseException& e) {
        // This handler has to come before the catch-all, or the repository's own message would be
        // replaced by the general one.
        outcome = PurchaseFormFailure{e.message()};
    } catch (...) {
        outcome = PurchaseFormFailure{QString::fromUtf8(api::messages::kUnexpected)};
    }
    if (self) setState(std::move(outcome));
}

QCoro::Task<void> PurchaseFormNotifier::remove(QString id) {
    QPointer<PurchaseFormNotifier> self(this);
    setState(PurchaseFormLoading{});
    PurchaseFormState outcome;
    try {
        auto call = m_repository.deletePurchase(std::move(id));
        co_await call;
        outcome = PurchaseFormDeleted{};
    } catch (const PurchaseException& e) {
        outcome = PurchaseFormFailure{e.message()};
    } catch (...) {
        outcome = PurchaseFormFailure{QStringLiteral("Error al eliminar la orden de compra.")};
    }
    if (self) setState(std::move(outcome));
}

void PurchaseFormNotifier::reset() {
    setState(PurchaseFormIdle{});
}

QCoro::Task<PurchaseDetailEntity> PurchaseFormNotifier::loadDetail(QString id) {
    // There is no handler here: a failed request throws to whoever awaits this task.
    auto call = m_repository.getPurchase(std::move(id));
    PurchaseDetailEntity detail = co_await call;
    co_return detail;
}

}  // namespace palvenor
