/*
 * Fallback reads for repositories that do not override them, each derived from listProducts or
 * getProduct.
 */
#include "features/catalog/domain/product_repository.h"

namespace palvenor {

QCoro::Task<QList<ProductEntity>> ProductRepository::listProductsPage(QString orgId, int page, int pageSize,
                                                                      QString search) {
    auto call = listProducts(std::move(orgId), page, pageSize, std::move(search));
    ProductPage answer = co_await call;
    co_return std::move(answer.products);
}

QCoro::Task<QList<ProductEntity>> ProductRepository::productsByIds(QStringList ids) {
    QList<ProductEntity> out;
    // One read at a time, in the order of the ids; a repeated id is read and returned again.
    for (const QString& id : ids) {
        auto call = getProduct(id);
        out.append(co_await call);
    }
    co_return out;
}

QCoro::Task<int> ProductRepository::countProducts(QString orgId, QString search) {
    // One row is the smallest page that still brings the total, since size 0 would fetch every
    // match.
    auto call = listProducts(std::move(orgId), 1, 1, std::move(search));
    const ProductPage answer = co_await call;
    co_return answer.total;
}

}  // namespace palvenor
