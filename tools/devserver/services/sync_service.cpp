// "/sync.SyncService/*": the change stream and device tasks. Every open stream hears each change
// that a successful call made (its entity with a new version) and the tasks queued for its device;
// a task stays queued until the device acknowledges it.

#include "services.h"

#include "sync.pb.h"


#include <map>
#include <mutex>
#include <vector>

namespace palvenor::devserver {

namespace {

// What each successful write changed among the entities a terminal keeps, in the names its pulls
// answer to. Writes of things no terminal keeps (suppliers, stock, shifts, users, ...) announce
// nothing; a category rename renews the copies products and services carry; a received purchase
// may change costs, prices and the shop's list; a shop's list follows its store record.
const std::map<std::string, std::vector<std::string>>& changedEntitiesMap() {
    // Built on the first call and then shared for the life of the process, so the references
    // handed out below stay valid. The keys must equal the router's full method paths letter for
    // letter: a write whose path is not found here announces nothing. One call may name several
    // entities, as UpdatePurchase does with products and price_lists, and each then gets its own
    // version and event.
    static const std::map<std::string, std::vector<std::string>> map = {
        {"/brand.BrandService/CreateBrand", {"brands"}},
        {"/category.CategoryService/UpdateCategory", {"products", "services"}},
        {"/product.ProductService/CreateProduct", {"products"}},
        {"/product.ProductService/UpdateProduct", {"products"}},
        {"/product.ProductService/DeleteProduct", {"products"}},
        {"/servicecatalog.ServiceCatalogService/CreateService", {"services"}},
        {"/servicecatalog.ServiceCatalogService/UpdateService", {"services"}},
        {"/servicecatalog.ServiceCatalogService/DeleteService", {"services"}},
        {"/customer.CustomerService/CreateCustomer", {"customers"}},
        {"/customer.CustomerService/UpdateCustomer", {"customers"}},
        {"/customer.CustomerService/DeleteCustomer", {"customers"}},
        {"/organization.OrganizationService/UpdateOrganization", {"org_config"}},
        {"/organization.OrganizationService/UpdateOrgSettings", {"org_config"}},
        {"/promotion.PromotionService/CreatePromotion", {"promotions"}},
        {"/promotion.PromotionService/UpdatePromotion", {"promotions"}},
        {"/pricelist.PriceListService/CreatePriceList", {"price_lists"}},
        {"/pricelist.PriceListService/UpdatePriceList", {"price_lists"}},
        {"/pricelist.PriceListService/SetPriceListItems", {"price_lists"}},
        {"/pricelist.PriceListService/DeletePriceList", {"price_lists"}},
        {"/store.StoreService/CreateStore", {"price_lists"}},
        {"/store.StoreService/UpdateStore", {"price_lists"}},
        {"/store.StoreService/DeleteStore", {"price_lists"}},
        {"/device.DeviceService/UpdateDeviceStore", {"price_lists"}},
        {"/purchase.PurchaseService/CreatePurchase", {"products", "price_lists"}},
        {"/purchase.PurchaseService/UpdatePurchase", {"products", "price_lists"}},
        {"/sii.SiiService/CreateCert", {"sii_cert"}},
        {"/sii.SiiService/DeleteCert", {"sii_cert"}},
    };
    return map;
}

// Keeps a version counter per entity, the queue of unacknowledged tasks and the list of open
// streams, all under m_mutex. Writes reach it through the hooks it sets on the host, and terminals
// through the two bound methods. The mutex is not recursive and is held while sinks are written
// to, so a sink's write must not lead back into this class on the same thread.
class SyncService : public Service {
public:
    // The hooks and routes keep a bare pointer to this object, so it has to live for as long as
    // the host or the router may call them.
    SyncService(ServiceHost& host, MethodRouter& router) : m_host(host) {
        router.bindStream("/sync.SyncService/WatchChanges", this, &SyncService::watch);
        router.bind("/sync.SyncService/AckTask", this, &SyncService::ack);
        // A path outside the table yields an empty list, so this costs one lookup for reads and
        // for unannounced writes.
        host.afterCall = [this](const std::string& path) {
            for (const std::string& entity : announcedEntities(path)) announce(entity);
        };
        host.announceEntity = [this](const std::string& entity) { announce(entity); };
        host.queueDeviceTask = [this](const QString& deviceId, const QString& task, const QString& payload) {
            queueTask(deviceId.toStdString(), task.toStdString(), payload.toStdString());
        };
    }

