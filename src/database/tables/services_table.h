/*
 * Defines a service as a complete row and as a companion for partial writes, then joins the two in
 * the table type that servicesTable() returns. A default-built row already holds the values the
 * table would fill in for columns with a default.
 */
#pragma once

#include "database/table.h"

namespace palvenor {

// The organisation's services. Table "services".
struct Service {
    QString id{};
    QString orgId{};
    QString name{};
    std::optional<QString> description{};
    qint64 unitPriceCents = 0;
    qint64 netPriceCents = 0;
    // A percentage, so 19.0 and not 0.19; the same number stands as SQL text in the table
    // description.
    double taxRatePct = 19.0;
    QString pricingMode = QStringLiteral("fixed");
    // Empty optional means no minimum is stored, which differs from a stored 0.0.
    std::optional<double> minDurationHours{};
    std::optional<QString> categoryId{};
    std::optional<QString> categoryName{};
    std::optional<QString> categoryPath{};
    std::optional<QString> categorySlug{};
    QString searchName{};
    QString searchText{};
    bool active = true;
    QDateTime createdAt{};
    QDateTime updatedAt{};

    bool operator==(const Service&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct ServicesCompanion {
    db::Value<QString> id{};
    db::Value<QString> orgId{};
    db::Value<QString> name{};
    db::Value<QString> description{};
    db::Value<qint64> unitPriceCents{};
    db::Value<qint64> netPriceCents{};
    db::Value<double> taxRatePct{};
    db::Value<QString> pricingMode{};
    // No std::optional is needed here, since db::Value itself can hold null as well as absent.
    db::Value<double> minDurationHours{};
    db::Value<QString> categoryId{};
    db::Value<QString> categoryName{};
    db::Value<QString> categoryPath{};
    db::Value<QString> categorySlug{};
    db::Value<QString> searchName{};
    db::Value<QString> searchText{};
    db::Value<bool> active{};
    db::Value<QDateTime> createdAt{};
    db::Value<QDateTime> updatedAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const ServicesCompanion&) const = default;
};

using ServicesTable = db::Table<Service, ServicesCompanion>;
const ServicesTable& servicesTable();

}  // namespace palvenor
