// The development server's purchase orders and suppliers over TLS: the seed, the order's life and
// what a reception changes in stock, catalogue and price list; and the supplier invoices it
// publishes for the payables.

#include "devserver_fixture.h"

#include "core/grpc/clients/all_clients.h"
#include "dev_server.h"
#include "services/services.h"

#include <QSet>

namespace devserver_purchase_test {

using namespace palvenor;
using namespace palvenor::test;

// Handed to DevServerFixture by the test class below. The in-process test at the end builds its
// own state and has no use for it.
constexpr const char* kPurchaseKey = "devserver-purchase-key";
// These ids have to match the seed, because the tests address its rows directly. Receptions send
// kBodega and kSala as location ids, while the stock they move is read back under the location
// codes BOD and SAL.
const std::string kProvidencia = "0f9ee7de-8df8-4ba8-90f1-47414ca21aea";
const std::string kNunoa = "eafc5a04-066f-487f-8c6d-422aa6cdc727";
const std::string kBodega = "5b1d0c1e-0001-4a10-9a00-000000000001";
const std::string kSala = "5b1d0c1e-0001-4a10-9a00-000000000002";
const std::string kProvidenciaList = "2a3da60d-3d12-4b74-89b9-083ee1a96f46";
const std::string kLeche = "2fddc90a-1b0f-4d2d-ab95-773910e54e8f";    // LAC-001, on the shop's list
const std::string kArroz = "f294e911-f989-41b1-81e4-9f350fd09a3d";    // ABA-001
const std::string kTomate = "6ef7ef30-29cb-5de4-829f-288d841367ec";   // FYV-001, sold by weight
const std::string kColun = "7c1f0a10-0001-4c00-8000-000000000001";
// Seeded orders named after the status the tests expect to find them in. kPendingOrder is
// cancelled and then deleted by one of the tests.
const std::string kPartialOrder = "8d2e0b20-0001-4d00-8000-000000000003";
const std::string kReceivedOrder = "8d2e0b20-0001-4d00-8000-000000000004";
const std::string kPendingOrder = "8d2e0b20-0001-4d00-8000-000000000002";

// Gives the tests clients over the fixture's channel, plus small readers that fetch current server
// state. Nothing is cached here, so a value read before a call can be compared with the same read
// after it.
class DevServerPurchaseTest : public DevServerFixture {
protected:
    DevServerPurchaseTest() : DevServerFixture(kPurchaseKey) {}

    api::PurchaseServiceClient purchases() { return api::PurchaseServiceClient(*channel, interceptor()); }
    api::SupplierServiceClient suppliers() { return api::SupplierServiceClient(*channel, interceptor()); }

    // For orders that must exist: run() throws api::GrpcError on a failed call, which would end
    // the test. Refusals are checked with devServerStatusOf instead.
    purchase::PurchaseDetail detail(const std::string& id) {
        purchase::GetPurchaseRequest r;
        r.set_id(id);
        return run(purchases().getPurchase(r)).purchase();
    }

    // Stock of one product at one location of one shop. Zero means either that the shop never
    // stocked the product or that the location is not among its rows, so callers compare before
    // and after instead of expecting absolute figures.
    int stockAt(const std::string& productId, const std::string& storeId, const std::string& locationCode) {
        stock::GetStockByProductRequest r;
        r.set_productid(productId);
        r.set_storeid(storeId);
        stock::StockItemResponse reply;
        try {
            reply = run(api::StockServiceClient(*channel, interceptor()).getStockByProduct(r));
        } catch (const api::GrpcError& e) {
            // 5 is gRPC's NOT_FOUND, the one failure that counts as zero stock. Any other code
            // marks the test as failed, though it carries on with 0.
            EXPECT_EQ(e.code(), 5);  // never stocked here
            return 0;
        }
        for (const auto& l : reply.item().locationstocks()) {
            if (l.locationcode() == locationCode) return l.stock();
        }
        return 0;
    }

    product::ProductItem productOf(const std::string& id) {
        product::GetProductRequest r;
        r.set_id(id);
        return run(api::ProductServiceClient(*channel, interceptor()).getProduct(r)).product();
    }

