/*
 * Calls the brand service over gRPC and turns its replies into BrandEntity values. Both calls take
 * the same path: fill the request, build a client from the container, await the reply, and convert
 * it with brandFromWire(). A GrpcError leaves as one of the brand exceptions, while other
 * exceptions pass through unchanged.
 */
#include "features/brands/data/brand_grpc_datasource.h"

#include "brand.pb.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/brand_client.h"
#include "core/grpc/grpc_providers.h"
#include "features/brands/domain/brand_exceptions.h"

namespace palvenor {

BrandEntity brandFromWire(const ::brand::BrandItem& item) {
    BrandEntity b;
    b.id = QString::fromStdString(item.id());
    b.orgId = QString::fromStdString(item.orgid());
    b.name = QString::fromStdString(item.name());
    b.imagePath = optionalText(item.imagepath());
    b.active = item.active();
    b.updatedAt = parseWireTime(item.updatedat());
    return b;
}

namespace {
// Reads the channel and creates the key interceptor anew for every call, so no client is kept
// between calls.
api::BrandServiceClient brandClient(Container& c) {
    return api::BrandServiceClient(c.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(c));
}
}  // namespace

QCoro::Task<BrandEntity> BrandGrpcDatasource::createBrand(std::optional<QString> imagePath, QString name) {
    ::brand::CreateBrandRequest request;
    request.set_name(name.toStdString());
    request.set_imagepath(wireText(imagePath));
    ::brand::BrandResponse reply;
    try {
        // The client and the call are named locals, so they live in the coroutine frame until the
        // reply has arrived.
        auto c = brandClient(m_container);
        auto call = c.createBrand(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        // throwBrandError() does not return, so the code after the try block runs only with a
        // received reply.
        throwBrandError(e);
    }
    co_return brandFromWire(reply.brand());
}

QCoro::Task<QList<BrandEntity>> BrandGrpcDatasource::getBrandsSync(QString lastUpdatedAt) {
    ::brand::GetBrandsSyncRequest request;
    request.set_lastupdatedat(lastUpdatedAt.toStdString());
    ::brand::ListBrandsResponse reply;
    try {
        auto c = brandClient(m_container);
        auto call = c.getBrandsSync(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwBrandError(e);
    }
    QList<BrandEntity> out;
    out.reserve(reply.brands_size());
    // Appending in reply order keeps the order in which the server listed the brands.
    for (const auto& item : reply.brands()) out.append(brandFromWire(item));
    co_return out;
}

Provider<BrandGrpcDatasource> brandGrpcDatasourceProvider(
    "brandGrpcDatasourceProvider", [](Container& c) { return std::make_shared<BrandGrpcDatasource>(c); });

}  // namespace palvenor
