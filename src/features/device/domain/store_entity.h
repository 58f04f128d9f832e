#pragma once

#include <QString>

namespace palvenor {

// A shop of the organisation. The shop list of the device feature leaves commune and city empty.
struct StoreEntity {
    QString id;
    QString name;
    QString address;
    QString commune;
    QString city;
    QString priceListId;  // "" when the shop has no price list

    StoreEntity copyWith(QString newAddress, QString newCity, QString newCommune, QString newName) const {
        return {id, std::move(newName), std::move(newAddress), std::move(newCommune), std::move(newCity), priceListId};
    }

    bool operator==(const StoreEntity&) const = default;
};

}  // namespace palvenor
