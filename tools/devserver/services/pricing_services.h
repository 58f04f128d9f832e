#pragma once

#include "services/services.h"

#include <QJsonObject>
#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace palvenor::devserver {

// "seed_pricing.json" next to the seed file: the organisation's promotions and price lists (and
// the category ids the promotions name).
QString pricingSeedFile();
QJsonObject readPricingSeed(const QString& path);

// A category and every category under it, the category first and then level by level in the
// given order: the ids a category target matches, since a category includes its subcategories.
// Each id comes once, so a cycle in the parents ends the walk; an unknown id gives itself alone.
std::vector<std::string> categorySubtree(const std::vector<std::pair<std::string, std::string>>& parents,
                                         const std::string& categoryId);

// "promotion.PromotionService" and "pricelist.PriceListService" over one in-memory copy of the
// pricing seed. A price list's shops are the shops whose price list it is. Every promotion answered
// carries the match ids of its targets as the catalogue is at that moment.
std::vector<std::unique_ptr<Service>> makePricingServices(ServiceHost& host, MethodRouter& router);

}  // namespace palvenor::devserver
