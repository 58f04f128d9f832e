/*
 * Runs the cart and its charge as one queue of operations over the active sale. A public call
 * wraps its work in a job; drain() runs the jobs one after another, so each works on the state the
 * previous one left. Cart changes go through commit(), which prices the promotions, writes the
 * sale and publishes the state. A charge uses the same path with a completion added, then issues
 * and prints the document and empties the cart. Network work after a sale runs detached and
 * outlives this object if need be.
 */
#include "features/pos/presentation/providers/pos_notifier.h"

#include "core/async/future_take.h"
#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/diagnostics/crash_point.h"
#include "core/utils/price_formatter.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/cash/presentation/providers/cash_session_actions.h"
#include "features/device/domain/device_info_provider.h"
#include "features/pos/data/datasources/active_sale_local_datasource.h"
#include "features/customers/data/city_grpc_datasource.h"
#include "features/pos/presentation/providers/sale_sync_notifier.h"
#include "features/promotions/data/promotion_repository.h"
#include "features/sii/data/services/boleta_emission_service.h"
#include "features/sii/data/services/dte_request_check.h"
#include "features/sii/data/services/dte_terminal.h"
#include "features/sii/data/services/factura_emission_service.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "features/sync/sync_contract.h"
#include "features/sync/sync_services.h"
#include "hardware/printer/services/sale_print_services.h"
#include "database/daos/local_sales_dao.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "features/settings/presentation/org_config_providers.h"

#include <QDebug>
#include <QFuture>
#include <QPromise>
#include <QSet>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <vector>

namespace palvenor {

// ---- neighbours -------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> PosOpenShiftSource::currentSessionId(QString deviceId) {
    auto task = m_container.read(cashSessionActionsProvider).currentSessionId(std::move(deviceId));
    co_return co_await task;
}

Provider<PosOpenShiftSource> posOpenShiftSourceProvider(
    "posOpenShiftSourceProvider", [](Container& c) { return std::make_shared<PosOpenShiftSource>(c); });

Provider<PosDocumentOutbox> posDocumentOutboxProvider(
    "posDocumentOutboxProvider", [](Container&) { return std::make_shared<PosDocumentOutbox>(); });

// The index put on a line is its position in the cart, and commit() uses it to bring the discounts
// back to the right item. The lines must therefore keep the cart's order, with none left out.
QList<pricing::PromoLine> promoLinesOf(const QList<CartItemEntity>& items) {
    QList<pricing::PromoLine> lines;
    lines.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        const CartItemEntity& item = items.at(i);
        pricing::PromoLine line;
        line.index = i;
        line.itemId = item.itemId();
        line.isService = item.isService();
        if (!line.isService && item.product) line.categoryId = item.product->categoryId;
        line.unitPriceCents = item.unitPriceCents();
        line.quantity = item.quantity;
        line.weightQty = item.weightQty();
        line.grossCents = item.grossCents();
        line.manualDiscountCents = item.manualDiscountCents;
        lines.append(std::move(line));
    }
    return lines;
}

namespace {

// True when the promotion rows stored for `before` also say `after`: the same promotions and
// shares, each share naming the same line row, and no removed line named.
bool posSameStoredPromotions(const pricing::PromotionOutcome& before, const QStringList& beforeRowIds,
                          const pricing::PromotionOutcome& after, const QStringList& afterRowIds,
                          const QStringList& deletedRowIds) {
    if (!(before == after)) return false;
    for (const pricing::AppliedPromotion& applied : after.applied) {
        for (const auto& share : applied.lines) {
            const int i = share.first;
            const QString was = i >= 0 && i < beforeRowIds.size() ? beforeRowIds.at(i) : QString();
            const QString now = i >= 0 && i < afterRowIds.size() ? afterRowIds.at(i) : QString();
            if (was != now || deletedRowIds.contains(was)) return false;
        }
    }
    return true;
}

// Signs before it reports, so what was signed in this run can be reported in it; a failure while
// signing skips the reporting. Nobody awaits this task, hence errors end in the log. The shared
// pointer held as a parameter keeps the outbox alive until both steps end.
QCoro::Task<void> posRunDocumentOutbox(std::shared_ptr<PosDocumentOutbox> outbox) {
    try {
        auto sign = outbox->signPending();
        co_await sign;
        auto report = outbox->reportPending();
        co_await report;
    } catch (...) {
        qDebug().noquote() << QStringLiteral("PosNotifier: outbox de DTE falló: ") +
                                  describeException(std::current_exception());
    }
}

}  // namespace

// ---- the queue --------------------------------------------------------------------------------

struct PosNotifier::Queued {
    // One waiting operation. The promise is finished on success and on failure alike, and the
    // failure travels in error, which enqueue() raises again for its caller. edit is set for cart
    // edits, whose failures are also counted and logged.
    Job job;
    std::optional<PosCartEdit> edit;
    QPromise<void> done;
    std::exception_ptr error;
};

// The neighbours are held as shared pointers because a drain can outlive the page that opened the
// cart and still needs them to finish its write.
PosNotifier::PosNotifier(Container& container)
    : m_container(container),
      m_sales(container.readShared(activeSaleLocalDatasourceProvider)),
      m_promotions(container.readShared(promotionRepositoryProvider)),
      m_session(container.readShared(sessionProvider)),
      m_device(container.readShared(deviceInfoProvider)),
      m_shifts(container.readShared(posOpenShiftSourceProvider)) {
    // The terminal moved to another shop (its cart was empty, or the move was refused): new sales
    // go to the new shop, and an emptied sale of the old one is not written to again.
    connect(m_device.get(), &StateHolderBase::changed, this, [this] {
        // Before init() there is no shop to leave, and a change of the device record that keeps
        // the shop needs no work. The move itself is queued, so it cannot swap the shop under a
        // write that is still running.
        const auto device = m_device->device();
        if (!device || m_storeId.isEmpty() || device->storeId == m_storeId) return;
        startDetached(enqueue([this, storeId = device->storeId] { return doFollowStore(storeId); }));
    });
    // Reading 200 promotions with their rules and targets costs more than the rest of a scan:
    // they are kept until a pull writes the promotion tables.
    connect(&container.read(appDatabaseProvider), &AppDatabase::tablesChanged, this, [this](const QSet<QString>& tables) {
        static const QStringList kPromotionTables{QStringLiteral("promotions"), QStringLiteral("promotion_rules"),
                                                  QStringLiteral("promotion_targets")};
        for (const QString& t : kPromotionTables) {
            if (tables.contains(t)) {
                ++m_promotionTablesVersion;
                m_promotionCache.reset();
                return;
            }
        }
    });
}

PosNotifier::~PosNotifier() = default;

