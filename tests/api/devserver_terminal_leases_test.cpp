// The development server's terminal folio leases: registered terminals with what they leased,
// then the showcase terminals the terminals page shows after `make run`.

#include "core/grpc/clients/all_clients.h"
#include "devserver_fixture.h"
#include "device.pb.h"
#include "invoice.pb.h"
#include "sii.pb.h"
#include "store.pb.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace devserver_terminal_leases_test {

using namespace palvenor;
using namespace palvenor::test;

class DevServerTerminalLeasesTest : public DevServerFixture {
protected:
    DevServerTerminalLeasesTest() : DevServerFixture("terminal-leases-key") {}

    api::SiiServiceClient sii() { return api::SiiServiceClient(*channel, interceptor()); }

    // Leases are listed for one environment at a time, so the test asks once for each and compares
    // the two lists.
    sii::ListTerminalLeasesResponse list(const std::string& environment) {
        sii::ListTerminalLeasesRequest request;
        request.set_environment(environment);
        return run(sii().listTerminalLeases(request));
    }
};

TEST_F(DevServerTerminalLeasesTest, RegisteredTerminalsComeFirstWithTheirBlocksThenTheShowcase) {
    const auto shops = run(api::StoreServiceClient(*channel, interceptor()).getStoresByOrg({}));
    // The terminal is registered in the second shop, so two are needed. Its row must then show
    // that shop, which a server that just used the first one would fail.
    ASSERT_GE(shops.stores_size(), 2);
    device::RegisterDeviceRequest reg;
    reg.set_storeid(shops.stores(1).id());
    reg.set_name("Caja Mesón");
    reg.set_certfingerprint("11:22:33");
    reg.set_os("linux");
    const auto device = run(api::DeviceServiceClient(*channel, interceptor()).registerDevice(reg));

    sii::LeaseFoliosRequest lease;
    lease.set_deviceid(device.id());
    lease.set_dtecode(39);
    lease.set_wantcount(25);
    lease.set_environment("production");
    const auto leased = run(sii().leaseFolios(lease));

    const auto production = list("production");
    ASSERT_GE(production.terminals_size(), 4);
    const auto& mine = production.terminals(0);
    EXPECT_EQ(mine.name(), "Caja Mesón");
    EXPECT_EQ(mine.storeid(), shops.stores(1).id());
    EXPECT_EQ(mine.storename(), shops.stores(1).name());
    EXPECT_TRUE(mine.active());
    EXPECT_FALSE(mine.createdat().empty());
    ASSERT_EQ(mine.blocks_size(), 1);
    EXPECT_EQ(mine.blocks(0).dtecode(), 39);
    EXPECT_EQ(mine.blocks(0).leasestart(), leased.leasestart());
    // Both ends belong to the block, so 25 folios end 24 after the start: a block that starts at 1
    // ends at 25.
    EXPECT_EQ(mine.blocks(0).leaseend(), leased.leasestart() + 24);
    EXPECT_EQ(mine.blocks(0).consumedcount(), 0);
    // Nothing is consumed yet, so the next folio is the first of the block.
    EXPECT_EQ(mine.blocks(0).nextfolio(), leased.leasestart());

    // The showcase: both shops, codes 33, 39 and 61, an exhausted block, and a deactivated
    // terminal that still holds unused folios.
    std::set<std::string> storeIds;
    std::set<int> codes;
    int exhausted = 0;
    std::map<std::string, int> strandedByName;
    // Row 0 is the terminal registered above, checked on its own, so the count starts at 1 to look
    // at the showcase terminals alone.
    for (int i = 1; i < production.terminals_size(); ++i) {
        const auto& t = production.terminals(i);
        storeIds.insert(t.storeid());
        int free = 0;
        for (const auto& b : t.blocks()) {
            codes.insert(b.dtecode());
            // Both ends count, hence the 1: folios 1 to 25 are 25, not 24.
            const int size = b.leaseend() - b.leasestart() + 1;
            if (b.consumedcount() >= size) ++exhausted;
            // This holds for an exhausted block too, where the next folio is one past the end: 25
            // used from 1 to 25 gives 26.
            EXPECT_EQ(b.nextfolio(), b.leasestart() + b.consumedcount());
            free += size - b.consumedcount();
        }
        // Only deactivated terminals are kept, with the unused folios summed over all their
        // blocks.
        if (!t.active()) strandedByName[t.name()] = free;
    }
    EXPECT_EQ(storeIds.size(), 2u);
    EXPECT_EQ(codes, (std::set<int>{33, 39, 61}));
    EXPECT_GE(exhausted, 1);
    // Stops the test before the first entry of a map that might be empty is read.
    ASSERT_EQ(strandedByName.size(), 1u);
    EXPECT_GT(strandedByName.begin()->second, 0);

    // Another environment lists the registered terminal only, without this lease.
    const auto certification = list("certification");
    // The terminal appears in every environment once registered, but its block was leased for
    // production and stays out of this list.
    ASSERT_EQ(certification.terminals_size(), 1);
    EXPECT_EQ(certification.terminals(0).blocks_size(), 0);
}