    // The first active entry for the product. Inactive entries are skipped, so a product that has
    // only those gives nullopt, and callers must check before dereferencing.
    std::optional<pricelist::PriceListEntry> listEntry(const std::string& listId, const std::string& productId) {
        pricelist::GetPriceListRequest r;
        r.set_id(listId);
        const auto reply = run(api::PriceListServiceClient(*channel, interceptor()).getPriceList(r));
        for (const auto& e : reply.pricelist().entries()) {
            if (e.productid() == productId && e.active()) return e;
        }
        return std::nullopt;
    }

    // Both quantities are in the line's own unit: with "g", 2500 means two and a half kilos, and
    // an empty unit means a line counted in pieces. Cost, location and prices stay unset for the
    // caller to add.
    static purchase::PurchaseLineItemInput input(const std::string& productId, double ordered, double received = 0,
                                                 const std::string& unit = "") {
        purchase::PurchaseLineItemInput i;
        i.set_productid(productId);
        i.set_qtyordered(ordered);
        i.set_qtyreceived(received);
        i.set_weightunit(unit);
        return i;
    }

    // The whole order sent back as a reception (or an edit) with these lines.
    purchase::UpdatePurchaseRequest updateOf(const purchase::PurchaseDetail& d, const std::string& status) {
        // Copies header and lines as they were read, so a test changes only the fields it is
        // about. The received quantity is a running total, not what arrives this time. Location,
        // list price and suggested price are not filled in, so a reception has to set a location
        // itself.
        purchase::UpdatePurchaseRequest u;
        const auto& s = d.summary();
        u.set_id(s.id());
        u.set_storeid(s.storeid());
        u.set_supplierid(s.supplierid());
        u.set_status(status);
        u.set_orderedat(s.orderedat());
        u.set_expectedat(s.expectedat());
        u.set_notes(s.notes());
        u.set_reference(s.reference());
        u.set_invoiceduedate(s.invoiceduedate());
        u.set_invoiceamountcents(s.invoiceamountcents());
        u.set_invoicepaidat(s.invoicepaidat());
        for (const auto& l : d.items()) {
            auto* i = u.add_items();
            *i = input(l.productid(), l.qtyordered(), l.qtyreceived(), l.weightunit());
            // Set after the assignment above, which replaces the whole line and would wipe a cost
            // set earlier.
            i->set_costcents(l.costcents());
        }
        return u;
    }
};

TEST_F(DevServerPurchaseTest, TheSeedCoversSuppliersAndEveryStatusOnBothShops) {
    supplier::ListSuppliersRequest all;
    all.set_page(1);
    // Well above the eight suppliers expected, so one page holds them all and the counts below
    // cover the full list.
    all.set_pagesize(200);
    const auto listed = run(suppliers().listSuppliers(all));
    EXPECT_EQ(listed.total(), 8);
    int inactive = 0, withoutRut = 0, withoutEmail = 0;
    for (const auto& s : listed.suppliers()) {
        inactive += s.active() ? 0 : 1;
        withoutRut += s.taxid().empty() ? 1 : 0;
        // The seed is edited by hand; the server refuses what it would hold otherwise.
        if (!s.taxid().empty()) { EXPECT_TRUE(devserver::validRut(QString::fromStdString(s.taxid()))) << s.taxid(); }
        withoutEmail += s.email().empty() ? 1 : 0;
    }
    EXPECT_EQ(inactive, 1);
    EXPECT_GE(withoutRut, 1);
    EXPECT_GE(withoutEmail, 1);

    for (const std::string& store : {kProvidencia, kNunoa}) {
        SCOPED_TRACE(store);
        purchase::ListPurchasesRequest r;
        r.set_storeid(store);
        r.set_page(1);
        r.set_pagesize(50);
        const auto orders = run(purchases().listPurchases(r));
        QSet<QString> statuses;
        bool weighed = false, unit = false;
        for (const auto& p : orders.purchases()) {
            EXPECT_EQ(p.storeid(), store);
            statuses.insert(QString::fromStdString(p.status()));
            EXPECT_FALSE(p.suppliername().empty());
            EXPECT_FALSE(p.orderedat().empty());
            // The listing is read for header fields only; the lines come from a separate call for
            // each order.
            const auto lines = detail(p.id());
            // The conditional picks which of the two flags to set. They gather over all of the
            // shop's orders, so a single order need not mix weighed and counted lines.
            for (const auto& l : lines.items()) (l.weightunit().empty() ? unit : weighed) = true;
        }
        // Compared as whole sets, so an unexpected status fails the test just as a missing one
        // does.
        EXPECT_EQ(statuses, (QSet<QString>{"draft", "pending", "partial", "received", "cancelled"}));
        EXPECT_TRUE(weighed && unit);
    }
    const auto partial = detail(kPartialOrder).summary();
    EXPECT_EQ(partial.status(), "partial");
    EXPECT_FALSE(partial.invoiceduedate().empty());

    purchase::ListPurchasesRequest search;
    search.set_search("valle central");  // by supplier name, any shop
    search.set_pagesize(50);
    const auto found = run(purchases().listPurchases(search));
    ASSERT_EQ(found.total(), 1);
    EXPECT_EQ(found.purchases(0).id(), kPartialOrder);
    // Cleared so that the status is the only filter left. No shop is set either, and since the
    // loop above found a cancelled order in each shop, a total of 2 means one apiece.
    search.clear_search();
    search.set_status("cancelled");
    EXPECT_EQ(run(purchases().listPurchases(search)).total(), 2);
}

// Follows one order from creation through two receptions to its closing, checking after each step
// what moved in stock, cost and prices.
TEST_F(DevServerPurchaseTest, AnOrderReceivedInTwoStepsMovesStockCostsAndPrices) {
    purchase::CreatePurchaseRequest create;
    create.set_storeid(kProvidencia);
    create.set_supplierid(kColun);
    create.set_orderedat("2026-03-02T13:00:00.000Z");
    *create.add_items() = input(kLeche, 10);
    *create.add_items() = input(kArroz, 6);
    *create.add_items() = input(kTomate, 2500, 0, "g");
    const auto created = run(purchases().createPurchase(create)).purchase();
    EXPECT_EQ(created.summary().status(), "pending");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(created.summary().purchasenumber().rfind("OC-", 0), 0u);
    EXPECT_EQ(created.summary().itemcount(), 3);
    ASSERT_EQ(created.items_size(), 3);
    // Lines come back in the order they were sent. The reception below relies on that: 0 is milk,
    // 1 is rice and 2 is tomatoes.
    EXPECT_EQ(created.items(2).productsku(), "FYV-001");

    // Starting figures are read rather than assumed, so the checks hold whatever stock and price
    // the seed gives.
    const int lecheBefore = stockAt(kLeche, kProvidencia, "BOD");
    const int tomateBefore = stockAt(kTomate, kProvidencia, "BOD");
    const qint64 arrozPriceBefore = productOf(kArroz).unitpricecents();

    // First reception: part of the milk with a new cost and a list price, all the rice with a new
    // catalogue price, a kilo of tomatoes; an invoice with a due date.
    auto first = updateOf(created, "received");
    first.set_reference("F-555");
    first.set_invoiceduedate("2026-04-15");
    first.set_invoiceamountcents(4200000);
    for (auto& i : *first.mutable_items()) i.set_locationid(kBodega);
    first.mutable_items(0)->set_qtyreceived(4);
    first.mutable_items(0)->set_costcents(81000);
    first.mutable_items(0)->set_listpricecents(129000);
    first.mutable_items(1)->set_qtyreceived(6);
    first.mutable_items(1)->set_suggestedpricecents(arrozPriceBefore + 10000);
    first.mutable_items(2)->set_qtyreceived(1000);
    const auto afterFirst = run(purchases().updatePurchase(first)).purchase();
    // "received" was asked for, but milk stands at 4 of 10 and tomatoes at 1000 of 2500, so the
    // server settles on "partial".
    EXPECT_EQ(afterFirst.summary().status(), "partial");
    EXPECT_EQ(afterFirst.summary().reference(), "F-555");
    EXPECT_EQ(afterFirst.summary().invoiceduedate(), "2026-04-15");
    EXPECT_EQ(afterFirst.summary().invoiceamountcents(), 4200000);
    EXPECT_EQ(stockAt(kLeche, kProvidencia, "BOD"), lecheBefore + 4);
    // Stock of a product sold by weight moves in grams, like its order line.
    EXPECT_EQ(stockAt(kTomate, kProvidencia, "BOD"), tomateBefore + 1000);
    EXPECT_EQ(productOf(kLeche).costcents(), 81000);
    EXPECT_EQ(productOf(kArroz).unitpricecents(), arrozPriceBefore + 10000);
    const auto entry = listEntry(kProvidenciaList, kLeche);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->unitpricecents(), 129000);  // the shop's list includes tax