// A QCoro task starts running when it is called, so the job is in the queue before enqueue()
// returns and jobs run in the order of the calls, even when a caller does not await the task. The
// task ends when its own job has ended, not when the queue is empty. Starting a drain uses
// shared_from_this(), so the notifier must be owned by a shared pointer.
QCoro::Task<void> PosNotifier::enqueue(Job job, std::optional<PosCartEdit> edit) {
    auto queued = std::make_shared<Queued>();
    queued->job = std::move(job);
    queued->edit = edit;
    queued->done.start();
    QFuture<void> finished = queued->done.future();
    m_queue.push_back(queued);
    // The flag keeps a single drain running. A second one would let two operations read the same
    // state and the later write would lose the change of the earlier.
    if (!m_draining) {
        m_draining = true;
        // The drain keeps this object alive until the queue is empty, so a page closing in the
        // middle of a write never leaves an operation half done.
        startDetached(drain(shared_from_this()));
    }
    co_await futureDone(finished);
    // Only the queued record is touched from here on: this object may be gone.
    if (queued->error) std::rethrow_exception(queued->error);
}

// Awaits one job completely before it takes the next, including the storage write inside it. A job
// must not await another enqueue() of the same notifier: that job would wait behind the one
// waiting for it. This is why the do... methods call one another directly, as doUpdateQuantity()
// does with doRemoveItem(). A failed job does not stop the queue unless the owner is gone.
QCoro::Task<void> PosNotifier::drain(std::shared_ptr<PosNotifier> self) {
    while (!self->m_queue.empty()) {
        std::shared_ptr<Queued> next = self->m_queue.front();
        self->m_queue.pop_front();
        try {
            auto task = next->job();
            co_await task;
        } catch (...) {
            next->error = std::current_exception();
            if (isOwnerGone(next->error)) {
                // What the queued jobs would read went with it: each ends with the same error,
                // none runs.
                next->done.finish();
                while (!self->m_queue.empty()) {
                    std::shared_ptr<Queued> rest = self->m_queue.front();
                    self->m_queue.pop_front();
                    rest->error = next->error;
                    rest->done.finish();
                }
                break;
            }
            // Jobs queued without an edit label (init, submit, settled and the change of shop) are
            // not counted here; their error goes to whoever awaits them.
            if (next->edit) {
                // Counted before the job's caller or anything queued after it resumes.
                ++self->m_failedEdits;
                self->m_lastFailedEdit = FailedEdit{*next->edit, next->error};
                AppLogger::warn(QStringLiteral("pos"), QStringLiteral("no se pudo guardar el cambio del carrito (") +
                                                           posCartEditLogName(*next->edit) + QStringLiteral("): ") +
                                                           describeException(next->error));
            }
        }
        next->done.finish();
    }
    self->m_draining = false;
}

// ---- operations -------------------------------------------------------------------------------

QCoro::Task<void> PosNotifier::init(QString deviceId, QString storeId) {
    // Queued like the edits, so a product scanned while the stored sale is still loading is added
    // to the restored cart and not overwritten by it.
    return enqueue([this, deviceId, storeId] { return doInit(deviceId, storeId); });
}

QCoro::Task<void> PosNotifier::addProduct(ProductEntity product) {
    CartItemEntity line;
    line.product = std::move(product);
    return enqueue([this, line] { return doAddUnit(line); }, PosCartEdit::add);
}

QCoro::Task<void> PosNotifier::addService(ServiceEntity service) {
    CartItemEntity line;
    line.service = std::move(service);
    return enqueue([this, line] { return doAddUnit(line); }, PosCartEdit::add);
}

QCoro::Task<void> PosNotifier::addWeighableProduct(ProductEntity product, qint64 weightMilli) {
    CartItemEntity line;
    line.product = std::move(product);
    line.weightMilli = weightMilli;
    return enqueue([this, line] { return doAddMeasured(line); }, PosCartEdit::add);
}

QCoro::Task<void> PosNotifier::addHourlyService(ServiceEntity service, qint64 hoursMilli) {
    CartItemEntity line;
    line.service = std::move(service);
    line.weightMilli = hoursMilli;
    return enqueue([this, line] { return doAddMeasured(line); }, PosCartEdit::add);
}

QCoro::Task<void> PosNotifier::updateQuantity(QString itemId, int quantity) {
    // A quantity of zero or less takes the line out in doUpdateQuantity(), so its failure is
    // recorded as a removal and not as a change of quantity.
    return enqueue([this, itemId, quantity] { return doUpdateQuantity(itemId, quantity); },
                   quantity > 0 ? PosCartEdit::quantity : PosCartEdit::remove);
}

QCoro::Task<void> PosNotifier::updateWeight(QString rowId, qint64 weightMilli) {
    return enqueue([this, rowId, weightMilli] { return doUpdateWeight(rowId, weightMilli); }, PosCartEdit::weight);
}

// Jobs return nothing, so the answer comes back through a shared flag that the job's closure keeps
// alive. It stays false when the row id is not in the cart, which lets the caller tell a removal
// from a request that changed nothing.
QCoro::Task<bool> PosNotifier::removeItem(QString rowId) {
    auto removed = std::make_shared<bool>(false);
    auto task = enqueue([this, rowId, removed] { return doRemoveItem(rowId, removed.get()); }, PosCartEdit::remove);
    co_await task;
    co_return *removed;
}

QCoro::Task<void> PosNotifier::restoreItem(int index, CartItemEntity item) {
    return enqueue([this, index, item] { return doRestoreItem(index, item); }, PosCartEdit::restore);
}

QCoro::Task<void> PosNotifier::setCustomer(std::optional<CustomerEntity> customer) {
    return enqueue([this, customer] { return doSetCustomer(customer); }, PosCartEdit::customer);
}

QCoro::Task<void> PosNotifier::voidSale() {
    return enqueue([this] { return doVoidSale(); }, PosCartEdit::voidSale);
}

QCoro::Task<void> PosNotifier::settled() {
    // An empty job: it ends once the operations queued before it have ended. Their failures are
    // not raised here, as each belongs to its own caller; the exception is a gone owner, which
    // ends the queued jobs with the same error.
    return enqueue([]() -> QCoro::Task<void> { co_return; });
}

