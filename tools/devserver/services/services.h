#pragma once

#include "demo_state.h"
#include "method_router.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace palvenor::devserver {

// A request's text field as the stores keep it: trimmed.
inline QString str(const std::string& s) { return QString::fromStdString(s).trimmed(); }

// One sale as the sale service stored it.
struct StoredSale {
    QString id;  // the server's id
    QString localId;
    QString deviceId;
    qint64 totalCents = 0;
    int items = 0;
    int payments = 0;
    int promotions = 0;
    QString shiftLocalId;
    QDateTime receivedAt;
    std::string requestBytes;  // the whole sale as it arrived (a sale.CreateSaleRequest)
};

// The sale service's memory and the failure tests may order (code 0: none).
struct SaleLedger {
    std::mutex mutex;
    std::vector<StoredSale> sales;
    int createCalls = 0;
    int failCode = 0;
    QString failMessage;
};

// One folio of a consumption report as it arrived: the document and the sale that used it, with
// the signed XML the report carried (empty when it carried none). A folio another document had
// used already is listed too, not accepted.
struct ReportedFolio {
    int dteCode = 0;
    QString environment;
    qint64 folio = 0;
    QString saleLocalId;
    std::string dteXml;
    QString deviceId;
    bool accepted = true;
    QDateTime receivedAt;
};

// One document uploaded as it arrived (a factura or credit note): its folio and signed XML, the
// sale it belongs to ("" for one made without a sale) and the product ids of its lines.
struct UploadedDocument {
    int dteCode = 0;
    QString environment;
    qint64 folio = 0;
    qint64 internalCode = 0;
    std::string dteXml;
    QString deviceId;
    QString saleLocalId;
    QStringList productIds;
    bool accepted = true;
    QDateTime receivedAt;
};

// Every folio reported and every document uploaded, in arrival order (sii_services.cpp); a folio
// or document sent again is listed again.
struct FolioReportLog {
    std::mutex mutex;
    std::vector<ReportedFolio> reports;
    std::vector<UploadedDocument> uploads;
    // Counts every report of a folio after its first as a duplicate, the same document's too (a
    // server that cannot tell a report sent again from another document on that folio).
    bool everyRepeatIsDuplicate = false;
    // The next this many folio reports are taken, and their answer is lost on the way (the call
    // fails with status 4 after the server recorded it).
    int answersToDrop = 0;
};

// One supplier invoice as its purchase order holds it: what payables and the calendar read.
struct SupplierInvoiceView {
    QString purchaseId;
    QString purchaseNumber;
    QString supplierId;
    QString supplierName;
    QString storeId;
    QString reference;  // the invoice number
    std::optional<qint64> amountCents;
    QDate dueDate;      // invalid: none
    QDateTime paidAt;   // invalid: not paid
};

// Goods received by a purchase order: a signed quantity (grams or millilitres for weighed goods)
// into one location of a shop.
struct StockReceipt {
    QString storeId;
    QString locationId;
    QString productId;
    qint64 quantity = 0;
    QString note;  // the movement's text
};

// What every service may use: the demo state (lock its mutex around each use) and the console.
struct ServiceHost {
    DemoState& state;
    std::function<void(const QString& line)> console;
    // Where a password-reset code goes instead of an e-mail (the console by default).
    std::function<void(const QString& email, const QString& code)> deliverResetCode;
    // Told of every call that succeeded (the change stream announces what it changed).
    std::function<void(const std::string& path)> afterCall;
    // Queues a device task for a terminal (set by the sync service).
    std::function<void(const QString& deviceId, const QString& task, const QString& payloadJson)> queueDeviceTask;
    // Sales received (sale_service.cpp); shared so the server can read them and order failures.
    std::shared_ptr<SaleLedger> sales = std::make_shared<SaleLedger>();
    // Folios reported by terminals; shared so the server can read them.
    std::shared_ptr<FolioReportLog> folioReports = std::make_shared<FolioReportLog>();
    // The purchase orders' supplier invoices, read at call time (set by the purchase service;
    // unset: none). Lock nothing around it: it takes its own lock.
    std::function<std::vector<SupplierInvoiceView>()> supplierInvoices;
    // Puts received goods into stock (set by the stock service; throws CallError when the location
    // or product is not there).
    std::function<void(const StockReceipt& receipt)> receiveStock;
    // The name of a product or service of the catalogue ("" when unknown), read at call time (set
    // by the catalogue services). Lock nothing around it: it takes the catalogue's own lock.
    std::function<QString(const QString& productId, const QString& serviceId)> catalogItemName;
    // The payment kinds the settings serve, as (code, label, cash-equivalent), read at call time
    // (set by the settings services). Lock nothing around it: it takes the demo state's lock.
    std::function<std::vector<std::tuple<QString, QString, bool>>()> paymentKinds;
    // Every category's parent id ("" for a top category), read at call time (set by the catalogue
    // services; unset: no categories). Lock nothing around it: it takes the catalogue's own lock.
    std::function<std::vector<std::pair<std::string, std::string>>()> categoryParents;
    // Generated products added to the demo catalogue (benchmarks of the pulls).
    int generatedProducts = 0;
    // Announces a changed entity with a new version on every open change stream (set by the sync
    // service; unset: nobody listens).
    std::function<void(const std::string& entity)> announceEntity = nullptr;
    // Raises the next demo notification now (set by the notification service).
    std::function<void()> addNotification = nullptr;
    // Seconds between demo notifications raised on their own; 0: none.
    int notificationEverySeconds = 0;
};