    // The payables mark it paid; the second reception sends the paid date back as read.
    purchase::MarkInvoicePaidRequest paid;
    paid.set_id(created.summary().id());
    paid.set_paidat("2026-04-10");
    EXPECT_EQ(run(purchases().markInvoicePaid(paid)).purchase().summary().invoicepaidat(), "2026-04-10");

    const int lecheSala = stockAt(kLeche, kProvidencia, "SAL");
    const int tomateSala = stockAt(kTomate, kProvidencia, "SAL");
    // Read afresh, because the earlier copy has neither the quantities already received nor the
    // invoice and its paid date, and sending it would put the old values back in the request.
    auto second = updateOf(detail(created.summary().id()), "received");
    for (auto& i : *second.mutable_items()) {
        i.set_locationid(kSala);
        // The total now equals what was ordered, and only the difference enters stock: 10 - 4 = 6
        // of milk and 2500 - 1000 = 1500 grams of tomatoes. It goes to this reception's location,
        // leaving the first one's stock as it was.
        i.set_qtyreceived(i.qtyordered());
    }
    const auto done = run(purchases().updatePurchase(second)).purchase();
    EXPECT_EQ(done.summary().status(), "received");
    EXPECT_EQ(done.summary().invoicepaidat(), "2026-04-10");
    EXPECT_EQ(stockAt(kLeche, kProvidencia, "SAL"), lecheSala + 6);
    EXPECT_EQ(stockAt(kLeche, kProvidencia, "BOD"), lecheBefore + 4);
    EXPECT_EQ(stockAt(kTomate, kProvidencia, "SAL"), tomateSala + 1500);

