#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/customers/domain/customer_entity.h"
#include "features/payments/domain/entities/payment_entity.h"
#include "features/pos/domain/cart_entities.h"
#include "features/pos/presentation/pos_cart_failures.h"
#include "database/tables/local_sale_items_table.h"
#include "features/sii/domain/entities/factura_records.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace palvenor {

class ActiveSaleLocalDatasource;
class DeviceInfoNotifier;
class PromotionRepository;
class SessionNotifier;
struct CartWrite;

// The time the promotions are evaluated at (tests put a fixed clock here).
using PosClock = std::function<QDateTime()>;
extern Provider<PosClock> posClockProvider;

// What the cashier is told when the charge found another total than the one on screen: the old and
// the new total, what changed (promotions that ended or started, the customer), that the payments
// taken are kept, and what the new total leaves to pay or what they pay beyond it. `shown` is the
// cart the payments were taken for, `now` the cart priced again, `paidCents` what they pay.
QString posRepricedChargeText(const PosState& shown, const PosState& now, bool customerChanged, qint64 paidCents);

// The open shift of a terminal, asked when a sale starts; the cash feature answers it (tests
// replace it).
class PosOpenShiftSource {
public:
    explicit PosOpenShiftSource(Container& container) : m_container(container) {}
    virtual ~PosOpenShiftSource() = default;
    // The open shift's id, or none.
    virtual QCoro::Task<std::optional<QString>> currentSessionId(QString deviceId);

private:
    Container& m_container;
};
extern Provider<PosOpenShiftSource> posOpenShiftSourceProvider;

// The tax-document outbox as the selling page starts it when it opens: sign what earlier sales
// left pending, then report what was issued. Does nothing until the tax-document service
// replaces this entry.
class PosDocumentOutbox {
public:
    virtual ~PosDocumentOutbox() = default;
    virtual QCoro::Task<void> signPending() { co_return; }
    virtual QCoro::Task<void> reportPending() { co_return; }
};
extern Provider<PosDocumentOutbox> posDocumentOutboxProvider;

// The cart of the selling page and the only writer of it. Every change is written to the local
// sale rows (the sale, its lines, its totals and its applied promotions in one transaction). A
// cart edit is published as its write starts and the operation ends when the write has committed;
// a failed write puts the state back as it was and raises. A charge is published only once it is
// recorded. Since the next operation starts only after the write, the screen is never more than
// one change ahead of the file (a crash mid-write loses that change only).
//
// Operations run one at a time, in the order they were asked for: each reads the state as the
// previous one left it. Two scans in quick succession therefore add two units (never one), and
// never make two open sales. A failing operation reports its error to its caller; the ones queued
// after it still run, on the state put back. Lines are named by their row id, never by their place
// in a shown state that a failed write may still take back. A failed cart edit is logged with its
// cause and counted, so a charge asked for while it was pending learns of it (failedEdits).
class PosNotifier : public StateHolder<PosState>, public std::enable_shared_from_this<PosNotifier> {
public:
    explicit PosNotifier(Container& container);
    ~PosNotifier() override;

    // No operation queued or running (the queue outlives the page that started it).
    bool isIdle() const { return !m_draining && m_queue.empty(); }

    // The terminal and its shop (empty text without one); loads the organisation's tax rate,
    // restores the terminal's open sale and starts the document outbox.
    QCoro::Task<void> init(QString deviceId, QString storeId);

    // One unit, merged with the item's unit line.
    QCoro::Task<void> addProduct(ProductEntity product);
    QCoro::Task<void> addService(ServiceEntity service);
    // A new measured line; the quantity in thousandths of the price unit (or of an hour).
    QCoro::Task<void> addWeighableProduct(ProductEntity product, qint64 weightMilli);
    QCoro::Task<void> addHourlyService(ServiceEntity service, qint64 hoursMilli);
    // The quantity of the item's unit line; 0 or below removes it.
    QCoro::Task<void> updateQuantity(QString itemId, int quantity);
    // The measured quantity of the line with that row id; nothing for a quantity not above 0, a
    // line no longer in the cart or a unit line.
    QCoro::Task<void> updateWeight(QString rowId, qint64 weightMilli);
    // Removes the line with that row id; nothing when it is no longer in the cart (a line whose
    // own write failed meanwhile). True when this removal took the line out.
    QCoro::Task<bool> removeItem(QString rowId);
    // Puts a removed line back at the index (held within the cart) under a new row id.
    QCoro::Task<void> restoreItem(int index, CartItemEntity item);
    // Chooses or clears the customer; the promotions follow it.
    QCoro::Task<void> setCustomer(std::optional<CustomerEntity> customer);
    // Voids the open sale and empties the cart, keeping the tax rate.
    QCoro::Task<void> voidSale();
    // Charges the open sale: binds it to the open shift and the customer, prices it again, and
    // records it completed with its document type and payments in one transaction; then has its
    // tax document issued, prints the receipt, starts the upload and empties the cart. Refused
    // (ok false, nothing written) without an open sale, without an organisation in the session, or
    // when the payments do not add up to the total of the cart as written (the one on screen
    // afterwards). When the sale priced again comes to another total (a promotion's window ended
    // or began, another customer), nothing is completed: the cart takes the new prices (written
    // as any cart edit) and the refusal is `repriced`, saying what changed.
    // A failure ends the submitting state: the cart empties when the sale was already recorded
    // completed and is kept otherwise; the error reaches the caller either way.
    QCoro::Task<SubmitResult> submit(std::optional<CustomerEntity> customer, SaleDocType docType,
                                     QList<PaymentEntity> payments, FacturaTipo facturaTipo = FacturaTipo::afecta);

