/*
 * Runs the saving and deleting of one product and publishes the progress as a single
 * ProductFormState. Both public calls set Loading first, then await a static coroutine that calls
 * the use case and turns its outcome into Success, Deleted or Failure. Errors end as a Failure
 * with a text to show, so listeners learn the result from the state and not from an exception.
 */
#include "features/catalog/presentation/product_form_notifier.h"

#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/domain/product_exceptions.h"

namespace palvenor {

ProductFormNotifier::ProductFormNotifier(std::shared_ptr<CreateProduct> create, std::shared_ptr<UpdateProduct> update,
                                         std::shared_ptr<DeleteProduct> remove, QObject* parent)
    : StateHolder<ProductFormState>(ProductFormIdle{}, parent),
      m_create(std::move(create)),
      m_update(std::move(update)),
      m_remove(std::move(remove)) {}

QCoro::Task<void> ProductFormNotifier::save(std::optional<QString> id, bool active, ProductFields fields) {
    setState(ProductFormLoading{});
    // The static coroutine holds its own shared_ptr to each use case and only a QPointer to this
    // object, so a request already under way can finish after the notifier is gone. For the same
    // reason no member is used after the co_await.
    auto task = runSave(QPointer<ProductFormNotifier>(this), m_create, m_update, std::move(id), active, std::move(fields));
    co_await task;
}

QCoro::Task<void> ProductFormNotifier::remove(QString productId) {
    setState(ProductFormLoading{});
    auto task = runRemove(QPointer<ProductFormNotifier>(this), m_remove, std::move(productId));
    co_await task;
}

QCoro::Task<void> ProductFormNotifier::runSave(QPointer<ProductFormNotifier> self, std::shared_ptr<CreateProduct> create,
                                               std::shared_ptr<UpdateProduct> update, std::optional<QString> id,
                                               bool active, ProductFields fields) {
    ProductFormState next;
    try {
        if (id) {
            auto call = (*update)(*id, active, std::move(fields));
            co_await call;
        } else {
            auto call = (*create)(std::move(fields));
            co_await call;
        }
        next = ProductFormSuccess{};
    } catch (const ProductException& e) {
        // A ProductException brings its own text for the user; whatever else is thrown gets the
        // general one below.
        next = ProductFormFailure{e.message()};
    } catch (...) {
        next = ProductFormFailure{QStringLiteral("Error inesperado. Intenta de nuevo.")};
    }
    // Null when the notifier was destroyed during the call: the result is then dropped.
    if (self) self->setState(std::move(next));
}

QCoro::Task<void> ProductFormNotifier::runRemove(QPointer<ProductFormNotifier> self,
                                                 std::shared_ptr<DeleteProduct> remove, QString productId) {
    ProductFormState next;
    try {
        auto call = (*remove)(productId);
        co_await call;
        next = ProductFormDeleted{};
    } catch (const ProductException& e) {
        next = ProductFormFailure{e.message()};
    } catch (...) {
        next = ProductFormFailure{QStringLiteral("Error al eliminar el producto.")};
    }
    // Same check as in runSave: the wait may have outlived the notifier.
    if (self) self->setState(std::move(next));
}

ProviderFamily<ProductFormNotifier, QString> productFormNotifierProvider(
    "productFormNotifierProvider", [](Container& c, const QString&) {
        return std::make_shared<ProductFormNotifier>(c.readShared(createProductUseCaseProvider),
                                                     c.readShared(updateProductUseCaseProvider),
                                                     c.readShared(deleteProductUseCaseProvider));
    });

}  // namespace palvenor
