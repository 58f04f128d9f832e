#pragma once

// Every table of the local database, and the list of them in creation order.
#include "database/tables/products_table.h"
#include "database/tables/product_pack_items_table.h"
#include "database/tables/promotions_table.h"
#include "database/tables/promotion_rules_table.h"
#include "database/tables/promotion_targets_table.h"
#include "database/tables/local_sales_table.h"
#include "database/tables/local_sale_promotions_table.h"
#include "database/tables/local_sale_items_table.h"
#include "database/tables/local_sale_promotion_items_table.h"
#include "database/tables/app_status_table.h"
#include "database/tables/sii_folio_leases_table.h"
#include "database/tables/sii_emisor_config_table.h"
#include "database/tables/sii_dte_local_table.h"
#include "database/tables/device_info_local_table.h"
#include "database/tables/parameters_table.h"
#include "database/tables/payment_kinds_table.h"
#include "database/tables/local_payments_table.h"
#include "database/tables/services_table.h"
#include "database/tables/cities_table.h"
#include "database/tables/manual_invoices_local_table.h"
#include "database/tables/acteco_table.h"
#include "database/tables/local_shifts_table.h"
#include "database/tables/local_cash_movements_table.h"
#include "database/tables/customers_table.h"
#include "database/tables/price_list_items_table.h"
#include "database/tables/brands_table.h"

#include <vector>

namespace palvenor::db {

// The 26 tables in creation order (also the order of the passes that treat every table alike).
const std::vector<const TableDef*>& allTables();

}  // namespace palvenor::db
