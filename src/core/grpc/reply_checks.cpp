#include "core/grpc/reply_checks.h"

#include <google/protobuf/descriptor.h>

namespace palvenor::api {

bool reportsFailure(const google::protobuf::Message& reply) {
    const auto* field = reply.GetDescriptor()->FindFieldByName("success");
    if (!field || field->is_repeated() || field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_BOOL) {
        return false;
    }
    if (!field->has_presence()) return false;
    const auto* reflection = reply.GetReflection();
    return reflection->HasField(reply, field) && !reflection->GetBool(reply, field);
}

void requireSuccess(const google::protobuf::Message& reply) {
    if (reportsFailure(reply)) throw GrpcError(2, QStringLiteral("El servidor no completó la operación."));
}

}  // namespace palvenor::api
