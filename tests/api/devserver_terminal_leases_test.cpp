// The development server's terminal folio leases: registered terminals with what they leased,
// then the showcase terminals the terminals page shows after `make run`.

#include "core/grpc/clients/all_clients.h"
#include "devserver_fixture.h"
#include "device.pb.h"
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

    sii::ListTerminalLeasesResponse list(const std::string& environment) {
        sii::ListTerminalLeasesRequest request;
        request.set_environment(environment);
        return run(sii().listTerminalLeases(request));
    }
};

TEST_F(DevServerTerminalLeasesTest, RegisteredTerminalsComeFirstWithTheirBlocksThenTheShowcase) {
    const auto shops = run(api::StoreServiceClient(*channel, interceptor()).getStoresByOrg({}));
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
    EXPECT_EQ(mine.blocks(0).leaseend(), leased.leasestart() + 24);
    EXPECT_EQ(mine.blocks(0).consumedcount(), 0);
    EXPECT_EQ(mine.blocks(0).nextfolio(), leased.leasestart());

    // The showcase: both shops, codes 33, 39 and 61, an exhausted block, and a deactivated
    // terminal that still holds unused folios.
    std::set<std::string> storeIds;
    std::set<int> codes;
    int exhausted = 0;
    std::map<std::string, int> strandedByName;
    for (int i = 1; i < production.terminals_size(); ++i) {
        const auto& t = production.terminals(i);
        storeIds.insert(t.storeid());
        int free = 0;
        for (const auto& b : t.blocks()) {
            codes.insert(b.dtecode());
            const int size = b.leaseend() - b.leasestart() + 1;
            if (b.consumedcount() >= size) ++exhausted;
            EXPECT_EQ(b.nextfolio(), b.leasestart() + b.consumedcount());
            free += size - b.consumedcount();
        }
        if (!t.active()) strandedByName[t.name()] = free;
    }
    EXPECT_EQ(storeIds.size(), 2u);
    EXPECT_EQ(codes, (std::set<int>{33, 39, 61}));
    EXPECT_GE(exhausted, 1);
    ASSERT_EQ(strandedByName.size(), 1u);
    EXPECT_GT(strandedByName.begin()->second, 0);

    // Another environment lists the registered terminal only, without this lease.
    const auto certification = list("certification");
    ASSERT_EQ(certification.terminals_size(), 1);
    EXPECT_EQ(certification.terminals(0).blocks_size(), 0);
}

}  // namespace devserver_terminal_leases_test
