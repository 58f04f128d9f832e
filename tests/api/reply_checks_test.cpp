/*
 * Checks how reportsFailure and requireSuccess judge a reply's success field, and when a false in
 * that field reaches the wire. The fixture describes two message types at run time and builds them
 * in its own descriptor pool, so no generated class is needed for them. The tests turn raw bytes
 * into either type with decode and compare a field that tracks presence with one that does not.
 */
#include "api_fixture.h"

#include "core/grpc/reply_checks.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

namespace palvenor::test {
namespace {

namespace pb = google::protobuf;

// Two reply types as a .proto would declare them:
//   message Guarded { optional bool success = 1; string message = 2; }   (presence)
//   message Plain   { bool success = 1; }                               (no presence)
class ReplyChecksTest : public ::testing::Test {
protected:
    ReplyChecksTest() {
        pb::FileDescriptorProto file;
        file.set_name("reply_checks_test.proto");
        file.set_package("checks");
        file.set_syntax("proto3");
        auto* guarded = file.add_message_type();
        guarded->set_name("Guarded");
        auto* success = guarded->add_field();
        success->set_name("success");
        success->set_number(1);
        success->set_type(pb::FieldDescriptorProto::TYPE_BOOL);
        success->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
        success->set_proto3_optional(true);
        // In proto3 an optional scalar is the single member of a synthetic oneof. Index 0 points
        // to the _success declaration added below, and the pool accepts the field only if flag,
        // index and declaration fit together.
        success->set_oneof_index(0);
        auto* message = guarded->add_field();
        message->set_name("message");
        message->set_number(2);
        message->set_type(pb::FieldDescriptorProto::TYPE_STRING);
        // This label only says that the field is not repeated. Without the proto3_optional flag a
        // scalar gets no presence.
        message->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
        guarded->add_oneof_decl()->set_name("_success");
        auto* plain = file.add_message_type();
        plain->set_name("Plain");
        auto* plainSuccess = plain->add_field();
        plainSuccess->set_name("success");
        plainSuccess->set_number(1);
        plainSuccess->set_type(pb::FieldDescriptorProto::TYPE_BOOL);
        plainSuccess->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
        // BuildFile returns null when the description is invalid. A constructor cannot use ASSERT
        // macros, so the result is kept for the first test to check.
        m_file = m_pool.BuildFile(file);
    }

    // The type is the full name with its package, as in "checks.Guarded". The factory keeps the
    // prototype and New makes a separate message for the caller, who must release it before the
    // fixture's factory and pool go.
    std::unique_ptr<pb::Message> decode(const char* type, const std::string& bytes) {
        std::unique_ptr<pb::Message> m(m_factory.GetPrototype(m_pool.FindMessageTypeByName(type))->New());
        EXPECT_TRUE(m->ParseFromString(bytes));
        return m;
    }

    pb::DescriptorPool m_pool;
    // Declared after the pool it points to, so it is destroyed first.
    pb::DynamicMessageFactory m_factory{&m_pool};
    const pb::FileDescriptor* m_file = nullptr;
};

TEST_F(ReplyChecksTest, OnlyASuccessPresentAndFalseIsAFailure) {
    ASSERT_NE(m_file, nullptr);
    // Wire bytes: field 1 varint 0 / 1; nothing at all.
    const std::string falseOnWire("\x08\x00", 2), trueOnWire("\x08\x01", 2);

    auto saidNo = decode("checks.Guarded", falseOnWire);
    EXPECT_TRUE(api::reportsFailure(*saidNo));
    try {
        api::requireSuccess(*saidNo);
        ADD_FAILURE() << "a reply saying no was taken as success";
    } catch (const api::GrpcError& e) {
        // The reply carries no status code of its own, so the refusal is thrown with 2, gRPC's
        // UNKNOWN.
        EXPECT_EQ(e.code(), 2);
    }
    EXPECT_FALSE(api::reportsFailure(*decode("checks.Guarded", trueOnWire)));
    EXPECT_FALSE(api::reportsFailure(*decode("checks.Guarded", "")));  // absent: nothing said
    EXPECT_NO_THROW(api::requireSuccess(*decode("checks.Guarded", "")));

    // Without presence false and absent look alike, so neither is a failure.
    EXPECT_FALSE(api::reportsFailure(*decode("checks.Plain", falseOnWire)));
    // A reply with no success field at all.
    EXPECT_FALSE(api::reportsFailure(text("x")));
}

TEST_F(ReplyChecksTest, AnOptionalFalseSurvivesTheWireWhileAPlainFalseIsNotWritten) {
    auto guarded = decode("checks.Guarded", "");
    guarded->GetReflection()->SetBool(guarded.get(), guarded->GetDescriptor()->FindFieldByName("success"), false);
    // The length is given because the text holds a zero byte: built from the pointer alone, the
    // string would end after 0x08.
    EXPECT_EQ(guarded->SerializeAsString(), std::string("\x08\x00", 2));
    auto plain = decode("checks.Plain", "");
    plain->GetReflection()->SetBool(plain.get(), plain->GetDescriptor()->FindFieldByName("success"), false);
    EXPECT_EQ(plain->SerializeAsString(), "");
}

}  // namespace
}  // namespace palvenor::test
