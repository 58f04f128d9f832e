// Purchase orders and suppliers on the wire: what each call sends, how answers are read, the two
// error maps, the form holder's outcomes and the small shared formatters.

#include "features/catalog_fixture.h"

#include "features/purchases/data/purchase_grpc_datasource.h"
#include "features/purchases/data/supplier_grpc_datasource.h"
#include "features/purchases/domain/purchase_exceptions.h"
#include "features/purchases/presentation/purchase_form_notifier.h"
#include "purchase.pb.h"
#include "supplier.pb.h"

#include <QTimeZone>

namespace purchase_data_test {

using namespace palvenor;
using namespace palvenor::test;

// Full gRPC method paths in the form package.Service/Method. The scripted server finds its reply
// and its last received call by this text, so it has to match the name in the proto exactly.
const std::string kList = "/purchase.PurchaseService/ListPurchases";
const std::string kGet = "/purchase.PurchaseService/GetPurchase";
const std::string kCreate = "/purchase.PurchaseService/CreatePurchase";
const std::string kUpdate = "/purchase.PurchaseService/UpdatePurchase";
const std::string kDelete = "/purchase.PurchaseService/DeletePurchase";
const std::string kPaid = "/purchase.PurchaseService/MarkInvoicePaid";
const std::string kSuppliers = "/supplier.SupplierService/ListSuppliers";
const std::string kCreateSupplier = "/supplier.SupplierService/CreateSupplier";
const std::string kUpdateSupplier = "/supplier.SupplierService/UpdateSupplier";
const std::string kDeleteSupplier = "/supplier.SupplierService/DeleteSupplier";

::purchase::PurchaseSummary wireSummary(const std::string& id, const std::string& orderedAt = "2026-03-02T13:45:00Z") {
    ::purchase::PurchaseSummary s;
    // The baseline head of an order. Tests change single fields on the returned message, so what
    // they don't touch stays equal between rows.
    s.set_id(id);
    s.set_orgid("org-1");
    s.set_storeid("st-1");
    s.set_storename("Providencia");
    s.set_supplierid("su-1");
    s.set_suppliername("Colún");
    s.set_purchasenumber("OC-000001");
    s.set_status("pending");
    s.set_totalcents(123400);
    s.set_itemcount(2);
    // A parameter because this date is required: a text that cannot be read makes the whole call
    // fail, unlike the optional dates below.
    s.set_orderedat(orderedAt);
    // Empty texts and the zero amount are how the wire says "none". The reader has to turn the
    // texts into absent values, which the list test checks.
    s.set_expectedat("");
    s.set_notes("");
    s.set_reference("");
    s.set_invoiceduedate("");
    s.set_invoiceamountcents(0);
    return s;
}

::purchase::PurchaseResponse wireDetail(const std::string& id) {
    ::purchase::PurchaseResponse r;
    *r.mutable_purchase()->mutable_summary() = wireSummary(id);
    return r;
}

// Fills the minimum of a line. The remaining fields stay unset, so a test can see what is sent for
// values that nobody gave.
PurchaseItemInput lineInput(const QString& productId, double ordered) {
    PurchaseItemInput i;
    i.productId = productId;
    i.productName = QStringLiteral("P ") + productId;
    i.qtyOrdered = ordered;
    return i;
}

// Names the concrete exception behind a base reference, so a wrong subclass shows up as a
// different text. "base" marks an exception of none of the derived types listed.
QString purchaseKind(const PurchaseException& e) {
    if (dynamic_cast<const PurchaseTimeoutException*>(&e)) return QStringLiteral("timeout");
    if (dynamic_cast<const PurchaseNotFoundException*>(&e)) return QStringLiteral("notfound");
    if (dynamic_cast<const PurchaseConflictException*>(&e)) return QStringLiteral("conflict");
    if (dynamic_cast<const PurchaseUnavailableException*>(&e)) return QStringLiteral("unavailable");
    if (dynamic_cast<const UnknownPurchaseException*>(&e)) return QStringLiteral("unknown");
    return QStringLiteral("base");
}

// Uses the same words as purchaseKind(), which lets one table hold the expected results of both
// error maps.
QString supplierKind(const SupplierException& e) {
    if (dynamic_cast<const SupplierTimeoutException*>(&e)) return QStringLiteral("timeout");
    if (dynamic_cast<const SupplierNotFoundException*>(&e)) return QStringLiteral("notfound");
    if (dynamic_cast<const SupplierConflictException*>(&e)) return QStringLiteral("conflict");
    if (dynamic_cast<const SupplierUnavailableException*>(&e)) return QStringLiteral("unavailable");
    if (dynamic_cast<const UnknownSupplierException*>(&e)) return QStringLiteral("unknown");
    return QStringLiteral("base");
}

// Both data sources come from the provider container of the fixture, so they talk to the scripted
// server.
class PurchaseDataTest : public CatalogTest {
protected:
    PurchaseGrpcDatasource& purchases() { return c.read(purchaseGrpcDatasourceProvider); }
    SupplierGrpcDatasource& suppliers() { return c.read(supplierGrpcDatasourceProvider); }
};

TEST_F(PurchaseDataTest, ListSendsTheFirstPageAndReadsEachHead) {
    ::purchase::ListPurchasesResponse reply;
    *reply.add_purchases() = wireSummary("p1");
    // This head has what the first one lacks: an offset other than UTC, milliseconds and a value
    // in each optional field.
    auto full = wireSummary("p2", "2026-03-02T10:00:00.250-03:00");
    full.set_expectedat("2026-03-09T12:00:00Z");
    full.set_notes("Llamar antes");
    full.set_reference("F-123");
    full.set_invoiceduedate("2026-04-01");
    full.set_invoiceamountcents(990000);
    full.set_invoicepaidat("2026-04-02");
    *reply.add_purchases() = full;
    // An optional date that cannot be read must not take the rest of the page with it.
    auto badDue = wireSummary("p3");
    badDue.set_invoiceduedate("pronto");
    *reply.add_purchases() = badDue;
    reply.set_total(77);
    server.on(kList, Reply::message(reply));

    const auto page = run(purchases().listPurchases(QStringLiteral(" oc "), QStringLiteral("partial"), QStringLiteral("st-1")));
    const auto sent = server.lastCall(kList).as<::purchase::ListPurchasesRequest>();
    EXPECT_EQ(sent.search(), " oc ");  // as typed
    EXPECT_EQ(sent.status(), "partial");
    EXPECT_EQ(sent.storeid(), "st-1");
    // Page and page size are not arguments of listPurchases(). The data source fills in the first
    // page and 50.
    EXPECT_EQ(sent.page(), 1);
    EXPECT_EQ(sent.pagesize(), 50);
    // The total comes from the server and is not the number of heads received, 77 against 3.
    EXPECT_EQ(page.total, 77);
    ASSERT_EQ(page.purchases.size(), 3);

    const auto& plain = page.purchases[0];
    EXPECT_EQ(plain.orderedAt, QDateTime(QDate(2026, 3, 2), QTime(13, 45), QTimeZone::utc()));
    EXPECT_EQ(plain.orderedAt.date(), QDate(2026, 3, 2));  // shown by its own fields
    // The flags are joined with "or", so a single optional that holds an empty text instead of
    // nothing fails the check.
    EXPECT_FALSE(plain.expectedAt || plain.notes || plain.reference || plain.invoiceDueDate || plain.invoicePaidAt);

    const auto& rich = page.purchases[1];
    // The offset is -10800 seconds and the clock stays at 10:00. Converting to UTC while reading
    // would show 13:00, and near midnight another day.
    EXPECT_EQ(rich.orderedAt.offsetFromUtc(), -3 * 3600);  // keeps its zone
    EXPECT_EQ(rich.orderedAt.time(), QTime(10, 0, 0, 250));
    EXPECT_EQ(rich.notes, std::optional<QString>(QStringLiteral("Llamar antes")));
    EXPECT_EQ(rich.reference, std::optional<QString>(QStringLiteral("F-123")));
    ASSERT_TRUE(rich.invoiceDueDate);
    // The due date is read into a value with a time, so its day is compared. The paid date on the
    // next line is a plain day.
    EXPECT_EQ(rich.invoiceDueDate->date(), QDate(2026, 4, 1));
    EXPECT_EQ(rich.invoicePaidAt, std::optional<QDate>(QDate(2026, 4, 2)));
    EXPECT_EQ(rich.invoiceAmountCents, 990000);
    EXPECT_FALSE(page.purchases[2].invoiceDueDate);  // unreadable: none, the call still succeeds
}

TEST_F(PurchaseDataTest, AnUnreadableOrderDateFailsTheCallWithoutAPurchaseMessage) {
    // One missing and one unreadable date. The list and the detail are both tried, because each
    // reads a head from its own kind of reply.
    for (const char* bad : {"", "ayer"}) {
        ::purchase::ListPurchasesResponse reply;
        *reply.add_purchases() = wireSummary("p1", bad);
        server.on(kList, Reply::message(reply));
        // The text is captured by value, since the handler runs later, when the call reaches the
        // server.
        server.on(kGet, [bad](const ReceivedCall&) {
            ::purchase::PurchaseDetailResponse r;
            *r.mutable_purchase()->mutable_summary() = wireSummary("p1", bad);
            return Reply::message(r);
        });
        // "<other>" stands for a failure that is not a PurchaseException. The form holder relies
        // on this difference to show its general text instead of a purchase message.
        EXPECT_EQ(failureOf<PurchaseException>(purchases().listPurchases({}, {}, {}), purchaseKind), "<other>");
        EXPECT_EQ(failureOf<PurchaseException>(purchases().getPurchase(QStringLiteral("p1")), purchaseKind), "<other>");
    }
}

TEST_F(PurchaseDataTest, LinesReadZeroAndEmptyAsNoneAndSendNoneAsZero) {
    server.on(kGet, [](const ReceivedCall&) {
        ::purchase::PurchaseDetailResponse r;
        *r.mutable_purchase()->mutable_summary() = wireSummary("p1");
        auto* a = r.mutable_purchase()->add_items();
        a->set_id("line-1");
        a->set_productid("pr-1");
        a->set_productname("Tomate");
        a->set_productsku("FYV-001");
        // The quantity is taken as it stands. The unit "g" is carried beside it and does not cause
        // a conversion.
        a->set_qtyordered(2500);
        a->set_qtyreceived(1000);
        a->set_weightunit("g");
        a->set_costcents(120000);
        // Zero means "no price" for the suggested price and the cost, while the list price is a
        // plain number and keeps its 5.
        a->set_suggestedpricecents(0);
        a->set_listpricecents(5);
        auto* b = r.mutable_purchase()->add_items();
        b->set_productid("pr-2");
        b->set_qtyordered(3);
        b->set_weightunit("");
        b->set_costcents(0);
        b->set_suggestedpricecents(199000);
        return Reply::message(r);
    });
    const auto d = run(purchases().getPurchase(QStringLiteral("p1")));
    EXPECT_EQ(server.lastCall(kGet).as<::purchase::GetPurchaseRequest>().id(), "p1");
    // The lines below index the list, so the test has to stop here if a line was lost.
    ASSERT_EQ(d.items.size(), 2);
    EXPECT_EQ(d.items[0].weightUnit, std::optional<QString>(QStringLiteral("g")));
    EXPECT_EQ(d.items[0].costCents, std::optional<qint64>(120000));
    EXPECT_FALSE(d.items[0].suggestedPriceCents);
    EXPECT_EQ(d.items[0].listPriceCents, 5);
    EXPECT_DOUBLE_EQ(d.items[0].qtyReceived, 1000);
    EXPECT_FALSE(d.items[1].weightUnit);
    EXPECT_FALSE(d.items[1].costCents);
    EXPECT_EQ(d.items[1].suggestedPriceCents, std::optional<qint64>(199000));

    server.on(kCreate, Reply::message(wireDetail("p9")));
    NewPurchase order;
    order.createdBy = QStringLiteral("u1");
    order.storeId = QStringLiteral("st-1");
    order.supplierId = QStringLiteral("su-1");
    // 10:00:00.005 at three hours behind UTC must leave as 13:00:00.005Z: the instant is kept and
    // the offset is not.
    order.orderedAt = QDateTime(QDate(2026, 3, 2), QTime(10, 0, 0, 5), QTimeZone(-3 * 3600));
    // The two lines cover both ends: one leaves each optional field unset, the other fills it.
    PurchaseItemInput bare = lineInput(QStringLiteral("pr-2"), 3);
    PurchaseItemInput full = lineInput(QStringLiteral("pr-1"), 2.5);
    full.qtyReceived = 1.5;
    full.weightUnit = QStringLiteral("g");
    full.costCents = 990;
    full.suggestedPriceCents = 1990;
    full.listPriceCents = 1500;
    full.locationId = QStringLiteral("loc-1");
    order.items = {bare, full};
    const auto created = run(purchases().createPurchase(order));
    EXPECT_EQ(created.summary.id, QStringLiteral("p9"));
    const auto sent = server.lastCall(kCreate).as<::purchase::CreatePurchaseRequest>();
    EXPECT_EQ(sent.createdby(), "u1");
    EXPECT_EQ(sent.orderedat(), "2026-03-02T13:00:00.005Z");
    // The has_ checks tell a field sent as empty from one left out of the message. Both would read
    // as an empty text, so checking the value alone could not see the difference.
    EXPECT_TRUE(sent.has_expectedat() && sent.expectedat().empty());
    EXPECT_TRUE(sent.has_notes() && sent.notes().empty());
    EXPECT_TRUE(sent.has_reference() && sent.reference().empty());
    EXPECT_TRUE(sent.has_invoiceduedate() && sent.invoiceduedate().empty());
    // For amounts, none travels as an explicit zero, the mirror of how the reader treats a cost or
    // suggested price of zero.
    EXPECT_TRUE(sent.has_invoiceamountcents() && sent.invoiceamountcents() == 0);
    EXPECT_TRUE(sent.has_invoicepaidat() && sent.invoicepaidat().empty());
    ASSERT_EQ(sent.items_size(), 2);
    // The items keep the order of the input, so index 0 is the bare line and index 1 the full one.
    const auto& w0 = sent.items(0);
    EXPECT_TRUE(w0.has_qtyreceived() && w0.qtyreceived() == 0);
    EXPECT_TRUE(w0.has_costcents() && w0.costcents() == 0);
    EXPECT_TRUE(w0.has_suggestedpricecents() && w0.suggestedpricecents() == 0);
    EXPECT_TRUE(w0.has_locationid() && w0.locationid().empty());
    EXPECT_TRUE(w0.has_weightunit() && w0.weightunit().empty());
    EXPECT_TRUE(w0.has_notes() && w0.notes().empty());
    const auto& w1 = sent.items(1);
    // Fractions pass through without rounding. 2.5 and 1.5 have exact binary forms, so a plain
    // equality is enough.
    EXPECT_EQ(w1.qtyordered(), 2.5);
    EXPECT_EQ(w1.qtyreceived(), 1.5);
    EXPECT_EQ(w1.costcents(), 990);
    EXPECT_EQ(w1.suggestedpricecents(), 1990);
    EXPECT_EQ(w1.listpricecents(), 1500);
    EXPECT_EQ(w1.locationid(), "loc-1");
    EXPECT_EQ(w1.weightunit(), "g");
}

// Sends the same order twice, first with its dates and then without them, so the second request
// shows just the effect of removing them.
TEST_F(PurchaseDataTest, UpdateSendsInvoiceDaysAndThePaidDateAsGiven) {
    server.on(kUpdate, Reply::message(wireDetail("p1")));
    PurchaseUpdate order;
    order.id = QStringLiteral("p1");
    order.storeId = QStringLiteral("st-1");
    order.supplierId = QStringLiteral("su-1");
    order.status = QStringLiteral("received");
    order.orderedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
    order.expectedAt = QDateTime(QDate(2026, 1, 5), QTime(9, 30), QTimeZone::utc());
    order.notes = QStringLiteral("n");
    order.reference = QStringLiteral("F-1");
    order.invoiceDueDate = QDate(2026, 3, 3);
    order.invoiceAmountCents = 4500000;
    order.invoicePaidAt = QDate(2026, 3, 1);
    run(purchases().updatePurchase(order));
    auto sent = server.lastCall(kUpdate).as<::purchase::UpdatePurchaseRequest>();
    EXPECT_EQ(sent.id(), "p1");
    EXPECT_EQ(sent.status(), "received");
    // The milliseconds are written even when they are zero, so the expected date has the same form
    // as the others.
    EXPECT_EQ(sent.expectedat(), "2026-01-05T09:30:00.000Z");
    // Invoice dates travel as a bare day. With a time and zone attached, the day could shift when
    // it is read elsewhere.
    EXPECT_EQ(sent.invoiceduedate(), "2026-03-03");
    EXPECT_EQ(sent.invoiceamountcents(), 4500000);
    EXPECT_EQ(sent.invoicepaidat(), "2026-03-01");

    // Clears the optionals on the same object. The update must still name the fields, now with
    // empty texts, so that removing a date is visible to the receiver.
    order.invoiceDueDate.reset();
    order.invoicePaidAt.reset();
    order.expectedAt.reset();
    run(purchases().updatePurchase(order));
    sent = server.lastCall(kUpdate).as<::purchase::UpdatePurchaseRequest>();
    EXPECT_TRUE(sent.has_invoiceduedate() && sent.invoiceduedate().empty());
    EXPECT_TRUE(sent.has_invoicepaidat() && sent.invoicepaidat().empty());
    EXPECT_TRUE(sent.has_expectedat() && sent.expectedat().empty());
}

// One call serves both directions: a day marks the invoice as paid, and no day sends the empty
// text that takes the mark away.
TEST_F(PurchaseDataTest, MarkInvoicePaidSendsTheDayOrTheEmptyText) {
    server.on(kPaid, Reply::message(wireDetail("p1")));
    const auto d = run(purchases().markInvoicePaid(QStringLiteral("p1"), QDate(2026, 2, 9)));
    EXPECT_EQ(d.summary.id, QStringLiteral("p1"));
    auto sent = server.lastCall(kPaid).as<::purchase::MarkInvoicePaidRequest>();
    EXPECT_EQ(sent.id(), "p1");
    EXPECT_EQ(sent.paidat(), "2026-02-09");
    // The call has no amount argument, so the field goes out as an explicit zero.
    EXPECT_TRUE(sent.has_invoiceamountcents() && sent.invoiceamountcents() == 0);
    run(purchases().markInvoicePaid(QStringLiteral("p1"), std::nullopt));
    sent = server.lastCall(kPaid).as<::purchase::MarkInvoicePaidRequest>();
    EXPECT_TRUE(sent.has_paidat() && sent.paidat().empty());
}

TEST_F(PurchaseDataTest, BothErrorMaps) {
    // The expected texts have the form kind:message, the kind coming from purchaseKind() or
    // supplierKind(). One row thus checks the exception type and its wording together.
    struct Case {
        int code;
        std::string text;
        QString purchase;
        QString supplier;
    };
    // The codes are gRPC's status codes. For 4, 5 and 14 the server's text is ignored and a fixed
    // one is shown, so "connect failed" never reaches the user. For 6 and for codes without their
    // own type the server's text is kept. If it is empty, 6 falls back to a general conflict text
    // and the others to one with the code, as in "Error desconocido (13)".
    const QList<Case> cases = {
        {4, "", "timeout:La solicitud tardó demasiado. Intenta de nuevo.", "timeout:La solicitud tardó demasiado. Intenta de nuevo."},
        {4, "deadline", "timeout:La solicitud tardó demasiado. Intenta de nuevo.", "timeout:La solicitud tardó demasiado. Intenta de nuevo."},
        {5, "no existe", "notfound:Orden de compra no encontrada.", "notfound:Proveedor no encontrado."},
        {6, "Número repetido", "conflict:Número repetido", "conflict:Número repetido"},
        {6, "", "conflict:Conflicto al guardar.", "conflict:Conflicto al guardar."},
        {14, "connect failed", "unavailable:No se pudo conectar con el servidor.", "unavailable:No se pudo conectar con el servidor."},
        {13, "", "unknown:Error desconocido (13)", "unknown:Error desconocido (13)"},
        {9, "Orden cerrada", "unknown:Orden cerrada", "unknown:Orden cerrada"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        // Each path gets the same failure, so the calls below can be made in turn without
        // scripting the server again.
        for (const auto& path : {kList, kGet, kCreate, kUpdate, kDelete, kPaid}) server.on(path, Reply::status(k.code, k.text));
        for (const auto& path : {kSuppliers, kCreateSupplier, kUpdateSupplier, kDeleteSupplier}) {
            server.on(path, Reply::status(k.code, k.text));
        }
        EXPECT_EQ(failureOf<PurchaseException>(purchases().listPurchases({}, {}, {}), purchaseKind), k.purchase);
        EXPECT_EQ(failureOf<PurchaseException>(purchases().getPurchase(QStringLiteral("x")), purchaseKind), k.purchase);
        // Default-built inputs are enough here, because the reply is a failure whatever the
        // request holds.
        EXPECT_EQ(failureOf<PurchaseException>(purchases().updatePurchase({}), purchaseKind), k.purchase);
        EXPECT_EQ(failureOf<PurchaseException>(purchases().deletePurchase(QStringLiteral("x")), purchaseKind), k.purchase);
        EXPECT_EQ(failureOf<PurchaseException>(purchases().markInvoicePaid(QStringLiteral("x"), {}), purchaseKind), k.purchase);
        EXPECT_EQ(failureOf<SupplierException>(suppliers().listSuppliers(50), supplierKind), k.supplier);
        EXPECT_EQ(failureOf<SupplierException>(suppliers().createSupplier({}), supplierKind), k.supplier);
        EXPECT_EQ(failureOf<SupplierException>(suppliers().deleteSupplier(QStringLiteral("x")), supplierKind), k.supplier);
    }
}

TEST_F(PurchaseDataTest, AFalseDeleteAnswerIsAFailure) {
    ::purchase::DeletePurchaseResponse refused;
    // The call itself succeeds here. The refusal is just a flag in the answer, and a data source
    // that looked at the status alone would report the delete as done.
    refused.set_success(false);
    server.on(kDelete, Reply::message(refused));
    ::supplier::DeleteSupplierResponse supplierRefused;
    supplierRefused.set_success(false);
    server.on(kDeleteSupplier, Reply::message(supplierRefused));
    // The answer carries no text, so the message is the client's own. The two data sources differ
    // in it, which shows that each has its own.
    EXPECT_EQ(failureOf<PurchaseException>(purchases().deletePurchase(QStringLiteral("p1")), purchaseKind),
              "unknown:Error al eliminar la orden de compra.");
    EXPECT_EQ(failureOf<SupplierException>(suppliers().deleteSupplier(QStringLiteral("s1")), supplierKind),
              "unknown:Error al eliminar el proveedor.");

    ::purchase::DeletePurchaseResponse done;
    // The opposite case, so that a data source which failed on every answer would not pass. "<no
    // failure>" is the mark for a call that ended normally.
    done.set_success(true);
    server.on(kDelete, Reply::message(done));
    EXPECT_EQ(failureOf<PurchaseException>(purchases().deletePurchase(QStringLiteral("p1")), purchaseKind), "<no failure>");
}

TEST_F(PurchaseDataTest, SuppliersTravelAsTypedAndEmptyTextsReadAsNone) {
    ::supplier::ListSuppliersResponse reply;
    // This supplier has each optional text set to empty, while the second one leaves contact,
    // phone and address out of the message.
    auto* bare = reply.add_suppliers();
    bare->set_id("s1");
    bare->set_orgid("org-1");
    bare->set_name("Don Tito");
    bare->set_taxid("");
    bare->set_contact("");
    bare->set_email("");
    bare->set_phone("");
    bare->set_address("");
    // False is a real value here and must be read as an inactive supplier, not as something
    // missing.
    bare->set_active(false);
    auto* full = reply.add_suppliers();
    full->set_id("s2");
    full->set_name("Colún");
    full->set_taxid("76.543.210-9");
    full->set_email("a@b.cl");
    full->set_active(true);
    reply.set_total(120);
    server.on(kSuppliers, Reply::message(reply));
    // The caller picks the page size for suppliers, unlike the fixed 50 of the purchase list. The
    // spaces around the search text are kept.
    const auto page = run(suppliers().listSuppliers(200, QStringLiteral(" Colún ")));
    const auto sent = server.lastCall(kSuppliers).as<::supplier::ListSuppliersRequest>();
    EXPECT_EQ(sent.search(), " Colún ");
    EXPECT_EQ(sent.page(), 1);
    EXPECT_EQ(sent.pagesize(), 200);
    EXPECT_EQ(page.total, 120);
    ASSERT_EQ(page.suppliers.size(), 2);
    const auto& s1 = page.suppliers[0];
    // As with purchases, the check fails if even one empty text was read as a value.
    EXPECT_FALSE(s1.taxId || s1.contact || s1.email || s1.phone || s1.address);
    EXPECT_FALSE(s1.active);
    EXPECT_EQ(page.suppliers[1].taxId, std::optional<QString>(QStringLiteral("76.543.210-9")));

    ::supplier::SupplierResponse made;
    made.mutable_supplier()->set_id("s3");
    made.mutable_supplier()->set_name("Nuevo");
    made.mutable_supplier()->set_active(true);
    server.on(kCreateSupplier, Reply::message(made));
    server.on(kUpdateSupplier, Reply::message(made));
    // The designated initializer names just the name, so the other texts stay unset.
    EXPECT_EQ(run(suppliers().createSupplier({.name = QStringLiteral("Nuevo")})).id, QStringLiteral("s3"));
    const auto create = server.lastCall(kCreateSupplier).as<::supplier::CreateSupplierRequest>();
    EXPECT_EQ(create.name(), "Nuevo");
    // Each unset text must be present in the request. Looking at the values alone would not tell
    // "sent empty" from "not sent".
    for (bool has : {create.has_taxid(), create.has_contact(), create.has_email(), create.has_phone(), create.has_address()}) {
        EXPECT_TRUE(has);
    }
    EXPECT_TRUE(create.taxid().empty() && create.email().empty() && create.address().empty());

    // Active is its own argument, apart from the supplier's texts. False is chosen because it
    // equals the default of the field, so the has_active() check below proves that it was really
    // sent.
    run(suppliers().updateSupplier(QStringLiteral("s3"), false, {.name = QStringLiteral("Nuevo"), .phone = QStringLiteral("+56 9")}));
    const auto update = server.lastCall(kUpdateSupplier).as<::supplier::UpdateSupplierRequest>();
    EXPECT_EQ(update.id(), "s3");
    EXPECT_TRUE(update.has_active());
    EXPECT_FALSE(update.active());
    EXPECT_EQ(update.phone(), "+56 9");
    EXPECT_TRUE(update.has_contact() && update.contact().empty());  // cleared
}

TEST_F(PurchaseDataTest, TheFormHolderCreatesWithTheSessionUserAndUpdatesAsDraftByDefault) {
    // Has to come before the save: the form holder takes the creator from the session, which is
    // where the "u1" below comes from, and not from the request.
    signIn();
    server.on(kCreate, Reply::message(wireDetail("p-new")));
    server.on(kUpdate, Reply::message(wireDetail("p-new")));
    PurchaseFormNotifier form(c, c.read(purchaseRepositoryProvider));
    QList<int> seen;
    // Connected after the holder is built, so its starting state is not recorded. The list holds
    // the index of the state alternative after each change, which shows the order as well as the
    // final result.
    QObject::connect(&form, &StateHolderBase::changed, [&] { seen.append(int(form.state().index())); });
    PurchaseSaveRequest request;
    request.storeId = QStringLiteral("st-1");
    request.supplierId = QStringLiteral("su-1");
    request.orderedAt = QDateTime::currentDateTime();
    request.invoiceAmountCents = 777;  // a create sends no invoice data
    run(form.save(request));
    // std::get throws on the wrong alternative, so the test stops here first with a readable
    // failure.
    ASSERT_TRUE(std::holds_alternative<PurchaseFormSuccess>(form.state()));
    EXPECT_EQ(std::get<PurchaseFormSuccess>(form.state()).saved.summary.id, QStringLiteral("p-new"));
    EXPECT_EQ(seen, (QList<int>{1, 2}));  // loading, then success
    const auto created = server.lastCall(kCreate).as<::purchase::CreatePurchaseRequest>();
    EXPECT_EQ(created.createdby(), "u1");
    EXPECT_EQ(created.invoiceamountcents(), 0);

    // The id is what turns the next save into an update. The rest of the request is reused, so the
    // 777 that the create left out now has to arrive.
    request.id = QStringLiteral("p-new");
    request.invoiceDueDate = QDate(2026, 5, 1);
    request.invoicePaidAt = QDate(2026, 4, 30);
    run(form.save(request));
    const auto updated = server.lastCall(kUpdate).as<::purchase::UpdatePurchaseRequest>();
    // The request never set a status, so the form holder fills in "draft".
    EXPECT_EQ(updated.status(), "draft");
    EXPECT_EQ(updated.invoiceamountcents(), 777);
    EXPECT_EQ(updated.invoiceduedate(), "2026-05-01");
    EXPECT_EQ(updated.invoicepaidat(), "2026-04-30");
    // Back to idle, without the saved order of the last success.
    form.reset();
    EXPECT_TRUE(std::holds_alternative<PurchaseFormIdle>(form.state()));
}

TEST_F(PurchaseDataTest, TheFormHolderTurnsFailuresIntoItsTexts) {
    ::purchase::PurchaseResponse badDate = wireDetail("p1");
    // The server answers normally, but the head cannot be read. That failure is no
    // PurchaseException and carries no text meant for the user.
    badDate.mutable_purchase()->mutable_summary()->set_orderedat("nunca");
    ::purchase::DeletePurchaseResponse refused;
    refused.set_success(false);
    struct Case {
        Reply saveReply;
        Reply deleteReply;
        QString save;
        QString remove;
    };
    // The first two rows show that the message of a PurchaseException is passed on as it is. In
    // the third the save ends in the general text, while the refused delete has a message of its
    // own and keeps it.
    const QList<Case> cases = {
        {Reply::status(6, "Ya recibida"), Reply::status(6, "Ya recibida"), "Ya recibida", "Ya recibida"},
        {Reply::status(5), Reply::status(5), "Orden de compra no encontrada.", "Orden de compra no encontrada."},
        {Reply::message(badDate), Reply::message(refused), "Error inesperado. Intenta de nuevo.",
         "Error al eliminar la orden de compra."},
    };
    // One holder serves all rows, so each save and remove also has to replace the failure left by
    // the call before it.
    PurchaseFormNotifier form(c, c.read(purchaseRepositoryProvider));
    for (const auto& k : cases) {
        server.on(kCreate, k.saveReply);
        server.on(kDelete, k.deleteReply);
        PurchaseSaveRequest request;
        request.storeId = QStringLiteral("st-1");
        request.supplierId = QStringLiteral("su-1");
        request.orderedAt = QDateTime::currentDateTime();
        // No id is set, so this goes through the create path that was scripted above.
        run(form.save(request));
        ASSERT_TRUE(std::holds_alternative<PurchaseFormFailure>(form.state()));
        EXPECT_EQ(std::get<PurchaseFormFailure>(form.state()).message, k.save);
        run(form.remove(QStringLiteral("p1")));
        ASSERT_TRUE(std::holds_alternative<PurchaseFormFailure>(form.state()));
        EXPECT_EQ(std::get<PurchaseFormFailure>(form.state()).message, k.remove);
    }
}

TEST(PurchaseFormatting, QuantitiesPriceSeedsAndDateTexts) {
    // Quantities use a decimal comma, drop trailing zeros and have no thousands separator, so
    // 1234.5 reads "1234,5" and 3.0 reads "3".
    const QList<std::pair<double, QString>> quantities = {
        {3.0, "3"}, {1.25, "1,25"}, {2.5, "2,5"}, {0.125, "0,125"}, {0.1, "0,1"}, {1500, "1500"}, {0, "0"}, {1234.5, "1234,5"},
    };
    for (const auto& [q, text] : quantities) EXPECT_EQ(fmtQty(q), text) << q;

    // The override is the price given for this use and the entity the fallback. Both are in cents,
    // while the text is in whole pesos.
    struct Seed {
        std::optional<qint64> override;
        std::optional<qint64> entity;
        QString text;
    };
    // An override counts when it is above zero: 0 and -5 fall through to the entity, but 99 wins
    // and then shows nothing because it is less than one peso. Cents are cut and not rounded, so
    // 123456 is 1234.56 pesos and reads "1.234".
    const QList<Seed> seeds = {
        {0, std::nullopt, ""},
        {0, 123456, "1.234"},
        {99, 500000, ""},  // the override wins and is below one peso
        {std::nullopt, 99, ""},
        {150050, 100, "1.500"},
        {std::nullopt, std::nullopt, ""},
        {100, std::nullopt, "1"},
        {-5, 1234567800, "12.345.678"},
    };
    for (const auto& s : seeds) EXPECT_EQ(priceSeed(s.override, s.entity), s.text);

    // Late on the last day of the year at three hours behind UTC, so the conversion has to change
    // hour, day, month and year: 22:30 becomes 01:30 on 1 January.
    const QDateTime santiago(QDate(2026, 12, 31), QTime(22, 30, 5, 7), QTimeZone("America/Santiago"));
    // The second value is the microseconds below the millisecond. Zero leaves three decimals.
    // Otherwise three more digits follow, padded with zeros: 120 ms and 5 give .120005, where
    // .1205 would be another moment.
    const QList<std::tuple<QDateTime, int, QString>> moments = {
        {santiago, 0, "2027-01-01T01:30:05.007Z"},
        {QDateTime(QDate(2026, 3, 2), QTime(13, 0), QTimeZone::utc()), 0, "2026-03-02T13:00:00.000Z"},
        {QDateTime(QDate(2026, 3, 2), QTime(13, 0, 0, 120), QTimeZone::utc()), 456, "2026-03-02T13:00:00.120456Z"},
        {QDateTime(QDate(2026, 3, 2), QTime(13, 0, 0, 120), QTimeZone::utc()), 5, "2026-03-02T13:00:00.120005Z"},
    };
    for (const auto& [t, micros, text] : moments) EXPECT_EQ(purchaseIsoText(t, micros), text);

    // The year is padded to four digits, so 987 reads "0987". No date and an invalid QDate both
    // give the empty text, the form used on the wire for none.
    const QList<std::pair<std::optional<QDate>, QString>> days = {
        {QDate(2026, 3, 3), "2026-03-03"}, {QDate(987, 11, 20), "0987-11-20"}, {std::nullopt, ""}, {QDate(), ""},
    };
    for (const auto& [d, text] : days) EXPECT_EQ(purchaseDayText(d), text);
}

TEST(PurchaseFormatting, StatusLabelsAndMovedStock) {
    // Stock counts as moved for "partial" and "received". The texts are compared exactly, so
    // "RECEIVED" is an unknown status: its label is the text itself and it has moved nothing.
    const QList<std::tuple<QString, QString, bool>> cases = {
        {"draft", "Borrador", false},     {"pending", "Pendiente", false}, {"partial", "Parcial", true},
        {"received", "Recibida", true},   {"cancelled", "Cancelada", false}, {"archived", "archived", false},
        {"RECEIVED", "RECEIVED", false},
    };
    for (const auto& [status, label, moved] : cases) {
        EXPECT_EQ(statusLabel(status), label);
        // Prints the status on failure, because several rows share the same true or false.
        EXPECT_EQ(purchaseMovedStock(status), moved) << status.toStdString();
    }
}

TEST(SupplierEmailRule, AcceptsOneAtSignAndAnInnerDotAfterIt) {
    // The dot has to lie after the at sign and be neither first nor last there, so "a.b@cl",
    // "a@.cl" and "a@cl." fail. In "a@b..cl" an inner dot exists, which is enough. An empty part
    // before the at sign or a second at sign also fails.
    const QList<std::pair<QString, bool>> cases = {
        {"ventas@colun.cl", true},  {"a@b.c", true},        {"a@b.c.d", true},     {"@b.cl", false},
        {"a@@b.cl", false},         {"a@b@c.cl", false},    {"a@bcl", false},      {"a@.cl", false},
        {"a@cl.", false},           {"a.b@cl", false},      {"a@b..cl", true},     {"sin arroba", false},
    };
    for (const auto& [email, ok] : cases) EXPECT_EQ(isValidSupplierEmail(email), ok) << email.toStdString();
}

}  // namespace purchase_data_test
