// Encoding rules every wire message must follow: explicit presence for scalars, no bytes for
// unset or empty fields, full 64-bit values, tolerant decoding.

#include "commitment.pb.h"
#include "core/grpc/checked_int.h"
#include "parameters.pb.h"
#include "paymentkind.pb.h"
#include "promotion.pb.h"
#include "sale.pb.h"
#include "shift.pb.h"
#include "sync.pb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(ProtoPresence, UnsetFieldsAreNotWritten) {
    // OpenShift never fills the cashier: field 2 must not reach the wire.
    shift::OpenShiftRequest open;
    open.set_deviceid("d");
    EXPECT_EQ(open.SerializeAsString(), bytes({0x0a, 0x01, 'd'}));
    EXPECT_FALSE(open.has_cashierid());

    // Every request type starts empty and writes nothing.
    EXPECT_EQ(sale::CreateSaleRequest().SerializeAsString(), "");
    EXPECT_EQ(shift::CloseShiftRequest().SerializeAsString(), "");
    EXPECT_EQ(paymentkind::ListPaymentKindsRequest().SerializeAsString(), "");
}

TEST(ProtoPresence, DefaultValuesThatWereAssignedAreWritten) {
    // A sale without customer or shift still sends both as empty texts, and a zero discount as 0.
    sale::CreateSaleRequest sale;
    sale.set_customerid("");
    sale.set_shiftlocalid("");
    sale.set_discountcents(0);
    EXPECT_TRUE(sale.has_customerid());
    // Ascending field order: 5 (varint 0), 11 (empty text), 12 (empty text).
    EXPECT_EQ(sale.SerializeAsString(), bytes({0x28, 0x00, 0x5a, 0x00, 0x62, 0x00}));

    paymentkind::ListPaymentKindsRequest kinds;
    kinds.set_onlyenabled(false);
    EXPECT_EQ(kinds.SerializeAsString(), bytes({0x10, 0x00}));

    // Presence survives a round trip: a zero on the wire reads back as set.
    paymentkind::ListPaymentKindsRequest back;
    ASSERT_TRUE(back.ParseFromString(bytes({0x10, 0x00})));
    EXPECT_TRUE(back.has_onlyenabled());
    EXPECT_FALSE(back.onlyenabled());

    // Zero doubles are written as a full fixed64.
    sale::SaleItemInput line;
    line.set_weightqty(0.0);
    EXPECT_EQ(line.SerializeAsString(), bytes({0x31, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ProtoPresence, EmptyRepeatedFieldsAreNotWritten) {
    paymentkind::UpdateOrgPaymentKindsRequest save;
    EXPECT_EQ(save.SerializeAsString(), "");
    save.add_codes("cash");
    save.add_codes("");
    EXPECT_EQ(save.SerializeAsString(), bytes({0x12, 0x04, 'c', 'a', 's', 'h', 0x12, 0x00}));

    syncpb::WatchChangesRequest watch;
    watch.set_deviceid("t1");
    EXPECT_EQ(watch.SerializeAsString(), bytes({0x12, 0x02, 't', '1'}));

    sale::CreateSaleRequest sale;
    sale.set_localid("x");
    const std::string wire = sale.SerializeAsString();
    sale::CreateSaleRequest read;
    ASSERT_TRUE(read.ParseFromString(wire));
    EXPECT_EQ(read.promotions_size(), 0);
    EXPECT_EQ(read.items_size(), 0);
    EXPECT_EQ(read.payments_size(), 0);
}

TEST(ProtoPresence, NegativeInt32KeepsItsValue) {
    commitment::CreateCommitmentRequest req;
    req.set_notifydaysbefore(-1);
    const std::string wire = req.SerializeAsString();
    // Tag, then the 64-bit two's complement in ten bytes.
    EXPECT_EQ(wire, bytes({0x38, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));
    commitment::CreateCommitmentRequest back;
    ASSERT_TRUE(back.ParseFromString(wire));
    EXPECT_EQ(back.notifydaysbefore(), -1);

    req.set_notifydaysbefore(std::numeric_limits<int32_t>::min());
    ASSERT_TRUE(back.ParseFromString(req.SerializeAsString()));
    EXPECT_EQ(back.notifydaysbefore(), std::numeric_limits<int32_t>::min());
}

TEST(ProtoPresence, Int64KeepsEveryBit) {
    const int64_t cases[] = {int64_t{1} << 31, 5'000'000'000LL, -5'000'000'000LL,
                             std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    for (int64_t v : cases) {
        sale::CreateSaleRequest sale;
        sale.set_totalcents(v);
        sale::CreateSaleRequest back;
        ASSERT_TRUE(back.ParseFromString(sale.SerializeAsString()));
        EXPECT_EQ(back.totalcents(), v);

        syncpb::AckTaskRequest ack;
        ack.set_taskid(v);
        syncpb::AckTaskRequest ackBack;
        ASSERT_TRUE(ackBack.ParseFromString(ack.SerializeAsString()));
        EXPECT_EQ(ackBack.taskid(), v);
    }
}

TEST(ProtoPresence, AbsentMessageFieldReadsAsEmptyDefault) {
    shift::ShiftResponse reply;
    ASSERT_TRUE(reply.ParseFromString(""));
    EXPECT_FALSE(reply.has_shift());
    EXPECT_EQ(reply.shift().id(), "");
    EXPECT_FALSE(reply.shift().has_id());
    EXPECT_EQ(reply.shift().openingcashcents(), 0);
    EXPECT_EQ(&reply.shift(), &shift::ShiftItem::default_instance());
    // Reading does not create it.
    EXPECT_EQ(reply.SerializeAsString(), "");
}

TEST(ProtoPresence, UnknownFieldsDoNotFailDecodingAndAreKept) {
    // Declared id = "s1", then unknown field 99 (varint 7) and field 100 (text "zz").
    const std::string wire = bytes({0x0a, 0x02, 's', '1', 0x98, 0x06, 0x07, 0xa2, 0x06, 0x02, 'z', 'z'});
    sale::CreateSaleResponse reply;
    ASSERT_TRUE(reply.ParseFromString(wire));
    EXPECT_EQ(reply.id(), "s1");
    EXPECT_FALSE(reply.has_shiftid());
    // Written back after the declared fields.
    EXPECT_EQ(reply.SerializeAsString(), wire);

    // A later occurrence of a scalar replaces an earlier one.
    ASSERT_TRUE(reply.ParseFromString(bytes({0x0a, 0x01, 'a', 0x0a, 0x01, 'b'})));
    EXPECT_EQ(reply.id(), "b");
}

TEST(ProtoPresence, OneofKeepsOnlyTheLastMember) {
    syncpb::SyncEvent event;
    event.mutable_entitychanged()->set_entity("products");
    event.mutable_entitychanged()->set_version(int64_t{1} << 40);
    EXPECT_EQ(event.event_case(), syncpb::SyncEvent::kEntityChanged);
    event.mutable_task()->set_id(7);
    EXPECT_FALSE(event.has_entitychanged());
    EXPECT_TRUE(event.has_task());

    // On the wire: field 1 then field 2; only the member read last stays.
    syncpb::SyncEvent changed;
    changed.mutable_entitychanged()->set_entity("e");
    syncpb::SyncEvent task;
    task.mutable_task()->set_task("t");
    syncpb::SyncEvent read;
    ASSERT_TRUE(read.ParseFromString(changed.SerializeAsString() + task.SerializeAsString()));
    EXPECT_EQ(read.event_case(), syncpb::SyncEvent::kTask);
    EXPECT_EQ(read.task().task(), "t");

    // An event without members decodes as empty.
    ASSERT_TRUE(read.ParseFromString(""));
    EXPECT_EQ(read.event_case(), syncpb::SyncEvent::EVENT_NOT_SET);

    // A member set to an empty message is still present.
    syncpb::SyncEvent beat;
    beat.mutable_heartbeat();
    EXPECT_EQ(beat.SerializeAsString(), bytes({0x1a, 0x00}));
}

TEST(ProtoPresence, PackedWeekdaysAreWrittenPackedAndReadEitherWay) {
    promotion::PromotionRule rule;
    rule.add_days(1);
    rule.add_days(6);
    rule.add_days(7);
    EXPECT_EQ(rule.SerializeAsString(), bytes({0x12, 0x03, 0x01, 0x06, 0x07}));

    promotion::PromotionRule unpacked;
    ASSERT_TRUE(unpacked.ParseFromString(bytes({0x10, 0x02, 0x10, 0x05})));
    ASSERT_EQ(unpacked.days_size(), 2);
    EXPECT_EQ(unpacked.days(0), 2);
    EXPECT_EQ(unpacked.days(1), 5);
}

TEST(ProtoPresence, SameParametersUseDifferentNumbersInRequestAndReply) {
    parameters::UpdateParametersRequest req;
    req.set_defaultleasesize(50);
    EXPECT_EQ(req.SerializeAsString(), bytes({0x10, 50}));
    parameters::GetParametersResponse reply;
    reply.set_defaultleasesize(50);
    EXPECT_EQ(reply.SerializeAsString(), bytes({0x08, 50}));
}

// The generated int32 setters keep the low 32 bits of a wider value: 2^32 would go out as 0.
// Wider values pass checkedInt32 first, which refuses them before anything is built or sent.
TEST(ProtoPresence, WideValuesAreRefusedBeforeTheyReachAnInt32Field) {
    constexpr qint64 kMin = std::numeric_limits<int32_t>::min();
    constexpr qint64 kMax = std::numeric_limits<int32_t>::max();
    for (const qint64 fits : {kMin, qint64(-1), qint64(0), kMax}) {
        commitment::CreateCommitmentRequest req;
        req.set_notifydaysbefore(palvenor::api::checkedInt32(fits, "notifyDaysBefore"));
        commitment::CreateCommitmentRequest back;
        ASSERT_TRUE(back.ParseFromString(req.SerializeAsString()));
        EXPECT_EQ(back.notifydaysbefore(), fits);
    }
    for (const qint64 wide : {kMax + 1, kMin - 1, qint64(1) << 32, (qint64(1) << 32) + 5, -(qint64(1) << 40)}) {
        try {
            palvenor::api::checkedInt32(wide, "notifyDaysBefore");
            ADD_FAILURE() << wide << " passed";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("notifyDaysBefore"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::to_string(wide)), std::string::npos) << e.what();
        }
    }
}

}  // namespace
