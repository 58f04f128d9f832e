// "sale.SaleService": completed sales pushed by terminals, kept in memory. The terminal's local id
// is the idempotency key: a sale already stored is refused with 6, which the terminal reads as
// "already there".

#include "services/services.h"

#include "sale.pb.h"

namespace palvenor::devserver {

namespace {

// Takes each completed sale a terminal sends and appends it to the ledger that ServiceHost shares
// with the rest of the server. A call first meets any ordered failure, then the checks of its
// content and of its terminal, then the search for a duplicate, and only a sale that gets through
// all of them is stored. The ledger has its own mutex, apart from the demo state's, and createSale
// holds only one of the two at a time.
QString saleWireText(const std::string& s) {
    return QString::fromStdString(s).trimmed();
}

class SaleService : public Service {
public:
    SaleService(ServiceHost& host, MethodRouter& router) : m_host(host) {
        router.bind("/sale.SaleService/CreateSale", this, &SaleService::createSale);
    }

    sale::CreateSaleResponse createSale(const CallContext&, const sale::CreateSaleRequest& request) {
        const QString localId = saleWireText(request.localid());
        const QString deviceId = saleWireText(request.deviceid());
        {
            std::lock_guard lock(m_host.sales->mutex);
            // Counted before any check, so refused calls and resends are in the number too.
            ++m_host.sales->createCalls;
            if (m_host.sales->failCode != 0) {
                throw CallError(m_host.sales->failCode, m_host.sales->failMessage);
            }
        }
        if (localId.isEmpty()) throw CallError(3, QStringLiteral("La venta necesita su id local."));
        if (request.items_size() == 0) throw CallError(3, QStringLiteral("La venta no tiene líneas."));
        {
            // The device pointer is used only inside this block, while the state's mutex is held.
            std::lock_guard lock(m_host.state.mutex);
            const DemoDevice* device = m_host.state.findDevice(deviceId);
            if (!device || !device->active) throw CallError(7, QStringLiteral("El terminal no está registrado."));
        }
        // Held from the search through the push_back, so two calls with the same local id cannot
        // both find it absent.
        std::lock_guard lock(m_host.sales->mutex);
        for (const StoredSale& s : m_host.sales->sales) {
            if (s.localId == localId) throw CallError(6, QStringLiteral("La venta ya existe."));
        }
        StoredSale stored;
        stored.id = DemoState::newId();
        stored.localId = localId;
        stored.deviceId = deviceId;
        stored.totalCents = request.totalcents();
        stored.items = request.items_size();
        stored.payments = request.payments_size();
        stored.promotions = request.promotions_size();
        stored.shiftLocalId = saleWireText(request.shiftlocalid());
        stored.receivedAt = QDateTime::currentDateTime();
        stored.requestBytes = request.SerializeAsString();
        m_host.sales->sales.push_back(stored);
        m_host.console(QStringLiteral("venta %1 del terminal %2").arg(localId, deviceId));
        sale::CreateSaleResponse reply;
        reply.set_id(stored.id.toStdString());
        // The shift id in the reply is the terminal's own local id sent back, trimmed.
        reply.set_shiftid(stored.shiftLocalId.toStdString());
        return reply;
    }

private:
    ServiceHost& m_host;
};

}  // namespace

std::unique_ptr<Service> makeSaleService(ServiceHost& host, MethodRouter& router) {
    return std::make_unique<SaleService>(host, router);
}

}  // namespace palvenor::devserver
