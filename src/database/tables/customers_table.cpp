/*
 * Ties the customers table to its row and companion structs through one static description keyed
 * by id. The first call builds it, and later calls return a reference to the same object, so
 * callers can keep that reference.
 */
#include "database/tables/customers_table.h"

namespace palvenor {

using db::column;

const CustomersTable& customersTable() {
    // Each entry names the SQL column and points at the same field in both structs, so a new
    // column means a change in all three places. The defaults are SQL expressions: 'person' keeps
    // its inner quotes to be read as text, not as an identifier. They serve inserts that omit the
    // column, and agree with what a fresh Customer holds.
    static const CustomersTable table(
        QStringLiteral("customers"), QStringLiteral("Customer"), QStringLiteral("CustomersCompanion"),
        {
            column("id", &Customer::id, &CustomersCompanion::id),
            column("org_id", &Customer::orgId, &CustomersCompanion::orgId),
            column("client_type", &Customer::clientType, &CustomersCompanion::clientType).withDefault(QStringLiteral("'person'")),
            column("rut", &Customer::rut, &CustomersCompanion::rut),
            column("name", &Customer::name, &CustomersCompanion::name),
            column("giro", &Customer::giro, &CustomersCompanion::giro),
            column("phone", &Customer::phone, &CustomersCompanion::phone),
            column("email", &Customer::email, &CustomersCompanion::email),
            column("note", &Customer::note, &CustomersCompanion::note),
            column("city_code", &Customer::cityCode, &CustomersCompanion::cityCode),
            column("commune", &Customer::commune, &CustomersCompanion::commune),
            column("street_address", &Customer::streetAddress, &CustomersCompanion::streetAddress),
            column("reference", &Customer::reference, &CustomersCompanion::reference),
            column("facebook", &Customer::facebook, &CustomersCompanion::facebook),
            column("twitter", &Customer::twitter, &CustomersCompanion::twitter),
            column("tags", &Customer::tags, &CustomersCompanion::tags).withDefault(QStringLiteral("''")),
            column("active", &Customer::active, &CustomersCompanion::active).withDefault(QStringLiteral("1")),
            column("updated_at", &Customer::updatedAt, &CustomersCompanion::updatedAt),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor
