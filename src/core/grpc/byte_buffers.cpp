/*
 * Copies bytes between gRPC buffers and strings, except in takeIntoBuffer, which hands over
 * ownership instead.
 */
#include "core/grpc/byte_buffers.h"

#include <vector>

namespace palvenor::api {

namespace {
template <class Out>
Out collect(const grpc::ByteBuffer& buffer) {
    std::vector<grpc::Slice> slices;
    Out out;
    if (!buffer.Valid() || !buffer.Dump(&slices).ok()) return out;
    // Length() is the total over the slices, so the appends below need not reallocate.
    out.reserve(static_cast<decltype(out.size())>(buffer.Length()));
    for (const auto& slice : slices) {
        out.append(reinterpret_cast<const char*>(slice.begin()), static_cast<decltype(out.size())>(slice.size()));
    }
    return out;
}
}  // namespace

std::string bufferBytes(const grpc::ByteBuffer& buffer) {
    return collect<std::string>(buffer);
}

QByteArray bufferByteArray(const grpc::ByteBuffer& buffer) {
    return collect<QByteArray>(buffer);
}

grpc::ByteBuffer makeBuffer(const char* data, size_t size) {
    grpc::Slice slice(data, size);
    return grpc::ByteBuffer(&slice, 1);
}

grpc::ByteBuffer takeIntoBuffer(std::string&& bytes) {
    // Moved to the heap so the bytes keep a fixed address after this function returns; gRPC runs
    // the deleter when the last reference to the slice goes, so nothing here may delete held.
    auto* held = new std::string(std::move(bytes));
    grpc::Slice slice(
        held->data(), held->size(), [](void* owner) { delete static_cast<std::string*>(owner); }, held);
    return grpc::ByteBuffer(&slice, 1);
}

}  // namespace palvenor::api
