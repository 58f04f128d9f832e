// "store.StoreService": the organisation's shops from the seed; created, edited and deleted in memory.

#include "services/services.h"

#include "store.pb.h"

namespace palvenor::devserver {

namespace {

// The listing, create and update replies all build their item here, so a field added to DemoStore
// reaches clients only once it is copied in this function.
void fillItem(store::StoreItem& item, const DemoStore& s) {
    item.set_id(s.id.toStdString());
    item.set_name(s.name.toStdString());
    item.set_address(s.address.toStdString());
    item.set_commune(s.commune.toStdString());
    item.set_city(s.city.toStdString());
    item.set_pricelistid(s.priceListId.toStdString());
}

// Each handler holds the state mutex from its first access to the shops until its reply is built,
// so a call never sees another handler's half-finished edit.
class StoreService : public Service {
public:
    StoreService(ServiceHost& host, MethodRouter& router) : m_host(host) {
        router.bind("/store.StoreService/GetStoresByOrg", this, &StoreService::getStoresByOrg);
        router.bind("/store.StoreService/CreateStore", this, &StoreService::createStore);
        router.bind("/store.StoreService/UpdateStore", this, &StoreService::updateStore);
        router.bind("/store.StoreService/DeleteStore", this, &StoreService::deleteStore);
    }

    // Neither the call context nor the request is read: the reply carries every shop in the state,
    // in stored order.
    store::GetStoresByOrgResponse getStoresByOrg(const CallContext&, const store::GetStoresByOrgRequest&) {
        std::lock_guard lock(m_host.state.mutex);
        store::GetStoresByOrgResponse reply;
        for (const auto& s : m_host.state.stores) fillItem(*reply.add_stores(), s);
        return reply;
    }

    store::StoreResponse createStore(const CallContext&, const store::CreateStoreRequest& request) {
        std::lock_guard lock(m_host.state.mutex);
        DemoStore s;
        s.id = DemoState::newId();
        s.name = str(request.name());
        // Checked before the push_back below, so a refused create leaves the list of shops as it
        // was.
        if (s.name.isEmpty()) throw CallError(3, QStringLiteral("La sucursal necesita un nombre."));
        s.address = str(request.address());
        s.commune = str(request.commune());
        s.city = str(request.city());
        // A new shop sells with the organisation's first price list until someone assigns another.
        const auto lists = m_host.state.priceLists;
        // first() must not be called on an empty array, hence the guard; without any price list
        // the shop keeps the default priceListId.
        if (!lists.isEmpty()) s.priceListId = lists.first().toObject().value(QLatin1String("id")).toString();
        m_host.state.stores.push_back(s);
        store::StoreResponse reply;
        fillItem(*reply.mutable_store(), s);
        return reply;
    }

    store::StoreResponse updateStore(const CallContext&, const store::UpdateStoreRequest& request) {
        std::lock_guard lock(m_host.state.mutex);
        // The pointer leads into the shared state, so the assignments below change the stored shop
        // directly and are valid only while the lock is held.
        DemoStore* s = m_host.state.findStore(str(request.id()));
        if (!s) throw CallError(5, QStringLiteral("La sucursal no existe."));
        // Fields missing from the request keep their stored value. A request with only the city
        // set changes just the city, while an address that is present but empty clears the old
        // one. The name alone may not be emptied, and it is tested before the first write, so a
        // refusal changes nothing.
        if (request.has_name()) {
            if (str(request.name()).isEmpty()) throw CallError(3, QStringLiteral("La sucursal necesita un nombre."));
            s->name = str(request.name());
        }
        if (request.has_address()) s->address = str(request.address());
        if (request.has_commune()) s->commune = str(request.commune());
        if (request.has_city()) s->city = str(request.city());
        store::StoreResponse reply;
        fillItem(*reply.mutable_store(), *s);
        return reply;
    }

    store::DeleteStoreResponse deleteStore(const CallContext&, const store::DeleteStoreRequest& request) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        const QString id = str(request.id());
        if (!state.findStore(id)) throw CallError(5, QStringLiteral("La sucursal no existe."));
        // Only active devices hold a shop back. A shop whose devices are all inactive can be
        // deleted, and those devices keep the storeId of the removed shop.
        for (const auto& d : state.devices) {
            if (d.storeId == id && d.active) {
                throw CallError(9, QStringLiteral("La sucursal tiene terminales registrados."));
            }
        }
        std::erase_if(state.stores, [&](const DemoStore& s) { return s.id == id; });
        store::DeleteStoreResponse reply;
        reply.set_success(true);
        return reply;
    }

private:
    ServiceHost& m_host;
};

}  // namespace

// The class sits in an unnamed namespace, so other source files can create the service only
// through this function.
std::unique_ptr<Service> makeStoreService(ServiceHost& host, MethodRouter& router) {
    return std::make_unique<StoreService>(host, router);
}

}  // namespace palvenor::devserver
