#pragma once

#include <QByteArray>

#include <grpcpp/support/byte_buffer.h>

#include <string>

namespace palvenor::api {

// The bytes of a gRPC buffer, whatever its slices; empty when the buffer holds nothing readable.
std::string bufferBytes(const grpc::ByteBuffer& buffer);
QByteArray bufferByteArray(const grpc::ByteBuffer& buffer);

// A one-slice gRPC buffer holding a copy of the bytes.
grpc::ByteBuffer makeBuffer(const char* data, size_t size);
inline grpc::ByteBuffer makeBuffer(const std::string& bytes) {
    return makeBuffer(bytes.data(), bytes.size());
}
// The bytes handed over to gRPC as they are, without a copy (a large reply).
grpc::ByteBuffer takeIntoBuffer(std::string&& bytes);
inline grpc::ByteBuffer makeBuffer(const QByteArray& bytes) {
    return makeBuffer(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace palvenor::api