QCoro::Task<SubmitResult> PosNotifier::submit(std::optional<CustomerEntity> customer, SaleDocType docType,
                                              QList<PaymentEntity> payments, FacturaTipo facturaTipo) {
    // The result lives in shared storage because the job can outlive the coroutine that asked for
    // it.
    auto result = std::make_shared<SubmitResult>();
    auto task = enqueue([this, result, customer, docType, payments, facturaTipo]() -> QCoro::Task<void> {
        // The inner lambda captures nothing and receives its values as parameters, which are
        // copied into the coroutine's own frame. Captures would belong to the closure instead, and
        // a coroutine that used them after a suspension would depend on that closure still
        // existing.
        return [](PosNotifier* self, std::shared_ptr<SubmitResult> out, std::optional<CustomerEntity> c,
                  SaleDocType t, QList<PaymentEntity> p, FacturaTipo f) -> QCoro::Task<void> {
            auto charge = self->doSubmit(std::move(c), t, std::move(p), f);
            *out = co_await charge;
        }(this, result, customer, docType, payments, facturaTipo);
    });
    co_await task;
    co_return SubmitResult(*result);
}

// ---- the work of each operation (runs alone, on the state the previous one left) --------------

QCoro::Task<void> PosNotifier::doInit(QString deviceId, QString storeId) {
    // Set before the awaits below because commit() reads both when it opens a new sale.
    m_deviceId = deviceId;
    m_storeId = storeId;

    try {
        // The rate goes into the state before the restored cart is committed, since commit()
        // copies it from there into the write.
        auto rateTask = m_container.read(orgTaxRatePctProvider).value();
        const double rate = co_await rateTask;
        setState(state().copyWith({.taxRatePct = rate}));
    } catch (...) {
        // The rate stays as it was (19 on a fresh cart); a gone owner ends the start here.
        rethrowIfOwnerGone();
    }

    auto loadTask = m_sales->loadActiveSale(deviceId);
    std::optional<RestoredSale> restored = co_await loadTask;
    // The restored state carries no promotion outcome to compare with the stored rows, so they
    // count as unknown and the commit below writes them afresh.
    m_promotionRowsStored = false;
    if (restored) {
        setState(state().copyWith({.activeSaleId = std::optional<QString>(restored->saleId),
                                   .items = restored->items,
                                   .itemRowIds = restored->itemRowIds}));
        // No line is named as written: the restored lines are already stored. Pricing them against
        // today's promotions adds to the write just those whose discount has changed since.
        auto recalc = commit(restored->items, restored->itemRowIds, {}, {});
        co_await recalc;
    }

    // Detached, so the cart is ready without waiting for pending documents to be signed and
    // reported.
    startDetached(posRunDocumentOutbox(m_container.readShared(posDocumentOutboxProvider)));
}

// Measured lines are passed over, so adding a unit or setting a quantity cannot land on a weighed
// line of the same item. Returns -1 when the cart has no unit line for it.
int PosNotifier::unitLineIndex(const QString& itemId) const {
    const auto& items = state().items;
    for (int i = 0; i < items.size(); ++i) {
        if (!items.at(i).isMeasured() && items.at(i).itemId() == itemId) return i;
    }
    return -1;
}

// Adding the same item twice gives one line with quantity 2: the second call finds the first line,
// keeps its row id and position, and writes that row again. A new line starts without discounts,
// whatever the caller passed; commit() then works out its promotion share.
QCoro::Task<void> PosNotifier::doAddUnit(CartItemEntity line) {
    QList<CartItemEntity> items = state().items;
    QStringList rowIds = state().itemRowIds;
    const int index = unitLineIndex(line.itemId());
    QString rowId;
    if (index < 0) {
        line.quantity = 1;
        line.manualDiscountCents = 0;
        line.promoDiscountCents = 0;
        // The row id is made here and not by the storage, so the state and the stored row carry
        // the same id from the start.
        rowId = ActiveSaleLocalDatasource::newRowId();
        items.append(line);
        rowIds.append(rowId);
    } else {
        items[index] = items.at(index).copyWith(items.at(index).quantity + 1);
        rowId = rowIds.at(index);
    }
    auto task = commit(std::move(items), std::move(rowIds), {rowId}, {});
    co_await task;
}

// Appends a separate line even when the item is already in the cart, so two weighings of one
// product stay two rows that can be corrected or removed on their own. The quantity is fixed at 1
// because the measured amount is what varies.
QCoro::Task<void> PosNotifier::doAddMeasured(CartItemEntity line) {
    QList<CartItemEntity> items = state().items;
    QStringList rowIds = state().itemRowIds;
    line.quantity = 1;
    line.manualDiscountCents = 0;
    line.promoDiscountCents = 0;
    const QString rowId = ActiveSaleLocalDatasource::newRowId();
    items.append(line);
    rowIds.append(rowId);
    auto task = commit(std::move(items), std::move(rowIds), {rowId}, {});
    co_await task;
}

QCoro::Task<void> PosNotifier::doUpdateQuantity(QString itemId, int quantity) {
    const int index = unitLineIndex(itemId);
    if (index < 0) co_return;
    if (quantity <= 0) {
        // Called directly and not through the queue: this code already runs as a job and would
        // wait for itself.
        auto remove = doRemoveItem(state().itemRowIds.at(index));
        co_await remove;
        co_return;
    }
    QList<CartItemEntity> items = state().items;
    QStringList rowIds = state().itemRowIds;
    items[index] = items.at(index).copyWith(quantity);
    const QString rowId = rowIds.at(index);
    auto task = commit(std::move(items), std::move(rowIds), {rowId}, {});
    co_await task;
}

QCoro::Task<void> PosNotifier::doUpdateWeight(QString rowId, qint64 weightMilli) {
    const PosState& s = state();
    const auto index = s.itemRowIds.indexOf(rowId);
    // The index is tested before it is used to reach the item. An amount of zero or less, an
    // unknown row, a unit line or a cart without a sale leaves everything as it was, without an
    // error.
    if (weightMilli <= 0 || index < 0 || !s.items.at(index).isMeasured() || !s.activeSaleId) co_return;
    QList<CartItemEntity> items = s.items;
    QStringList rowIds = s.itemRowIds;
    items[index] = items.at(index).copyWith(std::nullopt, std::optional<qint64>(weightMilli));
    auto task = commit(std::move(items), std::move(rowIds), {rowId}, {});
    co_await task;
}

// Works by row id, so it removes the line the caller meant even if earlier jobs moved it. The flag
// is raised after the commit: a failed write throws first and leaves it false.
QCoro::Task<void> PosNotifier::doRemoveItem(QString rowId, bool* removed) {
    const PosState& s = state();
    const auto index = s.itemRowIds.indexOf(rowId);
    if (index < 0) co_return;
    QList<CartItemEntity> items = s.items;
    QStringList rowIds = s.itemRowIds;
    items.removeAt(index);
    rowIds.removeAt(index);
    auto task = commit(std::move(items), std::move(rowIds), {}, {rowId});
    co_await task;
    if (removed) *removed = true;
}