// One object per served service; it binds its methods to the router when made.
class Service {
public:
    virtual ~Service() = default;
};

// One file per service under services/; add a new one here.
std::unique_ptr<Service> makeAuthService(ServiceHost& host, MethodRouter& router);
std::unique_ptr<Service> makeStoreService(ServiceHost& host, MethodRouter& router);
// The organisation's users and roles (user_service.cpp).
std::unique_ptr<Service> makeUserService(ServiceHost& host, MethodRouter& router);
std::unique_ptr<Service> makeDeviceService(ServiceHost& host, MethodRouter& router);
// Organisation settings, parameters, economic activities and payment kinds (settings_services.cpp).
std::vector<std::unique_ptr<Service>> makeSettingsServices(ServiceHost& host, MethodRouter& router);
// Products, categories, brands, the service catalogue, customers and cities (seed_catalog.json),
// and the stock service over the same catalogue.
std::vector<std::unique_ptr<Service>> makeCatalogServices(ServiceHost& host, MethodRouter& router);
// Promotions and price lists (pricing_services.cpp).
std::vector<std::unique_ptr<Service>> makePricingServices(ServiceHost& host, MethodRouter& router);
// Completed sales uploaded by terminals, in memory; a known local id is refused with 6 (sale_service.cpp).
std::unique_ptr<Service> makeSaleService(ServiceHost& host, MethodRouter& router);
// Tax documents: certificate, CAF grants, folio leases and reports, invoices (sii_services.cpp).
std::vector<std::unique_ptr<Service>> makeSiiServices(ServiceHost& host, MethodRouter& router);
// The notification inbox, its read marks, events and groups, over "seed_notifications.json"
// (notification_service.cpp); it sets host.addNotification.
std::unique_ptr<Service> makeNotificationService(ServiceHost& host, MethodRouter& router);
// The change stream and device tasks (sync_service.cpp); it sets host.afterCall.
std::unique_ptr<Service> makeSyncService(ServiceHost& host, MethodRouter& router);
// A Chilean RUT with its check digit right (dots and a hyphen allowed), as customers and
// suppliers are checked.
bool validRut(const QString& rut);
// The entities the change stream announces after a successful call of this path (none for reads
// and for writes of what no terminal keeps).
const std::vector<std::string>& announcedEntities(const std::string& path);
// Every announcing path with its entities.
const std::map<std::string, std::vector<std::string>>& changeAnnouncements();
struct CatalogStore;
// Stock per product, shop and location, movements, locations and stock counts over the catalogue
// (stock_service.cpp, "seed_stock.json"); made with the catalogue services, which share their store.
std::unique_ptr<Service> makeStockService(ServiceHost& host, MethodRouter& router, std::shared_ptr<CatalogStore> catalog);
// Purchase orders and suppliers ("seed_purchases.json"): receiving an order moves stock through
// host.receiveStock, writes costs and prices into the catalogue and list prices into the shop's
// price list, and publishes the orders' supplier invoices through host.supplierInvoices
// (purchase_service.cpp, supplier_service.cpp); made with the catalogue services.
std::vector<std::unique_ptr<Service>> makePurchaseServices(ServiceHost& host, MethodRouter& router,
                                                           std::shared_ptr<CatalogStore> catalog);
// Cash shifts and movements pushed by terminals, in memory (shift_service.cpp).
std::unique_ptr<Service> makeShiftService(ServiceHost& host, MethodRouter& router);
// The developer-tools password (devtools_service.cpp).
std::unique_ptr<Service> makeDevToolsService(ServiceHost& host, MethodRouter& router);
// Sales reports over a history generated from the seed plus the sales terminals uploaded
// (report_service.cpp).
std::unique_ptr<Service> makeReportService(ServiceHost& host, MethodRouter& router);
// Commitments, the calendar (commitments, invoice due dates, certificate expiry) and the payables read
// through host.supplierInvoices (commitment_service.cpp).
std::unique_ptr<Service> makeCommitmentService(ServiceHost& host, MethodRouter& router);

inline std::vector<std::unique_ptr<Service>> makeAllServices(ServiceHost& host, MethodRouter& router) {
    std::vector<std::unique_ptr<Service>> services;
    services.push_back(makeAuthService(host, router));
    services.push_back(makeStoreService(host, router));
    services.push_back(makeUserService(host, router));
    services.push_back(makeDeviceService(host, router));
    for (auto& s : makeSettingsServices(host, router)) services.push_back(std::move(s));
    for (auto& s : makeCatalogServices(host, router)) services.push_back(std::move(s));
    for (auto& s : makePricingServices(host, router)) services.push_back(std::move(s));
    services.push_back(makeShiftService(host, router));
    services.push_back(makeSaleService(host, router));
    services.push_back(makeReportService(host, router));
    services.push_back(makeCommitmentService(host, router));
    for (auto& s : makeSiiServices(host, router)) services.push_back(std::move(s));
    services.push_back(makeDevToolsService(host, router));
    services.push_back(makeNotificationService(host, router));
    services.push_back(makeSyncService(host, router));
    return services;
}

}  // namespace palvenor::devserver
