/*
 * Runs the category calls against the server and turns wire items into entities. Each of the four
 * server calls fills its request, builds a client, awaits the reply inside a try block and hands a
 * GrpcError to throwCategoryError, which does not return. The reply is declared outside that block
 * where it is still needed afterwards, and the conversion runs only once the call has succeeded.
 * The label lookup is built on the list call and needs no request of its own.
 */
#include "features/categories/data/category_grpc_datasource.h"

#include "core/async/lifetime.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/checked_int.h"
#include "core/grpc/clients/category_client.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/reply_checks.h"
#include "features/categories/data/category_wire.h"
#include "features/categories/domain/category_exceptions.h"

namespace palvenor {

CategoryEntity categoryFromWire(const ::category::CategoryItem& item) {
    CategoryEntity c;
    c.id = QString::fromStdString(item.id());
    // The optional fields go through optionalText, while slug and path are copied even when empty.
    // A caller can therefore test parentId for a root, but must test path for emptiness itself.
    c.parentId = optionalText(item.parentid());
    c.name = QString::fromStdString(item.name());
    c.slug = QString::fromStdString(item.slug());
    c.path = QString::fromStdString(item.path());
    c.description = optionalText(item.description());
    c.sortOrder = item.sortorder();
    c.active = item.active();
    return c;  // orgId is read by nobody
}

namespace {
// The channel is read from the container at each call, not kept. Callers hold the client as a
// local of their coroutine, so it lives until the reply has arrived.
api::CategoryServiceClient categoryClient(Container& c) {
    return api::CategoryServiceClient(c.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(c));
}
}  // namespace

QCoro::Task<QList<CategoryEntity>> CategoryGrpcDatasource::listCategories() {
    ::category::ListCategoriesRequest request;
    request.set_parentid("*");
    ::category::ListCategoriesResponse reply;
    try {
        auto c = categoryClient(m_container);
        auto call = c.listCategories(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwCategoryError(e);
    }
    QList<CategoryEntity> out;
    out.reserve(reply.categories_size());
    for (const auto& item : reply.categories()) out.append(categoryFromWire(item));
    co_return out;
}

QCoro::Task<CategoryEntity> CategoryGrpcDatasource::createCategory(std::optional<QString> parentId, QString name,
                                                                   QString slug, std::optional<QString> description,
                                                                   qint64 sortOrder) {
    ::category::CreateCategoryRequest request;
    request.set_parentid(wireText(parentId));
    request.set_name(name.toStdString());
    request.set_slug(slug.toStdString());
    request.set_description(wireText(description));
    // Checked while the request is being filled, before a client exists: 3000000000 does not fit
    // in 32 bits, so that call ends here.
    request.set_sortorder(api::checkedInt32(sortOrder, "sortOrder"));
    ::category::CategoryResponse reply;
    try {
        auto c = categoryClient(m_container);
        auto call = c.createCategory(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwCategoryError(e);
    }
    co_return categoryFromWire(reply.category());
}

QCoro::Task<CategoryEntity> CategoryGrpcDatasource::updateCategory(QString id, std::optional<QString> parentId,
                                                                   QString name, QString slug,
                                                                   std::optional<QString> description,
                                                                   qint64 sortOrder, bool active) {
    ::category::UpdateCategoryRequest request;
    request.set_id(id.toStdString());
    request.set_parentid(wireText(parentId));
    request.set_name(name.toStdString());
    request.set_slug(slug.toStdString());
    request.set_description(wireText(description));
    request.set_sortorder(api::checkedInt32(sortOrder, "sortOrder"));
    request.set_active(active);
    ::category::CategoryResponse reply;
    try {
        auto c = categoryClient(m_container);
        auto call = c.updateCategory(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwCategoryError(e);
    }
    // The entity comes from the server's reply, not from the arguments, so a path the server
    // recomputed reaches the caller.
    co_return categoryFromWire(reply.category());
}

QCoro::Task<void> CategoryGrpcDatasource::deleteCategory(QString id) {
    ::category::DeleteCategoryRequest request;
    request.set_id(id.toStdString());
    try {
        auto c = categoryClient(m_container);
        auto call = c.deleteCategory(std::move(request));
        const auto reply = co_await call;
        // An answer that says the deletion did not happen is a failure, not a success.
        api::requireSuccess(reply);
    } catch (const api::GrpcError& e) {
        throwCategoryError(e);
    }
}

// Fetches the whole list and scans it for the id, one server call per lookup. The three outcomes
// differ on purpose for the caller: a path when found, nullopt when the list was read without a
// match, and the unchanged id when reading failed.
QCoro::Task<std::optional<QString>> CategoryGrpcDatasource::categoryLabel(QString id) {
    try {
        auto task = listCategories();
        const QList<CategoryEntity> all = co_await task;
        for (const CategoryEntity& c : all)
            if (c.id == id) co_return c.path;
        co_return std::nullopt;
    } catch (...) {
        // Has to come before the fallback: an exception it rethrows must leave the coroutine
        // instead of being replaced by the id.
        rethrowIfOwnerGone();
        co_return id;
    }
}

// The datasource keeps a reference to the container that builds it, so that container must outlive
// it.
Provider<CategoryGrpcDatasource> categoryGrpcDatasourceProvider(
    "categoryGrpcDatasourceProvider", [](Container& c) { return std::make_shared<CategoryGrpcDatasource>(c); });

}  // namespace palvenor
