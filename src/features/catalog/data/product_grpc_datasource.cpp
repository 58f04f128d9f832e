/*
 * Translates between the catalogue's entities and the protobuf messages of the product service.
 * Each call fills a request, awaits the reply through a client made for that call, and turns a
 * gRPC error into a product exception. Replies that list products go through pageOf and those with
 * a single product straight through productFromWire, so a field has the same meaning whichever
 * call delivered it.
 */
#include "features/catalog/data/product_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/product_client.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/reply_checks.h"
#include "features/catalog/data/product_wire.h"
#include "features/catalog/domain/product_exceptions.h"
#include "features/categories/data/category_wire.h"

namespace palvenor {

namespace {

QString unitOr(const std::string& code) {
    // A plain protobuf string that was not sent reads as empty, so the four unit and sale type
    // fields fall back to "unit" here.
    return code.empty() ? QStringLiteral("unit") : QString::fromStdString(code);
}

api::ProductServiceClient productClient(Container& c) {
    return api::ProductServiceClient(c.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(c));
}

ProductPage pageOf(const ::product::ListProductsResponse& reply) {
    ProductPage page;
    page.pageSize = reply.pagesize() < 1 ? 50 : reply.pagesize();
    page.total = reply.total();
    page.products.reserve(reply.products_size());
    for (const auto& item : reply.products()) page.products.append(productFromWire(item));
    return page;
}

// The fields both write requests share (their field numbers differ, the names do not).
template <class Request>
void fill(Request& r, const ProductFields& f) {
    // Sets neither id nor active, which only the update request is given: updateProduct sets those
    // two itself. A field added here must exist under the same name in both requests, or the
    // template does not compile.
    r.set_sku(f.sku.toStdString());
    r.set_name(f.name.toStdString());
    r.set_barcode(wireText(f.barcode));
    r.set_brandid(wireText(f.brandId));
    r.set_categoryid(wireText(f.categoryId));
    r.set_imagepath(wireText(f.imagePath));
    r.set_scaleplu(wireText(f.scalePlu));
    r.set_unitpricecents(f.unitPriceCents);
    r.set_netpricecents(f.netPriceCents);
    r.set_costcents(f.costCents);
    r.set_taxratepct(0.0);
    r.set_saletype(f.saleType.toStdString());
    r.set_priceunit(f.priceUnit.toStdString());
    r.set_stockunit(f.stockUnit.toStdString());
    r.set_saleunit(f.saleUnit.toStdString());
    // No minimum goes out as 0.0, and productFromWire accepts only values above 0, so an absent
    // minimum comes back absent while 0.25 comes back as 0.25.
    r.set_minsaleqty(f.minSaleQty.value_or(0.0));
    r.set_istaxexempt(f.isTaxExempt);
    r.set_ispack(f.isPack);
    r.set_ispinned(f.isPinned);
    for (const PackComponentEntity& c : f.packItems) {
        auto* item = r.add_packitems();
        item->set_productid(c.productId.toStdString());
        item->set_quantity(c.quantity);
    }
}

}  // namespace

ProductEntity productFromWire(const ::product::ProductItem& item) {
    ProductEntity p;
    p.id = QString::fromStdString(item.id());
    p.orgId = QString::fromStdString(item.orgid());
    p.sku = QString::fromStdString(item.sku());
    p.name = QString::fromStdString(item.name());
    p.barcode = optionalText(item.barcode());
    p.brand = optionalText(item.brand());
    p.brandId = optionalText(item.brandid());
    p.unitPriceCents = item.unitpricecents();
    p.netPriceCents = item.netpricecents();
    p.costCents = item.costcents();
    p.taxRatePct = item.taxratepct();
    p.categoryId = optionalText(item.categoryid());
    // Message fields carry presence in protobuf, unlike the plain strings around them. Without
    // this test a product with no category would get one built from an empty message.
    if (item.has_category()) p.category = categoryFromWire(item.category());
    p.active = item.active();
    p.saleType = unitOr(item.saletype());
    p.priceUnit = unitOr(item.priceunit());
    p.stockUnit = unitOr(item.stockunit());
    p.saleUnit = unitOr(item.saleunit());
    p.scalePlu = optionalText(item.scaleplu());
    p.isPinned = item.ispinned();
    if (item.minsaleqty() > 0) p.minSaleQty = item.minsaleqty();
    p.isTaxExempt = item.istaxexempt();
    p.isPack = item.ispack();
    p.packItems.reserve(item.packitems_size());
    for (const auto& c : item.packitems()) {
        p.packItems.append({QString::fromStdString(c.productid()), c.quantity()});
    }
    p.imagePath = optionalText(item.imagepath());
    p.updatedAt = parseWireTime(item.updatedat());
    return p;
}

// The text is taken by value so that the coroutine frame owns it; a reference could dangle once
// the caller goes on while the call is pending. The other calls take their arguments the same way.
QCoro::Task<ProductPage> ProductGrpcDatasource::listProducts(int pageSize, QString search) {
    ::product::ListProductsRequest request;
    request.set_search(search.toStdString());
    request.set_page(1);
    request.set_pagesize(pageSize);
    ::product::ListProductsResponse reply;
    try {
        auto c = productClient(m_container);
        auto call = c.listProducts(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        // This has to leave by throwing. If it returned, the code below would map the untouched
        // reply and present the failure as an empty page of size 50.
        throwProductError(e);
    }
    co_return pageOf(reply);
}

QCoro::Task<ProductPage> ProductGrpcDatasource::listProductsSync(QString lastUpdatedAt) {
    ::product::GetProductsSyncRequest request;
    request.set_lastupdatedat(lastUpdatedAt.toStdString());
    ::product::ListProductsResponse reply;
    try {
        auto c = productClient(m_container);
        // The sync call answers with the same message type as the plain list, which is why pageOf
        // serves both.
        auto call = c.getProductsSync(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwProductError(e);
    }
    co_return pageOf(reply);
}

QCoro::Task<ProductEntity> ProductGrpcDatasource::getProduct(QString id) {
    ::product::GetProductRequest request;
    request.set_id(id.toStdString());
    ::product::ProductResponse reply;
    try {
        auto c = productClient(m_container);
        auto call = c.getProduct(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwProductError(e);
    }
    co_return productFromWire(reply.product());
}

// The request has no id. The entity returned is built from the server's reply and not from the
// fields sent, so callers should go on with the returned one.
QCoro::Task<ProductEntity> ProductGrpcDatasource::createProduct(ProductFields fields) {
    ::product::CreateProductRequest request;
    fill(request, fields);
    ::product::ProductResponse reply;
    try {
        auto c = productClient(m_container);
        auto call = c.createProduct(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwProductError(e);
    }
    co_return productFromWire(reply.product());
}

QCoro::Task<ProductEntity> ProductGrpcDatasource::updateProduct(QString id, bool active, ProductFields fields) {
    ::product::UpdateProductRequest request;
    request.set_id(id.toStdString());
    request.set_active(active);
    fill(request, fields);
    ::product::ProductResponse reply;
    try {
        auto c = productClient(m_container);
        auto call = c.updateProduct(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwProductError(e);
    }
    co_return productFromWire(reply.product());
}

QCoro::Task<void> ProductGrpcDatasource::deleteProduct(QString id) {
    ::product::DeleteProductRequest request;
    request.set_id(id.toStdString());
    try {
        auto c = productClient(m_container);
        auto call = c.deleteProduct(std::move(request));
        // The reply is checked inside the try block, so a GrpcError raised by the check is
        // translated just like one from the call itself.
        const auto reply = co_await call;
        // An answer saying nothing was deleted must not delete the local row.
        api::requireSuccess(reply);
    } catch (const api::GrpcError& e) {
        throwProductError(e);
    }
}

// The datasource keeps a reference to this container and reads the channel from it on each call,
// so it must not outlive the container.
Provider<ProductGrpcDatasource> productGrpcDatasourceProvider(
    "productGrpcDatasourceProvider", [](Container& c) { return std::make_shared<ProductGrpcDatasource>(c); });

}  // namespace palvenor