    // Closed now: no more edits, no deletion.
    EXPECT_EQ(devServerStatusOf(purchases().updatePurchase(updateOf(done, "pending"))), 9);
    purchase::DeletePurchaseRequest del;
    del.set_id(created.summary().id());
    EXPECT_EQ(devServerStatusOf(purchases().deletePurchase(del)), 9);
}

// Each refused call must leave stock and status untouched, which is checked once after the three
// bad receptions.
TEST_F(DevServerPurchaseTest, ReceptionsAndEditsAreCheckedBeforeAnythingMoves) {
    const auto pending = detail(kPendingOrder);
    const int before = stockAt(pending.items(0).productid(), kProvidencia, "BOD");

    auto noLocation = updateOf(pending, "received");
    noLocation.mutable_items(0)->set_qtyreceived(1);
    // 3 is INVALID_ARGUMENT. One unit arrives on the first line, and without a location there is
    // nowhere to put it.
    EXPECT_EQ(devServerStatusOf(purchases().updatePurchase(noLocation)), 3);

    // Keeps the unit received on the first line, so the location id is the only thing left to
    // refuse.
    auto elsewhere = noLocation;
    for (auto& i : *elsewhere.mutable_items()) i.set_locationid("5b1d0c1e-ffff-4a10-9a00-000000000009");
    EXPECT_EQ(devServerStatusOf(purchases().updatePurchase(elsewhere)), 3);

    // The location is valid this time, but the quantities are those already recorded, so the
    // reception brings nothing in and is refused.
    auto unchanged = updateOf(pending, "received");
    for (auto& i : *unchanged.mutable_items()) i.set_locationid(kBodega);
    EXPECT_EQ(devServerStatusOf(purchases().updatePurchase(unchanged)), 3);
    EXPECT_EQ(stockAt(pending.items(0).productid(), kProvidencia, "BOD"), before);
    EXPECT_EQ(detail(kPendingOrder).summary().status(), "pending");

    // An edit of a partial order keeps what arrived, whatever quantities it sends.
    auto edit = updateOf(detail(kPartialOrder), "partial");
    for (auto& i : *edit.mutable_items()) i.set_qtyreceived(0);
    const auto edited = run(purchases().updatePurchase(edit)).purchase();
    EXPECT_EQ(edited.summary().status(), "partial");
    EXPECT_EQ(edited.items(0).qtyreceived(), 5000);  // as seeded

    purchase::GetPurchaseRequest missing;
    missing.set_id("no-such-order");
    EXPECT_EQ(devServerStatusOf(purchases().getPurchase(missing)), 5);
    EXPECT_EQ(devServerStatusOf(purchases().updatePurchase(updateOf(detail(kReceivedOrder), "received"))), 9);

    // Cancelling keeps the order; a pending one can be deleted.
    const auto cancelled = run(purchases().updatePurchase(updateOf(pending, "cancelled"))).purchase();
    EXPECT_EQ(cancelled.summary().status(), "cancelled");
    purchase::DeletePurchaseRequest del;
    // By now the order is cancelled, so this shows that a cancelled order can be deleted too.
    // Afterwards it is gone altogether, and reading it gives NOT_FOUND.
    del.set_id(kPendingOrder);
    EXPECT_TRUE(run(purchases().deletePurchase(del)).success());
    missing.set_id(kPendingOrder);
    EXPECT_EQ(devServerStatusOf(purchases().getPurchase(missing)), 5);
}