    // Why the cart's tax document cannot be made, read with the issuer's row and a stand-in folio by
    // the rules the signer applies: the rule's words as a sentence, or none. Asked before the charge
    // and before any folio; the charge asks again of the lines as finally priced. None for a manual
    // boleta, and without an organisation or an issuer row (its emission is then left pending).
    QCoro::Task<std::optional<QString>> documentProblem(std::optional<CustomerEntity> customer, SaleDocType docType,
                                                        FacturaTipo facturaTipo = FacturaTipo::afecta);

    // Ends once every operation asked for before it has ended (written, or failed and put back).
    QCoro::Task<void> settled();
    // How many cart edits have failed so far, and the last one with its cause.
    quint64 failedEdits() const { return m_failedEdits; }
    struct FailedEdit {
        PosCartEdit edit;
        std::exception_ptr error;
    };
    const std::optional<FailedEdit>& lastFailedEdit() const { return m_lastFailedEdit; }

    const QString& deviceId() const { return m_deviceId; }
    const QString& storeId() const { return m_storeId; }

private:
    using Job = std::function<QCoro::Task<void>()>;
    struct Queued;

    // Runs the job after every job asked for before it; its failure is raised here (and, for a
    // cart edit, logged and counted).
    QCoro::Task<void> enqueue(Job job, std::optional<PosCartEdit> edit = std::nullopt);
    static QCoro::Task<void> drain(std::shared_ptr<PosNotifier> self);

    QCoro::Task<void> doInit(QString deviceId, QString storeId);
    QCoro::Task<void> doAddUnit(CartItemEntity line);
    QCoro::Task<void> doAddMeasured(CartItemEntity line);
    QCoro::Task<void> doUpdateQuantity(QString itemId, int quantity);
    QCoro::Task<void> doUpdateWeight(QString rowId, qint64 weightMilli);
    QCoro::Task<void> doRemoveItem(QString rowId, bool* removed = nullptr);
    QCoro::Task<void> doRestoreItem(int index, CartItemEntity item);
    QCoro::Task<void> doSetCustomer(std::optional<CustomerEntity> customer);
    QCoro::Task<void> doVoidSale();
    // The terminal's shop changed: new sales go there, and an emptied sale is left behind.
    QCoro::Task<void> doFollowStore(QString storeId);
    QCoro::Task<SubmitResult> doSubmit(std::optional<CustomerEntity> customer, SaleDocType docType,
                                       QList<PaymentEntity> payments, FacturaTipo facturaTipo);
    QCoro::Task<SubmitResult> completeAndIssue(QString saleId, std::optional<CustomerEntity> customer,
                                               SaleDocType docType, QList<PaymentEntity> payments,
                                               FacturaTipo facturaTipo);

    // Prices the new lines and writes the change with its totals and promotions, publishing it
    // while the write runs (after it, for a charge). `written` are the rows the change itself
    // writes (new or edited lines).
    QCoro::Task<void> commit(QList<CartItemEntity> items, QStringList rowIds, QStringList writtenRowIds,
                             QStringList deletedRowIds,
                             std::optional<std::optional<CustomerEntity>> customer = std::nullopt,
                             std::function<void(CartWrite&)> amend = {});
    // The promotions of the lines for the customer; the empty outcome when they cannot be read.
    QCoro::Task<pricing::PromotionOutcome> evaluatePromotions(QList<CartItemEntity> items,
                                                              std::optional<CustomerEntity> customer);
    // The organisation's active promotions of today, read again only after a write to the
    // promotion tables (a pull), on another day or for another organisation.
    QCoro::Task<QList<pricing::PromotionEntity>> activePromotions(QString orgId, QDateTime now);
    int unitLineIndex(const QString& itemId) const;

    Container& m_container;
    std::shared_ptr<ActiveSaleLocalDatasource> m_sales;
    std::shared_ptr<PromotionRepository> m_promotions;
    std::shared_ptr<SessionNotifier> m_session;
    std::shared_ptr<DeviceInfoNotifier> m_device;
    std::shared_ptr<PosOpenShiftSource> m_shifts;
    QString m_deviceId;
    QString m_storeId;

    struct PromotionCache {
        QString orgId;
        QDate day;
        QList<pricing::PromotionEntity> promotions;
    };
    std::optional<PromotionCache> m_promotionCache;
    // The stored promotion rows of the open sale are those of the state (not so for a sale
    // restored from the file until its first write).
    bool m_promotionRowsStored = false;
    quint64 m_promotionTablesVersion = 0;

    std::deque<std::shared_ptr<Queued>> m_queue;
    bool m_draining = false;
    quint64 m_failedEdits = 0;
    std::optional<FailedEdit> m_lastFailedEdit;
};

// Dropped when the last selling page holding it closes: the next opening starts from an empty
// cart and runs init again.
extern ProviderFamily<PosNotifier, int> posNotifierProvider;
std::shared_ptr<PosNotifier> readPosNotifier(Container& container);

// The factura of a charged cart (lines in cart order; the city named from the local list).
FacturaDraft facturaDraftForCart(const QList<CartItemEntity>& items, const CustomerEntity& customer,
                                 FacturaTipo tipo, const QString& cityName);
// A cart line as the sale stores it (the row the boleta is made from).
LocalSaleItem posStoredItem(const CartItemEntity& item);
// The after-sale network work: the sale upload runner, then (online only) the folio recharge of
// the document code. Its failures are printed, never raised.
QCoro::Task<void> posAfterSaleNetworkTasks(Container* container, std::optional<int> dteCode);

// What the promotion engine sees of the cart lines, in cart order.
QList<pricing::PromoLine> promoLinesOf(const QList<CartItemEntity>& items);

}  // namespace palvenor