    // Catch-up and subscription happen under one lock. If the stream were added in a second step,
    // a change or task arriving in between would be missed; if it were added before the catch-up
    // without the lock, it could hear the same one twice.
    void watch(const CallContext&, const syncpb::WatchChangesRequest& r, std::shared_ptr<StreamSink> sink) {
        std::lock_guard lock(m_mutex);
        // What the terminal has not applied yet is announced at once.
        for (const auto& [entity, version] : m_versions) {
            // With products at version 3 here, a terminal that reports 2, or does not list
            // products at all, is sent version 3 at once; one that reports 3 is sent nothing. Only
            // the latest version goes out, not each step between.
            bool known = false;
            for (const auto& v : r.knownversions()) {
                if (v.entity() == entity && v.version() >= version) known = true;
            }
            if (!known) sink->write(changeEvent(entity, version));
        }
        // Tasks are replayed on each new stream and stay in the list, so a device that reconnects
        // before acknowledging receives the same task id again and must be ready for the repeat.
        for (const auto& task : m_tasks) {
            if (task.deviceId == r.deviceid()) sink->write(taskEvent(task));
        }
        // The sink is moved away here, so this has to stay the last use of it.
        m_subscribers.push_back({r.deviceid(), std::move(sink)});
    }

    // The device id must match as well as the task id, so one device cannot clear another's task.
    // An unknown or already acknowledged id removes nothing and is still answered with ok, which
    // makes a repeated acknowledgement harmless.
    syncpb::AckTaskResponse ack(const CallContext&, const syncpb::AckTaskRequest& r) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_tasks, [&](const Task& t) { return t.id == r.taskid() && t.deviceId == r.deviceid(); });
        syncpb::AckTaskResponse reply;
        reply.set_ok(true);
        return reply;
    }

private:
    struct Task {
        qint64 id;
        std::string deviceId;
        std::string name;
        std::string payload;
    };
    struct Subscriber {
        std::string deviceId;
        std::shared_ptr<StreamSink> sink;
    };

    static std::string changeEvent(const std::string& entity, qint64 version) {
        syncpb::SyncEvent event;
        event.mutable_entitychanged()->set_entity(entity);
        event.mutable_entitychanged()->set_version(version);
        return event.SerializeAsString();
    }
    static std::string taskEvent(const Task& task) {
        syncpb::SyncEvent event;
        event.mutable_task()->set_id(task.id);
        event.mutable_task()->set_task(task.name);
        event.mutable_task()->set_payload(task.payload);
        return event.SerializeAsString();
    }

    // The first announcement of an entity creates its counter at 0 and raises it to 1. Raising and
    // sending under one lock keeps the versions in rising order on each stream.
    void announce(const std::string& entity) {
        std::lock_guard lock(m_mutex);
        const qint64 version = ++m_versions[entity];
        m_host.console(QStringLiteral("change: %1 v%2").arg(QString::fromStdString(entity)).arg(version));
        broadcast(changeEvent(entity, version), {});
    }

    void queueTask(const std::string& deviceId, const std::string& name, const std::string& payload) {
        std::lock_guard lock(m_mutex);
        // The task is stored before it is sent, so a device with no open stream finds it when it
        // next calls watch.
        const Task task{++m_lastTaskId, deviceId, name, payload};
        m_tasks.push_back(task);
        broadcast(taskEvent(task), deviceId);
    }

    // Under the lock; an empty device id reaches every stream.
    void broadcast(const std::string& bytes, const std::string& deviceId) {
        // Closed streams are dropped only here, so one that ends stays in the list until the next
        // change or task.
        std::erase_if(m_subscribers, [](const Subscriber& s) { return !s.sink->isOpen(); });
        for (const auto& s : m_subscribers) {
            if (deviceId.empty() || s.deviceId == deviceId) s.sink->write(bytes);
        }
    }

    ServiceHost& m_host;
    std::mutex m_mutex;
    std::map<std::string, qint64> m_versions;
    std::vector<Task> m_tasks;
    std::vector<Subscriber> m_subscribers;
    qint64 m_lastTaskId = 0;
};

}  // namespace

const std::map<std::string, std::vector<std::string>>& changeAnnouncements() { return changedEntitiesMap(); }

// Returns a reference, so the empty answer must be a static object too; a local vector would be
// gone by the time the caller looped over it.
const std::vector<std::string>& announcedEntities(const std::string& path) {
    static const std::vector<std::string> none;
    const auto it = changedEntitiesMap().find(path);
    return it == changedEntitiesMap().end() ? none : it->second;
}

std::unique_ptr<Service> makeSyncService(ServiceHost& host, MethodRouter& router) {
    return std::make_unique<SyncService>(host, router);
}

}  // namespace palvenor::devserver