TEST_F(DevServerPurchaseTest, SuppliersAreCreatedSearchedEditedAndSwitchedOff) {
    supplier::CreateSupplierRequest create;
    create.set_name("  Lácteos del Sur  ");
    create.set_email("ventas@lacteosdelsur.cl");
    // A RUT is checked as a customer's is: a wrong check digit or no digits at all are refused.
    for (const char* wrong : {"79.111.222-3", "abc"}) {
        create.set_taxid(wrong);
        // Compares code and message together, so rewording the server's text breaks this check.
        EXPECT_EQ(devServerFailureOf(suppliers().createSupplier(create)), std::make_pair(3, QStringLiteral("RUT inválido.")))
            << wrong;
    }
    // The check digit follows the modulo 11 rule: the digits of 79111222, weighted from the right
    // by 2 to 7 and then 2 and 3 again, add up to 75; 75 mod 11 is 9, and 11 - 9 gives 2.
    create.set_taxid("79.111.222-2");
    const auto made = run(suppliers().createSupplier(create)).supplier();
    // The spaces around the name were trimmed before it was stored.
    EXPECT_EQ(made.name(), "Lácteos del Sur");
    EXPECT_TRUE(made.active());

    supplier::ListSuppliersRequest search;
    search.set_pagesize(50);
    // One text for each searchable field: the name in another case, the RUT without its dots, and
    // a piece of the email that the accented, spaced name does not contain.
    for (const std::string text : {"lácteos", "79111222", "lacteosdelsur"}) {
        search.set_search(text);
        const auto found = run(suppliers().listSuppliers(search));
        ASSERT_EQ(found.total(), 1) << text;
        EXPECT_EQ(found.suppliers(0).id(), made.id());
    }

    create.set_name("Otro");
    create.set_taxid("79111222-2");  // the same RUT written otherwise
    // 6 is ALREADY_EXISTS. RUTs are compared without regard to dots, so the new name does not make
    // this a different supplier.
    EXPECT_EQ(devServerStatusOf(suppliers().createSupplier(create)), 6);
    create.set_name("   ");
    // Emptied so that the duplicate RUT cannot be the cause of the refusal; what remains wrong is
    // a name that is blank once trimmed.
    create.set_taxid("");
    EXPECT_EQ(devServerStatusOf(suppliers().createSupplier(create)), 3);

    supplier::UpdateSupplierRequest update;
    update.set_id(made.id());
    update.set_name("Lácteos del Sur SpA");
    update.set_active(true);
    const auto changed = run(suppliers().updateSupplier(update)).supplier();
    EXPECT_EQ(changed.name(), "Lácteos del Sur SpA");
    EXPECT_TRUE(changed.taxid().empty());  // not sent: cleared

    supplier::DeleteSupplierRequest del;
    del.set_id(made.id());
    // Deleting only switches the supplier off: the search below still finds it, now inactive. An
    // unknown id, by contrast, gives NOT_FOUND.
    EXPECT_TRUE(run(suppliers().deleteSupplier(del)).success());
    search.set_search("lácteos");
    const auto after = run(suppliers().listSuppliers(search));
    ASSERT_EQ(after.total(), 1);
    EXPECT_FALSE(after.suppliers(0).active());
    del.set_id("nobody");
    EXPECT_EQ(devServerStatusOf(suppliers().deleteSupplier(del)), 5);
}