QCoro::Task<void> PosNotifier::doRestoreItem(int index, CartItemEntity item) {
    QList<CartItemEntity> items = state().items;
    QStringList rowIds = state().itemRowIds;
    // The cart may have shrunk or grown since the line was removed. A line taken from position 5
    // goes to the end, position 3, of a cart that now has three lines.
    const int position = std::clamp(index, 0, int(items.size()));
    // The removal deleted the old row, so the line comes back under a new id. Its quantity and
    // manual discount are kept, unlike those of an added line, while commit() works out the
    // promotion share again.
    const QString rowId = ActiveSaleLocalDatasource::newRowId();
    items.insert(position, item);
    rowIds.insert(position, rowId);
    auto task = commit(std::move(items), std::move(rowIds), {rowId}, {});
    co_await task;
}

QCoro::Task<void> PosNotifier::doSetCustomer(std::optional<CustomerEntity> customer) {
    // Promotions can depend on the customer's id and tags, so the whole cart is priced again
    // although no line was edited. The outer optional says that the customer changes; an empty
    // inner one removes the customer.
    auto task = commit(state().items, state().itemRowIds, {}, {}, std::optional<std::optional<CustomerEntity>>(customer));
    co_await task;
}

QCoro::Task<void> PosNotifier::doFollowStore(QString storeId) {
    m_storeId = storeId;
    // A cart with lines goes on as the sale it was opened as, and the new shop applies from the
    // next sale. With an open sale that has no lines, the state is emptied, so the next item opens
    // a sale for the new shop.
    if (!state().activeSaleId || !state().items.isEmpty()) co_return;
    m_promotionRowsStored = false;
    PosState empty;
    empty.taxRatePct = state().taxRatePct;
    setState(std::move(empty));
}

QCoro::Task<void> PosNotifier::doVoidSale() {
    if (!state().activeSaleId) co_return;
    // The stored sale is voided before the state is emptied: if that fails, the error leaves the
    // cart on screen as it was. The tax rate is carried over because init() reads it once, not for
    // each sale.
    auto task = m_sales->voidSale(*state().activeSaleId);
    co_await task;
    m_promotionRowsStored = false;
    PosState empty;
    empty.taxRatePct = state().taxRatePct;
    setState(std::move(empty));
}

// ---- the charge -------------------------------------------------------------------------------

