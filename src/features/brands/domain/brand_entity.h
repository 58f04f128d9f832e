#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace palvenor {

// A maker of products, optionally with a picture in the media storage service.
struct BrandEntity {
    QString id;
    QString orgId;
    QString name;
    std::optional<QString> imagePath;
    bool active = true;  // only active brands are searched and count as duplicates
    std::optional<QDateTime> updatedAt;

    bool operator==(const BrandEntity&) const = default;
};

// What the brand picker completes with: a brand, or none for "Sin marca".
struct BrandPickerResult {
    std::optional<BrandEntity> brand;
};

}  // namespace palvenor
