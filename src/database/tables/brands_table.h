#pragma once

#include "database/table.h"

namespace palvenor {

// Product brands of the organisation. Table "brands".
struct Brand {
    QString id{};
    QString orgId{};
    QString name{};
    std::optional<QString> imagePath{};
    QString searchName{};
    bool active = true;
    QDateTime updatedAt{};

    bool operator==(const Brand&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct BrandsCompanion {
    db::Value<QString> id{};
    db::Value<QString> orgId{};
    db::Value<QString> name{};
    db::Value<QString> imagePath{};
    db::Value<QString> searchName{};
    db::Value<bool> active{};
    db::Value<QDateTime> updatedAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const BrandsCompanion&) const = default;
};

using BrandsTable = db::Table<Brand, BrandsCompanion>;
const BrandsTable& brandsTable();

}  // namespace palvenor
