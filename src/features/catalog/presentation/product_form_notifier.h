#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/catalog/domain/product_entity.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace palvenor {

class CreateProduct;
class UpdateProduct;
class DeleteProduct;

struct ProductFormIdle {};
struct ProductFormLoading {};
struct ProductFormSuccess {};
struct ProductFormDeleted {};
struct ProductFormFailure {
    QString message;
};
using ProductFormState =
    std::variant<ProductFormIdle, ProductFormLoading, ProductFormSuccess, ProductFormDeleted, ProductFormFailure>;

// Saves or deletes one product through the use cases (server first, then the local tables).
class ProductFormNotifier : public StateHolder<ProductFormState> {
public:
    ProductFormNotifier(std::shared_ptr<CreateProduct> create, std::shared_ptr<UpdateProduct> update,
                        std::shared_ptr<DeleteProduct> remove, QObject* parent = nullptr);

    // Without id a create (active is not sent), with id an update of every field.
    QCoro::Task<void> save(std::optional<QString> id, bool active, ProductFields fields);
    QCoro::Task<void> remove(QString productId);
    void reset() { setState(ProductFormIdle{}); }

    bool isLoading() const { return std::holds_alternative<ProductFormLoading>(state()); }

private:
    static QCoro::Task<void> runSave(QPointer<ProductFormNotifier> self, std::shared_ptr<CreateProduct> create,
                                     std::shared_ptr<UpdateProduct> update, std::optional<QString> id, bool active,
                                     ProductFields fields);
    static QCoro::Task<void> runRemove(QPointer<ProductFormNotifier> self, std::shared_ptr<DeleteProduct> remove,
                                       QString productId);

    std::shared_ptr<CreateProduct> m_create;
    std::shared_ptr<UpdateProduct> m_update;
    std::shared_ptr<DeleteProduct> m_remove;
};

// One state holder per product being edited ("" for a new one), shared by the detail page and its
// "Datos" tab, dropped with the last page holding it.
extern ProviderFamily<ProductFormNotifier, QString> productFormNotifierProvider;

}  // namespace palvenor