namespace {

const QString kPosPaymentsMismatch =
    QStringLiteral("Los pagos no coinciden con el total de la venta. Revisa los pagos antes de cobrar.");

// Adds what each payment covers of the total, not what was handed over. A line of 750000 cents
// with 250000 of change counts as 750000.
qint64 posPaidCents(const QList<PaymentEntity>& payments) {
    qint64 paid = 0;
    for (const PaymentEntity& p : payments) paid += p.amountCents;
    return paid;
}

// A charge whose payments do not pay the sale: nothing of it is stored.
SubmitResult posPaymentsRefused(const QString& why) {
    // The log gets the precise reason, while the cashier gets one fixed sentence. The refused
    // result starts from noActiveSale(), and the error text is what sets it apart from a charge
    // with no sale.
    AppLogger::warn(QStringLiteral("pos"), QStringLiteral("cobro rechazado: ") + why);
    SubmitResult refused = SubmitResult::noActiveSale();
    refused.error = kPosPaymentsMismatch;
    return refused;
}

// The sale's document as the signer would read it refused the charge: nothing of it is stored.
class SaleDocumentRefusedError : public std::runtime_error {
public:
    explicit SaleDocumentRefusedError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The request the cart's document makes with the issuer's row and a stand-in folio, read by the
// document rules: the refusal as a sentence, or none.
std::optional<QString> posDocumentRefusal(const QList<CartItemEntity>& items, const std::optional<CustomerEntity>& customer,
                                          SaleDocType docType, FacturaTipo facturaTipo, const QString& cityName,
                                          const SiiEmisorConfigData& issuer) {
    std::optional<dte::Refusal> refusal;
    // Returns none where there is nothing to check: a manual boleta, or a factura without a
    // customer, matches neither branch.
    if (docType == SaleDocType::factura && customer) {
        FacturaDraft draft = facturaDraftForCart(items, *customer, facturaTipo, cityName);
        draft.detalle = facturaCappedLines(draft.detalle);
        refusal = facturaRequestRefusal(draft, issuer);
    } else if (docType == SaleDocType::boletaAfecta) {
        std::vector<BoletaDetalle> lines;
        // The line is first turned into the shape of its stored row, so the rules read the values
        // the row would hold and not those of the cart item.
        for (const CartItemEntity& item : items) lines.push_back(boletaDetalleFor(posStoredItem(item)));
        refusal = boletaRequestRefusal(lines, issuer);
    }
    if (!refusal) return std::nullopt;
    return dte::refusalSentence(refusal->message());
}

// Facturas and boletas keep their state in different tables. In both, the document counts as
// issued when its row says so and also has a folio; a missing row counts as not issued.
QCoro::Task<bool> posDocumentIssued(AppDatabase* db, QString saleId, SaleDocType type) {
    if (type == SaleDocType::factura) {
        auto task = db->dao<ManualInvoicesDao>().getBySaleLocalId(saleId);
        const auto row = co_await task;
        co_return row && row->status == QLatin1String("issued") && row->folio.has_value();
    }
    auto task = db->dao<SiiDteLocalDao>().get(saleId);
    const auto row = co_await task;
    co_return row && row->status == QLatin1String("issued") && row->folio.has_value();
}

// An absent code and a code that is not in the list both give an empty name, and the document is
// then drafted without a city.
QCoro::Task<QString> posCityName(Container* c, std::optional<QString> cityCode) {
    if (!cityCode || cityCode->isEmpty()) co_return QString();
    auto task = c->read(citiesProvider).loaded();
    const QList<CityEntity> cities = co_await task;
    for (const CityEntity& city : cities) {
        if (city.code == *cityCode) co_return city.name;
    }
    co_return QString();
}

}  // namespace

LocalSaleItem posStoredItem(const CartItemEntity& item) {
    // Built with the function that makes the rows for the active sale, so the mapping exists once.
    // The blank ids and the current time are fillers: none of them is copied into the result.
    // Columns that may be unset are tested before they are read.
    const LocalSaleItemsCompanion c =
        ActiveSaleLocalDatasource::itemRow(item, QString(), QString(), QDateTime::currentDateTime());
    LocalSaleItem r;
    r.productId = c.productId.value();
    r.productName = c.productName.value();
    r.productSku = c.productSku.value();
    if (c.serviceId.hasValue()) r.serviceId = c.serviceId.value();
    if (c.serviceName.hasValue()) r.serviceName = c.serviceName.value();
    r.unitPriceCents = c.unitPriceCents.value();
    r.quantity = c.quantity.value();
    if (c.weightQty.hasValue()) r.weightQty = c.weightQty.value();
    if (c.weightUnit.hasValue()) r.weightUnit = c.weightUnit.value();
    r.manualDiscountCents = c.manualDiscountCents.value();
    r.promoDiscountCents = c.promoDiscountCents.value();
    r.lineTotalCents = c.lineTotalCents.value();
    r.isTaxExempt = c.isTaxExempt.value();
    return r;
}

// A check ahead of the charge that stores nothing. None means that no refusal was found, or that
// there was nothing to check against, such as a session without an organization or an issuer
// without a RUT. It does not pass through the queue, so it reads the cart as shown at that moment;
// completeAndIssue() checks again on the final prices.
QCoro::Task<std::optional<QString>> PosNotifier::documentProblem(std::optional<CustomerEntity> customer,
                                                                 SaleDocType docType, FacturaTipo facturaTipo) {
    if (docType == SaleDocType::boletaManual) co_return std::nullopt;
    const QString orgId = currentDteTerminal(m_container).orgId;
    if (orgId.isEmpty()) co_return std::nullopt;
    auto readIssuer = m_container.read(appDatabaseProvider).dao<SiiEmisorConfigDao>().get(orgId);
    const std::optional<SiiEmisorConfigData> issuer = co_await readIssuer;
    if (!issuer || issuer->rutEmisor.trimmed().isEmpty()) co_return std::nullopt;
    QString city;
    if (docType == SaleDocType::factura && customer) {
        auto cityTask = posCityName(&m_container, customer->cityCode);
        city = co_await cityTask;
    }
    co_return posDocumentRefusal(state().items, customer, docType, facturaTipo, city, *issuer);
}

// The check before the charge, the row stored with the sale and the emission all draft the factura
// here, so the same lines give the same document in the three places. Callers pass lines that
// already carry their promotion discounts.
FacturaDraft facturaDraftForCart(const QList<CartItemEntity>& items, const CustomerEntity& customer,
                                 FacturaTipo tipo, const QString& cityName) {
    FacturaDraft draft;
    draft.tipoDte = facturaTipoCode(tipo);
    draft.rut = customer.rut;
    draft.razonSocial = customer.name;
    draft.giro = customer.giro.value_or(QString());
    draft.direccion = customer.streetAddress.value_or(QString());
    draft.comuna = customer.commune.value_or(QString());
    draft.ciudad = cityName;
    draft.fmaPago = 1;
    draft.customer = std::make_shared<const CustomerEntity>(customer);
    // Till prices include the tax: the document keeps the amount charged.
    draft.montoBruto = true;
    for (const CartItemEntity& item : items) {
        FacturaDetalle d;
        const bool service = item.isService();
        d.nombre = item.product ? item.product->name : (item.service ? item.service->name : QString());
        const auto weight = item.weightQty();
        d.cantidad = weight ? DteNumber::real(*weight) : DteNumber::integer(item.quantity);
        // The document is in whole pesos: 199000 cents become 1990, and a remainder under 100
        // cents is dropped.
        d.precio = DteNumber::integer(item.unitPriceCents() / 100);
        // Both discounts are added before the division, so their remainders count together: 150
        // and 150 cents give 3 pesos, where dividing each first would give 2. A discount under one
        // peso leaves the field unset.
        const qint64 discountPesos = (item.manualDiscountCents + item.promoDiscountCents) / 100;
        if (discountPesos > 0) d.descuentoMonto = discountPesos;
        if (weight) d.unidadMedida = service ? QStringLiteral("hora") : (item.product ? item.product->priceUnit : QString());
        if (!service && item.product) d.codigo = item.product->sku;
        d.exento = !service && item.product && item.product->isTaxExempt;
        draft.detalle.push_back(std::move(d));
        // One entry per line, added together with the line, keeps this list as long as detalle.
        draft.detalleProductIds.append(QString());
    }
    return draft;
}

// A free function given the container, so it does not depend on the notifier that started it. The
// services are taken before the first await, and after the sync the container is checked, since it
// may have closed meanwhile; that case ends quietly. Folios are topped up after the sync, and just
// when the till was online at the start and the sale has a document code.
QCoro::Task<void> posAfterSaleNetworkTasks(Container* container, std::optional<int> dteCode) {
    try {
        const LifeToken alive = container->lifeToken();
        auto runner = container->readShared(saleSyncNotifierProvider);
        auto folios = container->readShared(folioOrchestratorProvider);
        const bool online = container->read(isOnlineProvider)();
        auto sync = runner->sync();
        co_await sync;
        alive.ensureAlive();
        if (!online || !dteCode) co_return;
        auto recharge = folios->maybeRecharge(*dteCode);
        co_await recharge;
    } catch (const OwnerGoneError&) {
    } catch (...) {
        qDebug().noquote() << QStringLiteral("PosNotifier: tareas de red post-venta fallaron: ") +
                                  describeException(std::current_exception());
    }
}

QCoro::Task<SubmitResult> PosNotifier::doSubmit(std::optional<CustomerEntity> customer, SaleDocType docType,
                                                QList<PaymentEntity> payments, FacturaTipo facturaTipo) {
    // Ends in one of four ways: the charge goes through; the payments no longer match after a new
    // pricing; the document is refused; or something fails, and the error is raised to the caller
    // once the state has been put in order.
    if (state().items.isEmpty() || !state().activeSaleId) co_return SubmitResult::noActiveSale();
    const AuthSessionPtr session = m_session->session();
    if (!session || session->orgId().isEmpty()) {
        SubmitResult refused = SubmitResult::noActiveSale();
        refused.error = QStringLiteral("No hay una organización en la sesión. Inicia sesión de nuevo para cobrar.");
        co_return refused;
    }
    // Every edit asked for before the charge has been written or put back by now: the payments
    // must pay this cart, not one that was shown while a write was still running.
    if (posPaidCents(payments) != state().totalCents()) {
        co_return posPaymentsRefused(
            QStringLiteral("los pagos suman %1 y la venta %2").arg(posPaidCents(payments)).arg(state().totalCents()));
    }
    const QString saleId = *state().activeSaleId;
    // The cart as the cashier saw it, kept to explain a change of total and to tell whether the
    // customer changed.
    const PosState shown = state();
    setState(state().copyWith({.isSubmitting = true}));
    // C++ does not allow co_await inside a catch handler, so the handlers just note what happened
    // and the awaiting work follows after them.
    std::exception_ptr failure;
    bool mismatch = false;
    std::optional<QString> refusedDocument;
    try {
        auto charge = completeAndIssue(saleId, customer, docType, payments, facturaTipo);
        co_return co_await charge;
    } catch (const SalePaymentsMismatchError&) {
        // Priced again at the charge, the sale came to another total: nothing was stored.
        failure = std::current_exception();
        mismatch = true;
    } catch (const SaleDocumentRefusedError& e) {
        // Priced again at the charge, its document would be refused: nothing was stored.
        refusedDocument = e.message();
    } catch (...) {
        // The sale's row below is read through the container: not once it is gone.
        rethrowIfOwnerGone();
        failure = std::current_exception();
    }
    if (mismatch) {
        AppLogger::warn(QStringLiteral("pos"), QStringLiteral("cobro rechazado: ") + describeException(failure));
        // The cart takes the prices the charge found, for the customer it was charged to, as any
        // cart edit is written; the cashier then takes the payments again for that total.
        const bool customerChanged = (customer ? customer->id : QString()) !=
                                     (shown.customer ? shown.customer->id : QString());
        std::optional<std::optional<CustomerEntity>> customerChange;
        if (customerChanged) customerChange = customer;
        // Cleared before the commit, which puts back the state it found if its write fails.
        // Otherwise a failed write would return the cart still marked as submitting.
        setState(state().copyWith({.isSubmitting = false}));
        try {
            auto repricing = commit(state().items, state().itemRowIds, {}, {}, customerChange);
            co_await repricing;
        } catch (...) {
            // Put back as it was: the charge is refused all the same, the cause logged.
            rethrowIfOwnerGone();
            qDebug().noquote() << QStringLiteral("PosNotifier: no se pudieron guardar los precios nuevos: ") +
                                      describeException(std::current_exception());
            SubmitResult refused = SubmitResult::noActiveSale();
            refused.error = kPosPaymentsMismatch;
            co_return refused;
        }
        SubmitResult refused = SubmitResult::noActiveSale();
        refused.error = posRepricedChargeText(shown, state(), customerChanged, posPaidCents(payments));
        refused.repriced = true;
        co_return refused;
    }
    if (refusedDocument) {
        setState(state().copyWith({.isSubmitting = false}));
        AppLogger::warn(QStringLiteral("pos"), QStringLiteral("cobro rechazado por el documento: ") + *refusedDocument);
        SubmitResult refused = SubmitResult::noActiveSale();
        refused.error = *refusedDocument;
        co_return refused;
    }
    // The charge failed part-way: leave the submitting state whatever happened. A sale already
    // recorded completed belongs to the outbox; its cart must not be charged again.
    bool completed = false;
    try {
        auto rowTask = m_container.read(appDatabaseProvider).dao<LocalSalesDao>().getById(saleId);
        const auto row = co_await rowTask;
        // A status other than active means that the completing write went through and the failure
        // came later, for instance while issuing or printing.
        completed = row && row->status != QLatin1String(LocalSalesDao::kActive);
    } catch (...) {
        rethrowIfOwnerGone();
    }
    if (completed) {
        m_promotionRowsStored = false;
        PosState empty;
        empty.taxRatePct = state().taxRatePct;
        setState(std::move(empty));
    } else {
        setState(state().copyWith({.isSubmitting = false}));
    }
    qDebug().noquote() << QStringLiteral("PosNotifier: el cobro falló: ") + describeException(failure);
    // The caller gets the first failure, not one from the clean-up above.
    std::rethrow_exception(failure);
}

// The order matters. Shift, city and issuer are read first, so a failure there leaves nothing
// stored. The commit then prices the cart and records the sale as completed in one write. Issuing
// and printing come after it and work from the recorded sale, and a failure in them cannot undo
// it: doSubmit() finds the row completed and empties the cart.
QCoro::Task<SubmitResult> PosNotifier::completeAndIssue(QString saleId, std::optional<CustomerEntity> customer,
                                                        SaleDocType docType, QList<PaymentEntity> payments,
                                                        FacturaTipo facturaTipo) {
    Container& c = m_container;
    auto shiftTask = m_shifts->currentSessionId(m_deviceId);
    const std::optional<QString> shift = co_await shiftTask;

    // A factura's row is written with the sale, from the lines as they are finally priced.
    const bool withFactura = docType == SaleDocType::factura && customer.has_value();
    QString facturaCity;
    if (withFactura) {
        auto cityTask = posCityName(&c, customer->cityCode);
        facturaCity = co_await cityTask;
    }
    const DteTerminal terminal = currentDteTerminal(c);
    // The document is read again from the lines as finally priced, before anything is stored.
    std::optional<SiiEmisorConfigData> issuer;
    if (docType != SaleDocType::boletaManual && !terminal.orgId.isEmpty()) {
        auto readIssuer = c.read(appDatabaseProvider).dao<SiiEmisorConfigDao>().get(terminal.orgId);
        issuer = co_await readIssuer;
        // An issuer without a RUT is treated as no issuer, which skips the check of the document,
        // as in documentProblem().
        if (issuer && issuer->rutEmisor.trimmed().isEmpty()) issuer.reset();
    }

    // Priced again for the final customer, then recorded completed with the same write.
    CartWrite::Completion completion;
    completion.shiftId = shift;
    completion.customerId = customer ? std::optional<QString>(customer->id) : std::nullopt;
    completion.docType = docType;
    completion.payments = payments;
    const bool customerChanged = (customer ? customer->id : QString()) !=
                                 (state().customer ? state().customer->id : QString());
    // Stays empty when the customer is the same, so commit() keeps the one in the state. Customers
    // are compared by id, with no customer counting as an empty id.
    std::optional<std::optional<CustomerEntity>> customerChange;
    if (customerChanged) customerChange = customer;
    crashPoint("sale.before_completion");
    // The callback runs inside commit(), after the lines have their final discounts and before the
    // write starts. That makes it the place to refuse the document: throwing there leaves both the
    // storage and the state untouched.
    auto write = commit(state().items, state().itemRowIds, {}, {}, customerChange,
                        [completion, withFactura, customer, facturaTipo, facturaCity, terminal, saleId, issuer,
                         docType](CartWrite& w) {
                            if (issuer) {
                                if (const std::optional<QString> refused = posDocumentRefusal(
                                        w.items, customer, docType, facturaTipo, facturaCity, *issuer)) {
                                    throw SaleDocumentRefusedError(*refused);
                                }
                            }
                            w.completion = completion;
                            // Written again even if they look unchanged, so the completed sale is
                            // recorded with the promotions of this last pricing.
                            w.promotionsChanged = true;
                            if (withFactura) {
                                w.completion->factura = facturaDocument(
                                    ActiveSaleLocalDatasource::newRowId(), terminal.orgId, terminal.environment, saleId,
                                    facturaDraftForCart(w.items, *customer, facturaTipo, facturaCity));
                            }
                        });
    co_await write;
    crashPoint("sale.after_completion");
    // Taken after the commit, so the lines carry the discounts the sale was recorded with.
    const QList<CartItemEntity> soldItems = state().items;

    std::optional<int> dteCode;
    switch (docType) {
    case SaleDocType::boletaAfecta: {
        dteCode = 39;
        auto emission = c.read(boletaEmissionServiceProvider).emitForSale(saleId);
        co_await emission;
        break;
    }
    case SaleDocType::factura: {
        dteCode = facturaTipoCode(facturaTipo);
        if (customer) {
            FacturaEmitOptions options;
            options.reportNow = false;
            options.saleLocalId = saleId;
            options.leaseOnDemand = false;  // the charge asked for folios; the cashier does not wait again
            auto emission = c.read(facturaEmissionServiceProvider)
                            .emit(facturaDraftForCart(soldItems, *customer, facturaTipo, facturaCity), options);
            co_await emission;
        }
        break;
    }
    case SaleDocType::boletaManual:
        break;
    }

    PrintReport printed;
    if (docType == SaleDocType::factura) {
        auto print = c.read(facturaThermalPrintServiceProvider).printSale(saleId);
        printed = co_await print;
    } else {
        auto print = c.read(boletaPrintServiceProvider).printSale(saleId);
        printed = co_await print;
    }

    // Detached, so the next sale does not wait for the network.
    startDetached(posAfterSaleNetworkTasks(&c, dteCode));

    SubmitResult result;
    result.ok = true;
    result.saleId = saleId;
    result.printOutcome = printed.outcome;
    if (!printed.failure.isEmpty()) result.printFailure = printed.failure;
    result.dteExpected = docType != SaleDocType::boletaManual;
    if (result.dteExpected) {
        // The emission's own answer is not used. The stored row decides, so the result tells what
        // was really recorded for the sale.
        auto issued = posDocumentIssued(&c.read(appDatabaseProvider), saleId, docType);
        result.dteIssued = co_await issued;
    }
    for (const PaymentEntity& p : payments) result.changeCents += p.changeCents;

    // The cart is emptied last, when issuing and printing are over. Without an active sale id, the
    // next item opens a new sale.
    m_promotionRowsStored = false;
    PosState empty;
    empty.taxRatePct = state().taxRatePct;
    setState(std::move(empty));
    co_return result;
}

// ---- writing and publishing -------------------------------------------------------------------

QCoro::Task<void> PosNotifier::commit(QList<CartItemEntity> items, QStringList rowIds, QStringList writtenRowIds,
                                      QStringList deletedRowIds,
                                      std::optional<std::optional<CustomerEntity>> customerChange,
                                      std::function<void(CartWrite&)> amend) {
    // The one way a cart change reaches the storage and the state. items and rowIds are parallel
    // lists with the whole cart after the change; writtenRowIds names the rows the caller touched
    // and deletedRowIds those it dropped. An absent customerChange keeps the current customer.
    // amend may alter the write or throw to cancel it before anything is stored or shown.
    const std::optional<CustomerEntity> customer = customerChange ? *customerChange : state().customer;
    PosState::Changes changes;
    if (customerChange) {
        if (*customerChange) changes.customer = **customerChange;
        else changes.clearCustomer = true;
    }

    std::optional<QString> saleId = state().activeSaleId;
    if (!saleId && items.isEmpty()) {
        // Nothing is stored before the first line.
        changes.items = items;
        changes.itemRowIds = rowIds;
        setState(state().copyWith(changes));
        co_return;
    }

    CartWrite write;
    // The first line opens the sale, so the shift and the shop are those of that moment. Later
    // commits do not send them again. A cart emptied line by line keeps its sale id and is still
    // written.
    if (!saleId) {
        auto shiftTask = m_shifts->currentSessionId(m_deviceId);
        const std::optional<QString> shift = co_await shiftTask;
        saleId = ActiveSaleLocalDatasource::newRowId();
        write.newSale = CartWrite::NewSale{m_deviceId, shift, m_storeId};
    }

    // Priced with the customer as it will be, not the one still in the state, so choosing a
    // customer shows their promotions in the same step.
    auto promoTask = evaluatePromotions(items, customer);
    pricing::PromotionOutcome outcome = co_await promoTask;

    // Each line takes its share of the promotions, never more than what its manual discount
    // leaves of its gross amount; lines whose discount changed are written again.
    const QSet<QString> written(writtenRowIds.begin(), writtenRowIds.end());
    std::vector<qint64> discounts(items.size(), 0);  // one walk of the outcome, not one per line
    for (const auto& [index, cents] : outcome.lineDiscounts) {
        if (index >= 0 && index < items.size()) discounts[index] = cents;
    }
    for (int i = 0; i < items.size(); ++i) {
        // A line of 1000000 cents with a manual discount of 800000 has room for 200000, so a share
        // of 300000 is cut to 200000 and the line cannot go below zero.
        const qint64 share = std::clamp<qint64>(discounts[i], 0, items.at(i).promoRoomCents());
        const bool changed = share != items.at(i).promoDiscountCents;
        if (changed) items[i] = items.at(i).copyWith(std::nullopt, std::nullopt, share);
        // Rows are written when the caller touched them or their discount moved. A scan that
        // changes no promotion in a cart of 30 lines writes one row, while one that completes an
        // offer also writes the other lines sharing it.
        if (changed || written.contains(rowIds.at(i))) write.writtenLines.append({rowIds.at(i), items.at(i)});
    }

    write.saleId = *saleId;
    write.deletedRowIds = deletedRowIds;
    write.items = items;
    write.itemRowIds = rowIds;
    write.taxRatePct = state().taxRatePct;
    write.promotions = outcome;
    write.promotionsChanged = !m_promotionRowsStored || !posSameStoredPromotions(state().promotions, state().itemRowIds,
                                                                                outcome, rowIds, deletedRowIds);
    if (amend) amend(write);
    // The write has its own copies by now, and amend has run, so the lists can be moved into the
    // state's changes.
    changes.activeSaleId.emplace(saleId);
    changes.items = std::move(items);
    changes.itemRowIds = std::move(rowIds);
    changes.promotions = std::move(outcome);

    // A charge is shown only once it is recorded. A cart edit is shown while its write runs (the
    // sync of the commit would otherwise hold every scan's row for a frame or more): the queue
    // starts the next operation only after this write, so the screen is at most this one change
    // ahead of the file, and a failed write puts the state back before the error reaches the caller.
    if (write.completion) {
        auto writeTask = m_sales->writeCart(std::move(write));
        co_await writeTask;
        m_promotionRowsStored = true;
        setState(state().copyWith(changes));
        co_return;
    }
    // Kept whole, so a failed write brings back lines, customer, promotions and sale id together.
    const PosState before = state();
    // The call starts the write, and the new state is published while it runs; awaiting comes
    // last.
    auto writeTask = m_sales->writeCart(std::move(write));
    setState(state().copyWith(changes));
    try {
        co_await writeTask;
    } catch (...) {
        rethrowIfOwnerGone();
        setState(PosState(before));
        throw;
    }
    // Set after a write that succeeded. While it is false, commit() sends the promotion rows
    // without comparing them.
    m_promotionRowsStored = true;
}

QCoro::Task<pricing::PromotionOutcome> PosNotifier::evaluatePromotions(QList<CartItemEntity> items,
                                                                        std::optional<CustomerEntity> customer) {
    // Promotions do not block a sale: without a session, or when reading or applying them fails,
    // the outcome is empty and the cart is priced without promotion discounts, including those its
    // lines had before. A gone owner is the exception and is raised.
    if (items.isEmpty()) co_return pricing::PromotionOutcome{};
    try {
        const AuthSessionPtr session = m_session->session();
        if (!session || session->orgId().isEmpty()) co_return pricing::PromotionOutcome{};
        const QDateTime now = m_container.read(posClockProvider)();
        auto task = activePromotions(session->orgId(), now);
        const QList<pricing::PromotionEntity> promotions = co_await task;
        if (promotions.isEmpty()) co_return pricing::PromotionOutcome{};

        pricing::PromoContext context;
        context.now = now;
        if (customer) {
            context.customerId = customer->id;
            context.customerTags = customer->tags;
        }
        if (const auto device = m_device->device()) context.storeId = device->storeId;
        co_return pricing::applyPromotions(context, promoLinesOf(items), promotions);
    } catch (...) {
        rethrowIfOwnerGone();
        qDebug().noquote() << QStringLiteral("[POS] no se pudieron aplicar promociones: ") +
                                  describeException(std::current_exception());
    }
    co_return pricing::PromotionOutcome{};
}

QCoro::Task<QList<pricing::PromotionEntity>> PosNotifier::activePromotions(QString orgId, QDateTime now) {
    const QDate today = now.date();
    // Kept for one organization and one calendar day, so the first pricing after midnight reads
    // again even if no table has changed.
    if (m_promotionCache && m_promotionCache->orgId == orgId && m_promotionCache->day == today) {
        co_return QList<pricing::PromotionEntity>(m_promotionCache->promotions);
    }
    // A read that starts at version 4 and ends at version 5 was overtaken by a pull. Clearing the
    // cache would not be enough by itself, because this read would fill it again with the old
    // rows.
    const quint64 version = m_promotionTablesVersion;
    auto task = m_promotions->activeFor(orgId, now);
    QList<pricing::PromotionEntity> promotions = co_await task;
    // A pull that wrote the tables meanwhile makes this read stale: it is used once, not kept.
    if (version == m_promotionTablesVersion) m_promotionCache = PromotionCache{orgId, today, promotions};
    co_return promotions;
}

Provider<PosClock> posClockProvider("posClockProvider", [](Container&) {
    return std::make_shared<PosClock>([] { return QDateTime::currentDateTime(); });
});

// Explains a changed total by comparing the promotions of both carts by name. With A and B before
// and B and C now, A is reported as ended and C as started.
QString posRepricedChargeText(const PosState& shown, const PosState& now, bool customerChanged, qint64 paidCents) {
    auto names = [](const pricing::PromotionOutcome& outcome) {
        QStringList out;
        for (const pricing::AppliedPromotion& p : outcome.applied) {
            // A name is listed once even if several applied promotions carry it, so the singular
            // and plural wording below counts names.
            if (!out.contains(p.name)) out << p.name;
        }
        return out;
    };
    const QStringList before = names(shown.promotions);
    const QStringList after = names(now.promotions);
    auto quoted = [](const QStringList& list) {
        QStringList out;
        for (const QString& n : list) out << QStringLiteral("«") + n + QStringLiteral("»");
        return out.join(QStringLiteral(", "));
    };
    QStringList ended;
    QStringList started;
    for (const QString& n : before) {
        if (!after.contains(n)) ended << n;
    }
    for (const QString& n : after) {
        if (!before.contains(n)) started << n;
    }
    QStringList why;
    if (!ended.isEmpty()) {
        why << (ended.size() == 1 ? QStringLiteral("ya no aplica la promoción ") : QStringLiteral("ya no aplican las promociones ")) +
                   quoted(ended);
    }
    if (!started.isEmpty()) {
        why << (started.size() == 1 ? QStringLiteral("ahora aplica la promoción ") : QStringLiteral("ahora aplican las promociones ")) +
                   quoted(started);
    }
    if (customerChanged) why << QStringLiteral("cambió el cliente");
    // Covers the case where the same promotions apply for other amounts, so the sentence is not
    // left without a reason.
    if (why.isEmpty()) why << QStringLiteral("cambiaron los descuentos");
    // Positive when money is still missing: a new total of 1200000 cents with 1000000 paid leaves
    // 200000 to charge. A negative rest is shown with its sign turned, as the excess.
    const qint64 rest = now.totalCents() - paidCents;
    QString payments;
    if (rest > 0) {
        payments = QStringLiteral("Los pagos tomados se mantienen; falta cobrar ") + formatCLP(rest) + QStringLiteral(".");
    } else if (rest < 0) {
        payments = QStringLiteral("Los pagos tomados se mantienen y superan el total en ") + formatCLP(-rest) +
                   QStringLiteral(".");
    } else {
        payments = QStringLiteral("Los pagos tomados se mantienen y cubren el total.");
    }
    // The four texts go in with one arg() call, which replaces the markers in a single pass. In
    // chained calls, a promotion name containing %1 or %2 would be taken for a marker.
    return QStringLiteral("El total cambió de %1 a %2: %3. La venta no se registró. %4")
        .arg(formatCLP(shown.totalCents()), formatCLP(now.totalCents()), why.join(QStringLiteral("; ")), payments);
}

// Created with make_shared because enqueue() calls shared_from_this().
ProviderFamily<PosNotifier, int> posNotifierProvider(
    "posNotifierProvider", [](Container& c, const int&) { return std::make_shared<PosNotifier>(c); });

// Key 0 is the cart's one key. Reading with another would create a second notifier, with its own
// queue and state, over the same stored sale.
std::shared_ptr<PosNotifier> readPosNotifier(Container& container) {
    return container.read(posNotifierProvider, 0);
}

}  // namespace palvenor
