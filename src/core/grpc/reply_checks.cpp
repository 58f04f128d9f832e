/*
 * Looks up the outcome flags by name through protobuf reflection, so one check serves replies of
 * different types.
 */
#include "core/grpc/reply_checks.h"

#include <google/protobuf/descriptor.h>

namespace palvenor::api {

bool reportsFailure(const google::protobuf::Message& reply) {
    const auto* descriptor = reply.GetDescriptor();
    const auto* reflection = reply.GetReflection();
    for (const char* name : {"success", "ok"}) {
        const auto* field = descriptor->FindFieldByName(name);
        // The type is checked before GetBool, which is a fatal error on a non-bool or repeated
        // field.
        if (!field || field->is_repeated() || field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_BOOL ||
            !field->has_presence()) {
            continue;
        }
        // A true "success" does not end the search: "ok" can still report failure.
        if (reflection->HasField(reply, field) && !reflection->GetBool(reply, field)) return true;
    }
    return false;
}

void requireSuccess(const google::protobuf::Message& reply) {
    if (reportsFailure(reply)) throw GrpcError(2, QStringLiteral("El servidor no completó la operación."));
}

}  // namespace palvenor::api