// Each folio numbers one document. A report or upload of the same document again (a terminal that
// did not hear the answer) is taken as before; another document on a folio already used is a
// duplicate in a consumption report and refused with 6 as an upload, and is not taken.
TEST_F(DevServerTerminalLeasesTest, AFolioAgainForTheSameDocumentIsAcceptedForAnotherItIsADuplicate) {
    const auto shops = run(api::StoreServiceClient(*channel, interceptor()).getStoresByOrg({}));
    ASSERT_GE(shops.stores_size(), 1);
    device::RegisterDeviceRequest reg;
    reg.set_storeid(shops.stores(0).id());
    reg.set_name("Caja Folios");
    reg.set_certfingerprint("folios-once");
    reg.set_os("linux");
    const std::string device = run(api::DeviceServiceClient(*channel, interceptor()).registerDevice(reg)).id();
    // The two halves of the test use separate codes: 39 for the consumption reports and 33 for the
    // uploads. Both use folio 1, which is a different number in each series.
    for (const int code : {39, 33}) {
        sii::LeaseFoliosRequest lease;
        lease.set_deviceid(device);
        lease.set_dtecode(code);
        lease.set_wantcount(10);
        lease.set_environment("production");
        run(sii().leaseFolios(lease));
    }

    // Terminal, code and folio stay fixed, so only the sale and its internal code tell one
    // document from another. Each request holds one item, so the accepted and duplicate counts are
    // 0 or 1.
    auto report = [&](const std::string& sale, qint64 internalCode) {
        sii::ReportFolioConsumptionRequest request;
        auto* item = request.add_items();
        item->set_deviceid(device);
        item->set_dtecode(39);
        item->set_folio(1);
        item->set_salelocalid(sale);
        item->set_status("issued");
        item->set_internalcode(internalCode);
        return run(sii().reportFolioConsumption(request));
    };
    const auto first = report("venta-1", 1111222233334444);
    EXPECT_EQ(first.accepted(), 1);
    EXPECT_EQ(first.duplicate(), 0);
    const auto again = report("venta-1", 1111222233334444);
    EXPECT_EQ(again.accepted(), 1);
    EXPECT_EQ(again.duplicate(), 0);
    const auto other = report("venta-2", 5555666677778888);
    EXPECT_EQ(other.accepted(), 0);
    EXPECT_EQ(other.duplicate(), 1);
    // The server keeps all three reports, the repeated and the refused one included, in the order
    // they came. Index 2 is therefore the report for venta-2.
    ASSERT_EQ(server->reportedFolios().size(), 3u);
    EXPECT_TRUE(server->reportedFolios()[0].accepted);
    EXPECT_FALSE(server->reportedFolios()[2].accepted);

    // The client is declared outside the lambda, so it is still alive when run takes what
    // createInvoice returned.
    api::InvoiceServiceClient invoices(*channel, interceptor());
    auto upload = [&](qint64 internalCode) {
        invoice::CreateInvoiceRequest request;
        request.set_deviceid(device);
        request.set_dtecode(33);
        request.set_folio(1);
        request.set_dtexml("<DTE/>");
        request.set_internalcode(internalCode);
        return invoices.createInvoice(request);
    };
    const auto created = run(upload(2222333344445555));
    EXPECT_TRUE(created.created());
    // The same internal code on the same folio is a retry: nothing new is created and the answer
    // carries the first invoice's id.
    const auto repeated = run(upload(2222333344445555));
    EXPECT_FALSE(repeated.created());
    EXPECT_EQ(repeated.invoiceid(), created.invoiceid());
    // A refused call makes run throw, so getting past it means the upload was taken. ADD_FAILURE
    // turns that into a failed test, which an empty path here would hide.
    try {
        run(upload(9999888877776666));
        ADD_FAILURE() << "another document on a used folio was taken";
    } catch (const api::GrpcError& e) {
        EXPECT_EQ(e.code(), 6);
        // The text is compared in full, with the folio and the document code filled in, so
        // rewording the server's message breaks this check.
        EXPECT_EQ(e.message(), QStringLiteral("El folio 1 del DTE 33 ya se usó en otro documento."));
    }
}

}  // namespace devserver_terminal_leases_test
