/*
 * Gathers the addresses of the table descriptions into one list, built on the first call and
 * shared by later ones.
 */
#include "database/tables/all_tables.h"

namespace palvenor::db {

const std::vector<const TableDef*>& allTables() {
    // Position matters here, because the header promises creation order, so a new table goes where
    // that order needs it and the count stated there changes too. The vector holds plain pointers
    // and does not own what they point to.
    static const std::vector<const TableDef*> tables = {
        &productsTable(),
        &productPackItemsTable(),
        &promotionsTable(),
        &promotionRulesTable(),
        &promotionTargetsTable(),
        &localSalesTable(),
        &localSalePromotionsTable(),
        &localSaleItemsTable(),
        &localSalePromotionItemsTable(),
        &appStatusTable(),
        &siiFolioLeasesTable(),
        &siiEmisorConfigTable(),
        &siiDteLocalTable(),
        &deviceInfoLocalTable(),
        &parametersTable(),
        &paymentKindsTable(),
        &localPaymentsTable(),
        &servicesTable(),
        &citiesTable(),
        &manualInvoicesLocalTable(),
        &actecoTable(),
        &localShiftsTable(),
        &localCashMovementsTable(),
        &customersTable(),
        &priceListItemsTable(),
        &brandsTable(),
    };
    return tables;
}

}  // namespace palvenor::db
