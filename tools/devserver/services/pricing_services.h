#pragma once

#include "services/services.h"

#include <QJsonObject>
#include <QString>

#include <memory>
#include <vector>

namespace palvenor::devserver {

// "seed_pricing.json" next to the seed file: the organisation's promotions and price lists (and
// the category ids the promotions name).
QString pricingSeedFile();
QJsonObject readPricingSeed(const QString& path);

// "promotion.PromotionService" and "pricelist.PriceListService" over one in-memory copy of the
// pricing seed. A price list's shops are the shops whose price list it is.
std::vector<std::unique_ptr<Service>> makePricingServices(ServiceHost& host, MethodRouter& router);

}  // namespace palvenor::devserver
