/*
 * Holds the state of the payment-kinds settings page as one variant: loading, failed or loaded.
 * load fetches the catalogue and the accepted codes, toggle edits the selection in memory, and
 * save sends that selection and then syncs the local table. toggle and save act only on a loaded
 * state, so load has to finish first. The coroutines work on copied pointers and check that the
 * notifier still exists before they publish.
 */
#include "features/payments/presentation/org_payment_kinds_notifier.h"

#include "features/payments/data/payment_kind_grpc_datasource.h"
#include "features/payments/domain/payment_kind_exceptions.h"
#include "features/payments/domain/payment_kinds_sync.h"

#include <QPointer>

namespace palvenor {

namespace {

// Rethrowing is how the stored exception gets its type back. The error must not be null. Only
// payment-kind errors carry text meant for the user; the rest show the fallback.
QString messageOf(std::exception_ptr error, const QString& fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const PaymentKindException& e) {
        return e.message();
    } catch (...) {
        return fallback;
    }
}

// Keeps the first occurrence of a code and its place: cash, check, cash becomes cash, check.
QStringList asSet(const QStringList& codes) {
    QStringList unique;
    for (const QString& code : codes) {
        if (!unique.contains(code)) unique.append(code);
    }
    return unique;
}

}  // namespace

OrgPaymentKindsNotifier::OrgPaymentKindsNotifier(std::shared_ptr<PaymentKindGrpcDatasource> remote,
                                                 std::shared_ptr<PaymentKindsSyncService> sync, QObject* parent)
    : StateHolder(OrgPaymentKindsLoading{}, parent), m_remote(std::move(remote)), m_sync(std::move(sync)) {}

QCoro::Task<void> OrgPaymentKindsNotifier::load() {
    QPointer<OrgPaymentKindsNotifier> self(this);
    auto remote = m_remote;
    setState(OrgPaymentKindsLoading{});
    // QCoro tasks start when they are created, so both requests are under way before the first
    // await.
    auto catalogueTask = remote->listPaymentKinds(false);
    auto codesTask = remote->listOrgPaymentKinds();
    std::exception_ptr failure;
    QList<PaymentKindEntity> catalogue;
    QStringList codes;
    try {
        catalogue = co_await catalogueTask;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        codes = co_await codesTask;
    } catch (...) {
        // The second task is awaited even when the first failed, and the first failure is the one
        // reported.
        if (!failure) failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        setState(OrgPaymentKindsFailure{messageOf(failure, QStringLiteral("Error inesperado al cargar los medios de pago."))});
        co_return;
    }
    setState(OrgPaymentKindsLoaded{catalogue, asSet(codes), false, std::nullopt, false});
}

void OrgPaymentKindsNotifier::toggle(const QString& code) {
    const auto* loaded = std::get_if<OrgPaymentKindsLoaded>(&state());
    if (!loaded) return;
    // The edit is made on a copy and published through setState, so the current state is never
    // changed in place.
    OrgPaymentKindsLoaded next = *loaded;
    if (next.selectedCodes.contains(code)) {
        next.selectedCodes.removeAll(code);
    } else {
        next.selectedCodes.append(code);
    }
    setState(std::move(next));
}

QCoro::Task<bool> OrgPaymentKindsNotifier::save() {
    const auto* current = std::get_if<OrgPaymentKindsLoaded>(&state());
    if (!current) co_return false;
    QPointer<OrgPaymentKindsNotifier> self(this);
    auto remote = m_remote;
    auto sync = m_sync;
    // current points into the state that setState is about to replace, so the value is copied
    // before that.
    const OrgPaymentKindsLoaded sent = *current;
    OrgPaymentKindsLoaded saving = sent;
    saving.isSaving = true;
    saving.saved = false;
    saving.saveError.reset();
    setState(saving);

    std::exception_ptr failure;
    try {
        auto update = remote->updateOrgPaymentKinds(sent.selectedCodes);
        co_await update;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Never fails: the terminal's table follows the new selection at once when it can.
        auto refresh = sync->sync();
        co_await refresh;
    }
    // The caller still learns whether the server accepted when the page was closed during the
    // save.
    if (!self) co_return !failure;
    // The final state is built from the copy that was sent, so the selection shown matches what
    // the server was given.
    OrgPaymentKindsLoaded done = sent;
    done.isSaving = false;
    done.saved = !failure;
    done.saveError.reset();
    if (failure) done.saveError = messageOf(failure, QStringLiteral("Error inesperado al guardar."));
    setState(std::move(done));
    co_return !failure;
}

ProviderFamily<OrgPaymentKindsNotifier, int> orgPaymentKindsNotifierProvider(
    "orgPaymentKindsNotifierProvider", [](Container& c, const int&) {
        return std::make_shared<OrgPaymentKindsNotifier>(c.readShared(paymentKindGrpcDatasourceProvider),
                                                         c.readShared(paymentKindsSyncServiceProvider));
    });

std::shared_ptr<OrgPaymentKindsNotifier> readOrgPaymentKindsNotifier(Container& container) {
    // The key is the constant 0, so callers that hold the notifier at the same time share one
    // instance.
    return container.read(orgPaymentKindsNotifierProvider, 0);
}

}  // namespace palvenor
