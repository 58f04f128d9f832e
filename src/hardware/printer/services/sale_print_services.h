#pragma once

#include "core/providers/container.h"
#include "database/tables/local_sales_table.h"
#include "database/tables/manual_invoices_local_table.h"
#include "hardware/printer/services/print_outcome.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

namespace palvenor {

class AppDatabase;
namespace db {
template <class T>
class LiveQuery;
}

// The seal of a stamped boleta. Signed on this terminal, the signer draws it every time; signed
// on the server, the server's picture is kept for the 16 sales asked last.
class BoletaTimbreService {
public:
    explicit BoletaTimbreService(Container& container) : m_container(container) {}

    // PrinterException "No se pudo generar el timbre electrónico: ..." for every failure.
    QCoro::Task<QImage> forBoleta(int dteCode, QString dteXml, QString saleLocalId);

    static constexpr int kCacheSize = 16;

private:
    Container& m_container;
    QList<std::pair<QString, QImage>> m_cache;  // oldest first
};

// Sale receipts (boletas, manual boletas and receipts without tax value).
class BoletaPrintService {
public:
    explicit BoletaPrintService(Container& container) : m_container(container) {}

    // Never throws: a failure after the printer check is `failed` (its cause logged).
    QCoro::Task<PrintOutcome> printForSale(QString saleLocalId);
    // The same, with the cause of a failure for the person's message.
    QCoro::Task<PrintReport> printSale(QString saleLocalId);
    // The newest completed sale again, as the document it was sold with (a factura as a
    // factura). Failures reach the caller; a PrinterException carries the user's text.
    QCoro::Task<PrintOutcome> reprintLast();
    QCoro::Task<std::optional<QString>> lastCompletedSaleId();
    // None for a sale without lines.
    QCoro::Task<std::optional<QByteArray>> buildTicket(QString saleLocalId);

private:
    Container& m_container;
};

// The factura of a sale, or a factura or credit note made without one, as a thermal ticket.
class FacturaThermalPrintService {
public:
    explicit FacturaThermalPrintService(Container& container) : m_container(container) {}

    // Never throws: a failure after the printer check is `failed` (its cause logged).
    QCoro::Task<PrintOutcome> printForSale(QString saleLocalId);
    // The same, with the cause of a failure for the person's message.
    QCoro::Task<PrintReport> printSale(QString saleLocalId);
    // None when the sale has no factura.
    QCoro::Task<std::optional<QByteArray>> buildTicket(QString saleLocalId);
    // The stored document of that id (a manual factura, a credit note) on the terminal's printer;
    // never throws, as printForSale.
    QCoro::Task<PrintOutcome> printDocument(QString documentId);
    // None when no document is stored under that id.
    QCoro::Task<std::optional<QByteArray>> buildDocumentTicket(QString documentId);

private:
    QCoro::Task<std::optional<QByteArray>> buildStored(QCoro::Task<std::optional<ManualInvoicesLocalData>> reading);
    Container& m_container;
};

// The bytes of a sale's ticket for the on-screen preview: its factura for a factura sale, its
// receipt otherwise. Failures reach the caller.
class SaleTicketService {
public:
    explicit SaleTicketService(Container& container) : m_container(container) {}
    QCoro::Task<std::optional<QByteArray>> buildForSale(QString saleLocalId);

private:
    Container& m_container;
};

// The server-rendered 80 mm boleta PDF, for the system's print dialog.
class BoletaPdfPrintService {
public:
    explicit BoletaPdfPrintService(Container& container) : m_container(container) {}

    // BoletaPdfException without a session, for a boleta not yet issued, or with the server's text.
    QCoro::Task<QByteArray> fetchPdf(QString saleLocalId);
    QCoro::Task<void> print(QString saleLocalId);

private:
    Container& m_container;
};

extern Provider<BoletaTimbreService> boletaTimbreServiceProvider;
extern Provider<BoletaPrintService> boletaPrintServiceProvider;
extern Provider<FacturaThermalPrintService> facturaThermalPrintServiceProvider;
extern Provider<SaleTicketService> saleTicketServiceProvider;
extern Provider<BoletaPdfPrintService> boletaPdfPrintServiceProvider;

// The newest completed local sale, followed live; dropped when the last holder lets go (the
// selling page holds it while it shows its reprint action).
class LastCompletedSaleWatch : public QObject {
    Q_OBJECT
public:
    explicit LastCompletedSaleWatch(std::shared_ptr<AppDatabase> db);
    ~LastCompletedSaleWatch() override;

    // True once the first reading is in.
    bool loaded() const;
    // The sale, or none (also before the first reading).
    std::optional<LocalSale> sale() const;

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<AppDatabase> m_db;
    std::unique_ptr<db::LiveQuery<std::optional<LocalSale>>> m_query;
};

extern ProviderFamily<LastCompletedSaleWatch, int> lastCompletedSaleProvider;
std::shared_ptr<LastCompletedSaleWatch> readLastCompletedSale(Container& container);

}  // namespace palvenor