// The hook the payables read, on services made in-process over the same seed.
TEST(DevServerSupplierInvoices, OrdersWithADueDateArePublishedWithTheirPaidState) {
    devserver::DemoState state = devserver::DemoState::fromSeedFile(devserver::defaultSeedFile());
    devserver::ServiceHost host{state, [](const QString&) {}};
    devserver::MethodRouter router;
    // Registers the methods on the router and is expected to fill in the host's hooks, hence the
    // two assertions that follow. The result is kept in a local so the services last until the end
    // of the test.
    auto services = devserver::makeCatalogServices(host, router);
    ASSERT_TRUE(host.supplierInvoices);
    ASSERT_TRUE(host.receiveStock);
    auto invoices = host.supplierInvoices();
    const auto partial = std::find_if(invoices.begin(), invoices.end(),
                                      [](const auto& v) { return v.purchaseId.toStdString() == kPartialOrder; });
    ASSERT_NE(partial, invoices.end());
    EXPECT_EQ(partial->reference, QStringLiteral("F-45821"));
    EXPECT_EQ(partial->amountCents, std::optional<qint64>(18500000));
    // Expected relative to today, so the seed's due date has to move with the day the test runs.
    EXPECT_EQ(partial->dueDate, QDate::currentDate().addDays(12));
    EXPECT_FALSE(partial->paidAt.isValid());
    EXPECT_FALSE(partial->supplierName.isEmpty());
    // An order without a due date must not appear in the list at all.
    for (const auto& v : invoices) EXPECT_TRUE(v.dueDate.isValid());

    purchase::MarkInvoicePaidRequest paid;
    paid.set_id(kPartialOrder);
    paid.set_paidat("2026-05-06");
    // Calls the handler directly with serialized bytes, with no channel or TLS involved. The path
    // must be written exactly as gRPC names it: package, service, then method.
    router.find("/purchase.PurchaseService/MarkInvoicePaid")->handler(devserver::CallContext{}, paid.SerializeAsString());
    invoices = host.supplierInvoices();
    // Searched again because the list was just replaced, which leaves the earlier iterator
    // dangling.
    const auto now = std::find_if(invoices.begin(), invoices.end(),
                                  [](const auto& v) { return v.purchaseId.toStdString() == kPartialOrder; });
    ASSERT_NE(now, invoices.end());
    EXPECT_EQ(now->paidAt.date(), QDate(2026, 5, 6));
    // An empty date takes the paid mark off again, and the order stays published as unpaid.
    paid.set_paidat("");
    router.find("/purchase.PurchaseService/MarkInvoicePaid")->handler(devserver::CallContext{}, paid.SerializeAsString());
    invoices = host.supplierInvoices();
    EXPECT_FALSE(std::find_if(invoices.begin(), invoices.end(), [](const auto& v) {
                     return v.purchaseId.toStdString() == kPartialOrder;
                 })->paidAt.isValid());
}

}  // namespace devserver_purchase_test
