#pragma once

#include "features/brands/domain/brand_entity.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace palvenor {

class BrandRepository {
public:
    virtual ~BrandRepository() = default;
    // Active brands of the organisation holding every folded word, by folded name (all for none).
    virtual QCoro::Task<QList<BrandEntity>> search(QString orgId, QString query) = 0;
    // An active brand of the organisation has exactly this folded, trimmed name (false for blank).
    virtual QCoro::Task<bool> existsByName(QString orgId, QString name) = 0;
    // On the server, then into the local table. Nothing is written locally when the server refuses.
    virtual QCoro::Task<BrandEntity> createBrand(std::optional<QString> imagePath, QString name) = 0;
};

class SearchBrands {
public:
    explicit SearchBrands(std::shared_ptr<BrandRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<QList<BrandEntity>> operator()(QString orgId, QString query) const {
        return m_repository->search(std::move(orgId), std::move(query));
    }

private:
    std::shared_ptr<BrandRepository> m_repository;
};

class CreateBrand {
public:
    explicit CreateBrand(std::shared_ptr<BrandRepository> r) : m_repository(std::move(r)) {}
    // The name is stored trimmed.
    QCoro::Task<BrandEntity> operator()(std::optional<QString> imagePath, QString name) const {
        return m_repository->createBrand(std::move(imagePath), name.trimmed());
    }

private:
    std::shared_ptr<BrandRepository> m_repository;
};

// (organisation id, name) -> whether an active brand already has that name.
using BrandExists = std::function<QCoro::Task<bool>(QString orgId, QString name)>;

}  // namespace palvenor
