#pragma once

#include "demo_state.h"
#include "method_router.h"
#include "services/services.h"

#include "core/grpc/grpc_channel_factory.h"

#include <QString>

#include <chrono>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace grpc {
class Server;
class CallbackGenericService;
}

namespace palvenor::devserver {

class MediaServer;

struct DevServerOptions {
    // Where the server writes "ca.pem" (its certificate, which is its own root) and, once it
    // listens, "port". The private key stays in memory.
    QString folder;
    int port = 0;  // 0: any free port
    QString apiKey;  // required; a secret, never printed
    QString seedFile = defaultSeedFile();
    // Products made by generateProducts on top of the demo catalogue (for pull benchmarks).
    int generatedProducts = 0;
    // The media storage service over HTTPS beside the gRPC one (its port in "media_port").
    bool media = true;
    // Seconds between demo notifications the server raises on its own (0: none).
    int notificationEverySeconds = 0;
    // The keep-alive interval of the clients it serves (the program's change-stream channel): pings
    // that often, with or without calls, are accepted rather than answered with GOAWAY
    // "too_many_pings", which would drop the stream for nothing.
    std::chrono::milliseconds clientKeepAlive = api::ChannelConfig{}.keepAliveTime;
    // Console lines (stdout when not set).
    std::function<void(const QString& line)> console;
    // A password-reset code for an e-mail address (printed on the console when not set).
    std::function<void(const QString& email, const QString& code)> deliverResetCode;
};

// The outcome of one call as the wire carries it.
struct CallOutcome {
    int code = 0;
    std::string message;
    std::string body;  // the encoded reply when code is 0
};

// The development server: TLS on 127.0.0.1, the demo organisation of the seed, and the methods
// the services under services/ register. Every call must carry the configured "x-api-key"; every
// method but the public sign-in ones must carry a known "x-session-token". Unknown paths answer 12.
class DevServer {
public:
    explicit DevServer(DevServerOptions options);  // reads the seed; throws on a bad one
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Makes the certificate, writes it, listens and writes the port file; throws on failure.
    void start();
    void shutdown();

    int port() const { return m_port; }
    QString caFile() const;
    // "https://127.0.0.1:<port>" of the media service, empty when it does not run.
    QString mediaBaseUrl() const;
    const MethodRouter& router() const { return m_router; }
    // Sends a device task to a terminal's change stream (now and on every reconnection until acknowledged).
    void queueDeviceTask(const QString& deviceId, const QString& task, const QString& payloadJson) {
        if (m_host.queueDeviceTask) m_host.queueDeviceTask(deviceId, task, payloadJson);
    }

    // Raises the next demo notification and announces "notifications" on the change streams.
    void addNotification() {
        if (m_host.addNotification) m_host.addNotification();
    }

    // Replaces the reader of the purchase orders' supplier invoices (tests with invoices of their own);
    // set it before the calls that read it.
    void setSupplierInvoices(std::function<std::vector<SupplierInvoiceView>()> reader) {
        m_host.supplierInvoices = std::move(reader);
    }

    // Every following CreateSale fails with this status and message until called with 0.
    void failSales(int code, const QString& message = {}) {
        std::lock_guard lock(m_host.sales->mutex);
        m_host.sales->failCode = code;
        m_host.sales->failMessage = message;
    }
    // The sales stored so far, in arrival order, and how many CreateSale calls arrived.
    std::vector<StoredSale> storedSales() const {
        std::lock_guard lock(m_host.sales->mutex);
        return m_host.sales->sales;
    }
    int saleCalls() const {
        std::lock_guard lock(m_host.sales->mutex);
        return m_host.sales->createCalls;
    }
    // Every folio the terminals reported, with the sale each report named, in arrival order (one
    // another document had used already too, not accepted).
    std::vector<ReportedFolio> reportedFolios() const {
        std::lock_guard lock(m_host.folioReports->mutex);
        return m_host.folioReports->reports;
    }

    // Folio reports after the first of a folio count as duplicates even from the same document.
    void countEveryRepeatAsDuplicate(bool on) {
        std::lock_guard lock(m_host.folioReports->mutex);
        m_host.folioReports->everyRepeatIsDuplicate = on;
    }
    // The next `count` folio reports are taken but their answers never arrive (status 4).
    void dropReportAnswers(int count) {
        std::lock_guard lock(m_host.folioReports->mutex);
        m_host.folioReports->answersToDrop = count;
    }

    // Every document uploaded (facturas, credit notes), with its signed XML, in arrival order.
    std::vector<UploadedDocument> uploadedDocuments() const {
        std::lock_guard lock(m_host.folioReports->mutex);
        return m_host.folioReports->uploads;
    }
    // One call: the checks of metadata, then the handler. Runs on gRPC's threads.
    CallOutcome handle(const std::string& path, const std::multimap<std::string, std::string>& metadata,
                       const std::string& body);
    // Opens a served stream: the same checks, then the handler takes the sink. A code other than 0
    // ends the call at once.
    CallOutcome openStream(const std::string& path, const std::multimap<std::string, std::string>& metadata,
                           const std::string& body, std::shared_ptr<StreamSink> sink);

private:
    void print(const QString& line);
    // The metadata checks of every call; a failure's outcome, or none with the context filled.
    std::optional<CallOutcome> authorize(const std::string& path,
                                         const std::multimap<std::string, std::string>& metadata,
                                         CallContext& context);

    DevServerOptions m_options;
    std::mutex m_consoleMutex;
    DemoState m_state;
    ServiceHost m_host;
    MethodRouter m_router;
    std::vector<std::unique_ptr<Service>> m_services;
    std::unique_ptr<grpc::CallbackGenericService> m_service;
    std::unique_ptr<grpc::Server> m_server;
    std::unique_ptr<MediaServer> m_media;
    int m_port = 0;
};

}  // namespace palvenor::devserver
