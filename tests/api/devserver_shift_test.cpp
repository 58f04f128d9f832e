// The development server's shift service, through the program's typed client over TLS: what it
// keeps, what a retry of the same record gets, and the statuses the terminal's upload relies on.

#include "devserver_fixture.h"

#include "core/grpc/app_config.h"
#include "core/grpc/clients/all_clients.h"
#include "dev_server.h"

#include <QFile>

#include <functional>

namespace palvenor::test {
namespace {

using devserver::DevServer;
using devserver::DevServerOptions;

constexpr const char* kShiftApiKey = "devserver-shift-key";
constexpr const char* kShiftStore = "0f9ee7de-8df8-4ba8-90f1-47414ca21aea";

class DevServerShiftTest : public DevServerFixture {
protected:
    // The test framework builds a new fixture for each test, so each one registers its own
    // terminal. A constructor cannot use the ASSERT macros, so the tests check the device id
    // themselves before anything else.
    DevServerShiftTest() : DevServerFixture(kShiftApiKey) {
        device::RegisterDeviceRequest registration;
        registration.set_storeid(kShiftStore);
        registration.set_name("Caja 1");
        registration.set_certfingerprint("fp-shift-test");
        registration.set_os("linux");
        deviceId = run(api::DeviceServiceClient(*channel, interceptor()).registerDevice(registration)).id();
    }

    api::ShiftServiceClient shifts() { return api::ShiftServiceClient(*channel, interceptor()); }

    // Everything but the local id and the terminal is fixed, so two calls with the same arguments
    // build the same record. That is what makes the second call a retry and not a new opening.
    shift::OpenShiftRequest opening(const std::string& localId, const std::string& onDevice) {
        shift::OpenShiftRequest r;
        r.set_deviceid(onDevice);
        r.set_openingcashcents(10'000);
        r.set_notes("fondo");
        r.set_localid(localId);
        r.set_openedat("2026-03-05T14:07:00.000Z");
        return r;
    }
    // The default amount is the plain case. The refusal test passes 0 for a movement without
    // amount and 7'000 for a changed one under a known id.
    shift::RegisterCashMovementRequest movement(const std::string& localId, const std::string& shiftLocalId,
                                                qint64 amount = 5'000) {
        shift::RegisterCashMovementRequest r;
        r.set_localid(localId);
        r.set_shiftlocalid(shiftLocalId);
        r.set_kind("in");
        r.set_amountcents(amount);
        r.set_reason("deposit");
        r.set_createdat("2026-03-05T15:00:00.000Z");
        return r;
    }
    // The expected 15'000 is the opening 10'000 plus one movement in of 5'000. The difference is
    // counted minus expected, so a count of 14'000 gives -1'000.
    shift::CloseShiftRequest closing(const std::string& localId, qint64 counted) {
        shift::CloseShiftRequest r;
        r.set_closingcashcents(counted);
        r.set_localid(localId);
        r.set_closedat("2026-03-05T20:00:00.000Z");
        r.set_expectedcashcents(15'000);
        r.set_differencecents(counted - 15'000);
        return r;
    }

    std::string deviceId;
};

}  // namespace

TEST_F(DevServerShiftTest, KeepsShiftsByLocalIdAndAnswersRetriesOfTheSameRecord) {
    ASSERT_FALSE(deviceId.empty());
    const shift::ShiftResponse opened = run(shifts().openShift(opening("s-1", deviceId)));
    EXPECT_FALSE(opened.shift().id().empty());
    EXPECT_EQ(opened.shift().localid(), "s-1");
    EXPECT_EQ(opened.shift().storeid(), kShiftStore);
    EXPECT_EQ(opened.shift().openingcashcents(), 10'000);
    EXPECT_EQ(opened.shift().status(), "open");
    // The same opening again (a lost reply) is the same shift.
    EXPECT_EQ(run(shifts().openShift(opening("s-1", deviceId))).shift().id(), opened.shift().id());

    const shift::CashMovementResponse moved = run(shifts().registerCashMovement(movement("m-1", "s-1")));
    EXPECT_EQ(moved.movement().localid(), "m-1");
    // The movement names its shift by the terminal's local id, not by the id the server gave at
    // the opening.
    EXPECT_EQ(moved.movement().shiftid(), "s-1");
    EXPECT_EQ(run(shifts().registerCashMovement(movement("m-1", "s-1"))).movement().id(), moved.movement().id());

    const shift::ShiftResponse closed = run(shifts().closeShift(closing("s-1", 14'000)));
    EXPECT_EQ(closed.shift().status(), "closed");
    EXPECT_EQ(closed.shift().closingcashcents(), 14'000);
    EXPECT_EQ(closed.shift().differencecents(), -1'000);
    // Closing keeps the id given at the opening, and the same close sent again gets that shift
    // back instead of an error.
    EXPECT_EQ(run(shifts().closeShift(closing("s-1", 14'000))).shift().id(), opened.shift().id());
}

TEST_F(DevServerShiftTest, RefusesWithTheStatusesTheTerminalMaps) {
    ASSERT_FALSE(deviceId.empty());
    run(shifts().openShift(opening("s-1", deviceId)));
    // The calls run in the loop below, in this order and against the same server, so the order
    // matters. The shift s-1 stays open until the sixth case closes it, and the movement cases
    // before that need it open.
    struct Case {
        const char* what;
        std::function<int()> call;
        // These are gRPC codes: 3 invalid argument, 5 not found, 6 already exists, 7 permission
        // denied and 9 failed precondition.
        int status;
    } cases[] = {
        {"a second open shift on the terminal", [&] { return devServerStatusOf(shifts().openShift(opening("s-2", deviceId))); }, 6},
        {"a movement of an unknown shift", [&] { return devServerStatusOf(shifts().registerCashMovement(movement("m-9", "nope"))); }, 9},
        {"another movement under a known id",
         [&] {
             // The first call stores m-1 with 5'000. Only then is the second, with the same id and
             // 7'000, a conflict and not a new movement.
             run(shifts().registerCashMovement(movement("m-1", "s-1")));
             return devServerStatusOf(shifts().registerCashMovement(movement("m-1", "s-1", 7'000)));
         },
         6},
        {"a movement without amount", [&] { return devServerStatusOf(shifts().registerCashMovement(movement("m-2", "s-1", 0))); }, 3},
        {"the close of an unknown shift", [&] { return devServerStatusOf(shifts().closeShift(closing("nope", 1))); }, 5},
        {"another count for a closed shift",
         [&] {
             // This close with a difference of 0 is accepted, and the later count of 16'000
             // contradicts it. It also leaves the terminal without an open shift, which the last
             // check relies on.
             run(shifts().closeShift(closing("s-1", 15'000)));
             return devServerStatusOf(shifts().closeShift(closing("s-1", 16'000)));
         },
         6},
        {"an opening from an unregistered terminal", [&] { return devServerStatusOf(shifts().openShift(opening("s-3", "ghost"))); }, 7},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.status) << c.what;
    // Once the first shift is closed the terminal may open the next one.
    EXPECT_EQ(devServerStatusOf(shifts().openShift(opening("s-2", deviceId))), 0);
}

}  // namespace palvenor::test
