#pragma once

#include "supplier.pb.h"

#include <QString>

#include <mutex>
#include <vector>

namespace palvenor::devserver {

// The organisation's suppliers, shared by the supplier service and the purchase orders (which
// show their names). Deleted suppliers stay with active = false.
struct SupplierBook {
    std::mutex mutex;
    std::vector<supplier::SupplierItem> suppliers;

    supplier::SupplierItem* find(const std::string& id) {
        for (auto& s : suppliers) {
            if (s.id() == id) return &s;
        }
        return nullptr;
    }
};

// "seed_purchases.json" next to the main seed.
QString purchasingSeedFile();

}  // namespace palvenor::devserver

#include "services/services.h"

namespace palvenor::devserver {
std::unique_ptr<Service> makeSupplierService(ServiceHost& host, MethodRouter& router, std::shared_ptr<SupplierBook> book);
}  // namespace palvenor::devserver
