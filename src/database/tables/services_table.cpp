/*
 * Describes the services table as one shared object that maps each column to a Service field for
 * whole rows and to a companion field for partial changes.
 */
#include "database/tables/services_table.h"

namespace palvenor {

using db::column;

const ServicesTable& servicesTable() {
    // Defaults mirror the Service initialisers, with text quoted for SQL: 'fixed' here is fixed
    // there. unit_price_cents has no default although net_price_cents falls back to 0, so a
    // companion that creates a service should set the unit price itself. The optional category
    // columns and min_duration_hours have none either, which keeps null apart from an empty text
    // or 0.0.
    static const ServicesTable table(
        QStringLiteral("services"), QStringLiteral("Service"), QStringLiteral("ServicesCompanion"),
        {
            column("id", &Service::id, &ServicesCompanion::id),
            column("org_id", &Service::orgId, &ServicesCompanion::orgId),
            column("name", &Service::name, &ServicesCompanion::name),
            column("description", &Service::description, &ServicesCompanion::description),
            column("unit_price_cents", &Service::unitPriceCents, &ServicesCompanion::unitPriceCents),
            column("net_price_cents", &Service::netPriceCents, &ServicesCompanion::netPriceCents).withDefault(QStringLiteral("0")),
            column("tax_rate_pct", &Service::taxRatePct, &ServicesCompanion::taxRatePct).withDefault(QStringLiteral("19.0")),
            column("pricing_mode", &Service::pricingMode, &ServicesCompanion::pricingMode).withDefault(QStringLiteral("'fixed'")),
            column("min_duration_hours", &Service::minDurationHours, &ServicesCompanion::minDurationHours),
            column("category_id", &Service::categoryId, &ServicesCompanion::categoryId),
            column("category_name", &Service::categoryName, &ServicesCompanion::categoryName),
            column("category_path", &Service::categoryPath, &ServicesCompanion::categoryPath),
            column("category_slug", &Service::categorySlug, &ServicesCompanion::categorySlug),
            column("search_name", &Service::searchName, &ServicesCompanion::searchName).withDefault(QStringLiteral("''")),
            column("search_text", &Service::searchText, &ServicesCompanion::searchText).withDefault(QStringLiteral("''")),
            column("active", &Service::active, &ServicesCompanion::active).withDefault(QStringLiteral("1")),
            column("created_at", &Service::createdAt, &ServicesCompanion::createdAt),
            column("updated_at", &Service::updatedAt, &ServicesCompanion::updatedAt),
        },
        {QStringLiteral("id")});
    // Every call returns this same object, so code that holds the reference sees one description
    // throughout the program.
    return table;
}

}  // namespace palvenor
