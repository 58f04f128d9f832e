#pragma once

#include "features/categories/domain/category_entity.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace palvenor {

// Something sold that is not stock: a repair, an installation, an hour of work.
struct ServiceEntity {
    QString id;
    QString orgId;
    QString name;
    std::optional<QString> description;
    qint64 unitPriceCents = 0;  // gross; for an hourly service the price of one hour
    double taxRatePct = 0.0;
    std::optional<QString> categoryId;
    std::optional<CategoryEntity> category;
    bool active = true;
    QString pricingMode = QStringLiteral("fixed");  // "fixed" or "hourly"
    std::optional<double> minDurationHours;         // only when above 0
    qint64 netPriceCents = 0;
    std::optional<QDateTime> updatedAt;

    bool isHourly() const { return pricingMode == QLatin1String("hourly"); }
    QString formattedPrice() const;

    bool operator==(const ServiceEntity&) const = default;
};

// The values a create or an update sends (besides id and active).
struct ServiceFields {
    QString name;
    std::optional<QString> description;
    qint64 unitPriceCents = 0;
    qint64 netPriceCents = 0;
    std::optional<QString> categoryId;
    QString pricingMode = QStringLiteral("fixed");
    std::optional<double> minDurationHours;
};

struct ServicePage {
    int pageSize = 0;
    QList<ServiceEntity> services;
    int total = 0;
};

}  // namespace palvenor
