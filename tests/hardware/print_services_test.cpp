// The print services end to end: rows in a real database file, the built signer library for the
// seal, and a loopback network printer whose tickets the virtual printer reads back.
#include "core/diagnostics/app_logger.h"
#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/daos/cash_sessions_dao.h"
#include "database/daos/device_info_dao.h"
#include "database/daos/local_payments_dao.h"
#include "database/daos/local_sales_dao.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "features/sii/data/ffi/sii_dte_signer.h"
#include "features/sii/domain/dte_signing_mode.h"
#include "features/sii/domain/sii_exceptions.h"
#include "hardware/printer/printer_device.h"
#include "hardware/printer/printer_exception.h"
#include "hardware/printer/services/document_print_services.h"
#include "hardware/printer/services/pdf_document_output.h"
#include "hardware/printer/services/sale_print_services.h"
#include "hardware/printer/ticket_images.h"
#include "hardware/printer/virtual_printer.h"
#include "platform/data_protection.h"
#include "sii.pb.h"
#include "support/loopback_ticket_printer.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using test::run;
using test::waitUntil;

// The tax-document service as the seal path of server signing sees it.
class ServiceTestSiiDatasource : public SiiGrpcDatasource {
public:
    explicit ServiceTestSiiDatasource(Container& c) : SiiGrpcDatasource(c) {}
    // Records its arguments before it decides whether to fail, so a test can count the calls that
    // reached the server even when they end in an exception. The symbol carries the sale's id, so
    // two sales get different pictures.
    QCoro::Task<::sii::GetBoletaTimbreResponse> getBoletaTimbre(QString saleLocalId, int dteCode, int columns) override {
        timbreCalls.append(saleLocalId);
        lastColumns = columns;
        lastCode = dteCode;
        // Thrown inside a coroutine, the exception is stored and comes out where the caller awaits
        // the task, as a failed remote call would.
        if (failWith) throw SiiDocumentNotFoundException(*failWith);
        ::sii::GetBoletaTimbreResponse r;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        renderPdf417("<TED>" + saleLocalId.toUtf8() + "</TED>", columns).save(&buffer, "PNG");
        r.set_png(png.toStdString());
        co_return r;
    }
    // Notes the sale and the document code in one string, such as "s-2:39", so that a single list
    // comparison checks both. Its failure is a rejection, where the seal call reports a missing
    // document.
    QCoro::Task<QByteArray> renderBoletaPdf(QString saleLocalId, int dteCode) override {
        pdfCalls.append(saleLocalId + ":" + QString::number(dteCode));
        if (failWith) throw SiiRejectedException(*failWith);
        co_return QByteArray("%PDF-1.4 boleta");
    }
    QStringList timbreCalls;
    QStringList pdfCalls;
    int lastColumns = 0;
    int lastCode = 0;
    // While set, both calls throw with this text; while empty they succeed. Tests set it late,
    // after the successful calls they need.
    std::optional<QString> failWith;
};

// Stands in for the system's print and save dialogs: it keeps what was handed over and answers at
// once, with the cancel flag playing the part of a user who closes the save dialog.
class ServiceTestPdfOutput : public PdfDocumentOutput {
public:
    QCoro::Task<void> printPdf(QByteArray pdf, QString jobName) override {
        printed.append(pdf);
        jobs.append(jobName);
        // With nothing to await, this statement is what makes the function a coroutine that
        // returns a finished task.
        co_return;
    }
    QCoro::Task<bool> savePdf(QByteArray pdf, QString title, QString suggestedName) override {
        titles.append(title + "|" + suggestedName);
        // The title is noted before this check, but nothing is written on cancel, so a test can
        // tell a dialog that was closed from one that never opened.
        if (cancel) co_return false;
        co_return writePdfFile(savePath, pdf);
    }
    QList<QByteArray> printed;
    QStringList jobs;
    QStringList titles;
    bool cancel = false;
    QString savePath;
};

// A small document with the stamp element (TED) that the signer needs for a seal. Both
// placeholders occur several times, and arg fills all occurrences of one number at once: code 39
// with folio 1234 gives the ID T39F1234. The amount is fixed at 9540, so it does not follow the
// sale a test writes.
QString serviceTestXml(const QString& code, int folio) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><DTE version=\"1.0\"><Documento "
                          "ID=\"T%1F%2\"><Encabezado><IdDoc><TipoDTE>%1</TipoDTE><Folio>%2</Folio></IdDoc>"
                          "</Encabezado><TED version=\"1.0\"><DD><RE>76123456-7</RE><TD>%1</TD><F>%2</F>"
                          "<IT1>PAN AMASADO</IT1><MNT>9540</MNT></DD><FRMT algoritmo=\"SHA1withRSA\">abc</FRMT>"
                          "</TED></Documento></DTE>")
        .arg(code)
        .arg(folio);
}

class PrintServicesTest : public ::testing::Test {
protected:
    // Installs the overrides before a test can read a provider. The factories run later, at the
    // first read, so they capture their paths by value; a reference to these locals would dangle
    // once the constructor returns.
    PrintServicesTest() {
        const QString keyFile = root.file(QStringLiteral("protection.key"));
        c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
            return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
        });
        c.overrideWithValue(preferencesProvider, prefs);
        const QString dbFile = root.file(QStringLiteral("print.sqlite"));
        // Opens the database file on first use, not here. The test without a printer relies on
        // this to prove that no service touched the database.
        c.overrideWith(appDatabaseProvider, [dbFile](Container&) { return std::make_shared<AppDatabase>(dbFile); });
        c.overrideWith(siiDteSignerProvider,
                       [](Container&) { return SiiDteSigner::open(QStringLiteral(PALVENOR_SIIDTE_LIBRARY)); });
        // The provider is typed on the base class, so the pointer is cast up, while the fixture
        // keeps its own typed pointer to inspect the same object.
        c.overrideWithValue(pdfDocumentOutputProvider, std::static_pointer_cast<PdfDocumentOutput>(pdfOutput));
        pdfOutput->savePath = root.file(QStringLiteral("factura.pdf"));
    }

    // The first call creates the database through its provider; later calls, and the services
    // under test, get the same instance from the container.
    AppDatabase& db() { return c.read(appDatabaseProvider); }

    // The default organisation is the one writeEmisor stores its row under. Tests that leave this
    // call out check how the services behave without a session.
    void signIn(const QString& org = QStringLiteral("org-1")) {
        run(c.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(org, QStringLiteral("tok-1"), QStringLiteral("u1"),
                                                          QStringLiteral("Ana"), QStringLiteral("ana@example.cl"),
                                                          QStringLiteral("admin"), QStringList{}, QStringList{})));
    }

    // Points the application at a port on this machine. A second call replaces the earlier choice,
    // which lets a test move between a closed port and the loopback printer.
    void choosePrinter(int port) {
        PrinterDevice d;
        d.name = QStringLiteral("Caja");
        d.address = QStringLiteral("127.0.0.1");
        d.port = port;
        run(c.read(selectedPrinterDatasourceProvider).save(d));
    }

    // The issuer row supplies the company block and the tax rate of a ticket. It is keyed by
    // org-1, so it takes effect together with signIn's default organisation.
    void writeEmisor() {
        run(db().dao<SiiEmisorConfigDao>().upsert({.orgId = QStringLiteral("org-1"),
                                                   .rutEmisor = QStringLiteral("76123456-7"),
                                                   .razonSocial = QStringLiteral("MINIMARKET EL ROBLE SPA"),
                                                   .giroEmis = QStringLiteral("Almacen"),
                                                   .dirOrigen = QStringLiteral("Av. Providencia 1234"),
                                                   .cmnaOrigen = QStringLiteral("Providencia"),
                                                   .cdgSiiSucur = QStringLiteral("81234567"),
                                                   .taxRatePct = 19.0,
                                                   .nroResol = 80,
                                                   .fchResol = QStringLiteral("2014-08-22"),
                                                   .updatedAt = QDateTime::currentDateTime()}));
    }

    // Supplies the shop and terminal names that the factura and the cash count print. Its ids
    // match the storeId and deviceId used in writeSale.
    void writeDevice() {
        run(db().dao<DeviceInfoDao>().save({.id = QStringLiteral("dev-1"),
                                            .storeId = QStringLiteral("st-1"),
                                            .storeName = QStringLiteral("Sucursal Centro"),
                                            .name = QStringLiteral("Caja 2"),
                                            .certFingerprint = QStringLiteral("fp"),
                                            .createdAt = QStringLiteral("2025-01-01T00:00:00Z")}));
    }

    // A completed sale with its lines and payments.
    void writeSale(const QString& id, const QString& docType, QList<std::pair<QString, qint64>> lines,
                   QList<qint64> changes = {}, QDateTime soldAt = QDateTime::currentDateTime()) {
        LocalSalesDao& sales = db().dao<LocalSalesDao>();
        const QDateTime now = QDateTime::currentDateTime();
        // The sale row comes first because lines and payments refer to it, and completeSale comes
        // last so that the sale is complete in the database when it is marked as such.
        run(sales.createSale({.id = id,
                              .storeId = QStringLiteral("st-1"),
                              .deviceId = QStringLiteral("dev-1"),
                              .docType = docType,
                              .createdAt = now,
                              .updatedAt = now}));
        int n = 0;
        // The quantity is fixed at 1, so the line total equals the unit price. Amounts are in
        // hundredths of a peso: 300000 prints as $3.000.
        for (const auto& [name, cents] : lines) {
            // Members are initialised in the order written, so the ++n in the id has taken effect
            // before productId, the SKU and the time use n. The first line gets -1 and p-1, and
            // the one-second steps keep the lines in order.
            run(sales.upsertSaleItem({.id = id + QStringLiteral("-%1").arg(++n),
                                      .saleId = id,
                                      .productId = QStringLiteral("p-%1").arg(n),
                                      .productName = name,
                                      .productSku = QStringLiteral("SKU%1").arg(n),
                                      .unitPriceCents = cents,
                                      .quantity = qint64(1),
                                      .lineTotalCents = cents,
                                      .createdAt = now.addSecs(n)}));
        }
        QList<LocalPaymentsCompanion> payments;
        // One cash payment for each change amount, all of the same 100000. The test of the printed
        // change depends on the change values, not on this amount.
        for (qint64 change : changes) {
            payments.append({.id = id + QStringLiteral("-pay-%1").arg(payments.size()),
                             .saleId = id,
                             .method = QStringLiteral("cash"),
                             .amountCents = qint64(100000),
                             .changeCents = change,
                             .createdAt = now});
        }
        // An empty list of changes means a sale without payment rows, which the receipt must also
        // cope with.
        if (!payments.isEmpty()) run(db().dao<LocalPaymentsDao>().insertForSale(id, payments));
        // soldAt is a parameter so that a test can place sales in time, as the reprint test does
        // to decide which one is the last.
        run(sales.completeSale(id, soldAt));
    }

    // Stores a boleta (code 39) as already issued, with matching folio in the row and in the XML.
    // No pending row has to exist first, and no sale row either, as the PDF test shows.
    void issueBoleta(const QString& saleId, qint64 folio, qint64 internalCode) {
        run(db().dao<SiiDteLocalDao>().markIssued(
            {saleId, 39, folio, serviceTestXml(QStringLiteral("39"), int(folio)), internalCode, false}));
    }

    // The lines add up to 10 * 500 + 6900 = 11900, in whole pesos, unlike the hundredths in the
    // sale rows. That differs from the sale written beside it, which shows where the printed total
    // comes from.
    ManualInvoicesDao::Document facturaDocument(const QString& saleId, qint64 code = 33) {
        ManualInvoicesDao::Document d;
        d.id = QStringLiteral("inv-") + saleId;
        d.orgId = QStringLiteral("org-1");
        d.dteCode = code;
        d.saleLocalId = saleId;
        d.receptorRut = QStringLiteral("77654321-K");
        d.receptorRazonSocial = QStringLiteral("Comercial Los Andes Ltda");
        d.giro = QStringLiteral("Ferreteria");
        d.direccion = QStringLiteral("Calle Uno 55");
        d.comuna = QStringLiteral("Maipu");
        d.ciudad = QStringLiteral("Santiago");
        d.detalleJson = QStringLiteral(
            R"([{"nombre":"Tornillos","cantidad":10,"precio":500},{"nombre":"Martillo","cantidad":1,"precio":6900}])");
        d.referenciasJson = QStringLiteral(R"([{"tpo_doc_ref":"801","folio_ref":"77","fch_ref":"2025-02-14"}])");
        return d;
    }

    // Declared first because the initialiser of prefs asks it for a path, and so destroyed last,
    // after the objects that use files below it.
    test::TempRoot root;
    std::shared_ptr<Preferences> prefs = std::make_shared<Preferences>(root.file(QStringLiteral("prefs.ini")));
    std::shared_ptr<ServiceTestPdfOutput> pdfOutput = std::make_shared<ServiceTestPdfOutput>();
    test::LoopbackTicketPrinter printer;
    // Declared last and so destroyed first: the services and the database it holds are let go
    // while the directory, the preferences and the printer still exist.
    Container c;
};

// ---- receipts -----------------------------------------------------------------------------

TEST_F(PrintServicesTest, WithoutAChosenPrinterNothingIsReadOrBuilt) {
    // Not even the sale: an id that exists nowhere still answers "no printer".
    EXPECT_EQ(run(c.read(boletaPrintServiceProvider).printForSale("nope")), PrintOutcome::noPrinter);
    EXPECT_EQ(run(c.read(facturaThermalPrintServiceProvider).printForSale("nope")), PrintOutcome::noPrinter);
    EXPECT_EQ(run(c.read(cashArqueoPrintServiceProvider).printForSession("nope")), PrintOutcome::noPrinter);
    // The provider was never read, so the missing printer was noticed before any query was made.
    EXPECT_FALSE(c.has(appDatabaseProvider));
    EXPECT_TRUE(printer.tickets.isEmpty());
}

TEST_F(PrintServicesTest, MissingDocumentsHaveNothingToPrint) {
    choosePrinter(printer.port());
    // The sale exists and is complete, but a receipt needs at least one line.
    writeSale("s-boleta", "boleta_afecta", {});  // no lines
    // Here the sale does have a line, but no invoice document was stored for it, and the factura
    // is printed from that document.
    writeSale("s-nofactura", "factura", {{"Martillo", 690000}});
    EXPECT_EQ(run(c.read(boletaPrintServiceProvider).printForSale("s-boleta")), PrintOutcome::nothingToPrint);
    EXPECT_EQ(run(c.read(boletaPrintServiceProvider).printForSale("missing")), PrintOutcome::nothingToPrint);
    EXPECT_EQ(run(c.read(facturaThermalPrintServiceProvider).printForSale("s-nofactura")),
              PrintOutcome::nothingToPrint);
    EXPECT_EQ(run(c.read(cashArqueoPrintServiceProvider).printForSession("missing")), PrintOutcome::nothingToPrint);
    // Nothing to print also means that no empty ticket was sent to a printer that is ready to take
    // one.
    EXPECT_TRUE(printer.tickets.isEmpty());
}

TEST_F(PrintServicesTest, StampedBoletaPrintsWithTheSignersSealAndItsControlCode) {
    signIn();
    writeEmisor();
    choosePrinter(printer.port());
    // The lines give 300000 + 654000 = 954000, printed as $9.540. The changes give 30000 + 16000 =
    // 46000, printed as $460, and the amount paid is shown as their sum, $10.000, not as the two
    // stored payments of $1.000.
    writeSale("s-1", "boleta_afecta", {{"Pan amasado", 300000}, {"Leche", 654000}}, {30000, 16000});
    issueBoleta("s-1", 1234, 987654321);

    EXPECT_EQ(run(c.read(boletaPrintServiceProvider).printForSale("s-1")), PrintOutcome::printed);
    // The ticket crosses a real socket, so it may reach the list after the service has reported
    // success; the wait lets the event loop deliver it.
    ASSERT_TRUE(waitUntil([&] { return printer.tickets.size() == 1; }));
    const QStringList lines = printer.lastLines();
    EXPECT_EQ(lines.value(0), "MINIMARKET EL ROBLE SPA");
    EXPECT_TRUE(lines.contains("BOLETA ELECTRONICA"));
    EXPECT_TRUE(lines.contains("Folio: 1234"));
    EXPECT_TRUE(lines.contains("TOTAL $9.540"));
    // Two payments whose change adds up to $460.
    EXPECT_TRUE(lines.contains("PAGA CON $10.000"));
    EXPECT_TRUE(lines.contains("VUELTO $460"));
    EXPECT_TRUE(lines.contains("CODIGO CONTROL INTERNO"));
    const TicketRender r = renderEscPos(printer.tickets.last());
    // The seal comes first and the picture for the control code second. The pending receipt
    // further down, without an issued document, must have neither.
    ASSERT_EQ(r.images.size(), 2u);
    // The seal as the signer drew it: 12 data columns of 2-dot modules, 51 white rows around it.
    EXPECT_EQ(r.images[0].width, 576);
    // 51 white rows above and 51 below already make 102, so a greater height shows that a symbol
    // was drawn between them.
    EXPECT_GT(r.images[0].height, 102);
    const QDate today = QDate::currentDate();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
        return l.startsWith("Fecha: " + today.toString("dd-MM-yyyy"));
    }));
}

TEST_F(PrintServicesTest, PendingBoletaPrintsAsAReceiptWithoutTaxValue) {
    signIn();
    choosePrinter(printer.port());
    writeSale("s-pending", "boleta_afecta", {{"Pan", 100000}});
    // A pending row stands for a sale whose boleta has not been issued: there is no folio and no
    // XML to draw a seal from.
    run(db().dao<SiiDteLocalDao>().insertPending("s-pending"));
    writeSale("s-manual", "boleta_manual", {{"Pan", 100000}});
    EXPECT_EQ(run(c.read(boletaPrintServiceProvider).printForSale("s-pending")), PrintOutcome::printed);
    EXPECT_EQ(run(c.read(boletaPrintServiceProvider).printForSale("s-manual")), PrintOutcome::printed);
    ASSERT_TRUE(waitUntil([&] { return printer.tickets.size() == 2; }));
    // Tickets are kept in order of arrival, so index 0 is the pending sale and index 1 the manual
    // one.
    const QStringList pending = renderEscPos(printer.tickets[0]).plainText().split('\n');
    EXPECT_TRUE(pending.contains("COMPROBANTE NO FISCAL"));
    EXPECT_FALSE(pending.contains("CODIGO CONTROL INTERNO"));
    EXPECT_TRUE(renderEscPos(printer.tickets[0]).images.empty());
    // Without an issuer row the rate is the general one and there is no company block; neto and IVA
    // are whole pesos that add up to the $1.000 printed.
    EXPECT_TRUE(pending.contains("NETO $840"));
    // 1000 / 1.19 is about 840.3, rounded to 840, and the tax is the remaining 160, so both add up
    // to the total.
    EXPECT_TRUE(pending.contains("IVA 19% $160"));
    // With no company block, the ticket starts directly with the dashed rule, 48 characters on
    // this paper.
    EXPECT_EQ(pending.value(0), QString(48, '-'));
    EXPECT_TRUE(renderEscPos(printer.tickets[1]).plainText().contains("BOLETA MANUAL"));
}

TEST_F(PrintServicesTest, FailuresBecomeFailedAndAreLogged) {
    signIn();
    // This sale has no issued document, so no seal is needed and the closed port is the one thing
    // that can make it fail.
    writeSale("s-1", "boleta_afecta", {{"Pan", 100000}});
    // A seal the signer cannot draw: the stored XML has no stamp.
    run(db().dao<SiiDteLocalDao>().markIssued({"s-broken", 39, 9, "<DTE/>", 1, false}));
    writeSale("s-broken", "boleta_afecta", {{"Pan", 100000}});

    // A printer that refuses connections.
    int closed = 0;
    {
        // Listening on port 0 makes the system pick a free port. The server is closed at the end
        // of the block, so the number is valid but nobody answers there.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    choosePrinter(closed);
    EXPECT_EQ(run(c.read(boletaPrintServiceProvider).printForSale("s-1")), PrintOutcome::failed);

    // With a working printer again, the failure of the second sale can come only from its seal.
    choosePrinter(printer.port());
    EXPECT_EQ(run(c.read(boletaPrintServiceProvider).printForSale("s-broken")), PrintOutcome::failed);
    // The seal is made before anything is sent, so a ticket that fails there leaves no
    // half-printed paper.
    EXPECT_TRUE(printer.tickets.isEmpty());

    // Entries still waiting to be written must reach the file before it is read back, or the
    // checks below could miss them.
    AppLogger::flush();
    const QString log = run(AppLogger::readAll());
    EXPECT_TRUE(log.contains(QString::fromUtf8("No se pudo generar el timbre electrónico: "))) << log.toStdString();
    EXPECT_TRUE(log.contains("s-broken"));
}

TEST_F(PrintServicesTest, ReprintFollowsTheLastSaleAndItsDocumentType) {
    signIn();
    writeEmisor();
    writeDevice();
    BoletaPrintService& boletas = c.read(boletaPrintServiceProvider);
    choosePrinter(printer.port());
    // On an empty database the last sale is an empty optional, and reprinting answers
    // nothingToPrint instead of failing.
    EXPECT_EQ(run(boletas.lastCompletedSaleId()), std::nullopt);
    EXPECT_EQ(run(boletas.reprintLast()), PrintOutcome::nothingToPrint);

    // Both sales lie in the past, 30 seconds apart, so the order is decided by their completion
    // times and the factura is the later one.
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-60);
    writeSale("s-old", "boleta_afecta", {{"Pan", 100000}}, {}, t0);
    writeSale("s-factura", "factura", {{"Martillo", 690000}}, {}, t0.addSecs(30));
    run(db().dao<ManualInvoicesDao>().insertPending(facturaDocument("s-factura")));
    EXPECT_EQ(run(boletas.lastCompletedSaleId()), QStringLiteral("s-factura"));

    EXPECT_EQ(run(boletas.reprintLast()), PrintOutcome::printed);
    ASSERT_TRUE(waitUntil([&] { return printer.tickets.size() == 1; }));
    const QStringList lines = printer.lastLines();
    // Reprinting starts from the boleta service but goes by the sale's document type, so a factura
    // comes out. Its document is still pending, hence the notice in place of a stamp.
    EXPECT_TRUE(lines.contains("FACTURA ELECTRONICA"));
    EXPECT_TRUE(lines.contains("PENDIENTE DE TIMBRAJE"));
    EXPECT_FALSE(lines.contains("COMPROBANTE NO FISCAL"));

    // An unreachable printer reaches the caller with the user's text.
    int closed = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    choosePrinter(closed);
    // reprintLast lets the exception through, while printForSale turns the same trouble into
    // PrintOutcome::failed. Callers of reprintLast must be ready to catch it.
    try {
        run(boletas.reprintLast());
        ADD_FAILURE() << "no failure";
    } catch (const PrinterException& e) {
        EXPECT_TRUE(e.message().startsWith(QString::fromUtf8("No se pudo conectar con "))) << e.message().toStdString();
    }
}

TEST_F(PrintServicesTest, LastCompletedSaleIsFollowedLive) {
    auto watch = readLastCompletedSale(c);
    // The first query runs in the background, so an empty sale means "none" only once loaded is
    // true.
    ASSERT_TRUE(waitUntil([&] { return watch->loaded(); }));
    EXPECT_FALSE(watch->sale().has_value());
    EXPECT_EQ(readLastCompletedSale(c), watch);  // one per container while held
    writeSale("s-1", "boleta_afecta", {{"Pan", 100000}});
    // Tests that a sale is present before looking at its id, because the predicate is also called
    // before the change has arrived.
    ASSERT_TRUE(waitUntil([&] { return watch->sale() && watch->sale()->id == "s-1"; }));
    // The weak pointer watches the object without holding it. That it expires after the reset
    // shows that the container keeps no owning reference of its own.
    std::weak_ptr<LastCompletedSaleWatch> weak = watch;
    watch.reset();
    EXPECT_TRUE(weak.expired());  // dropped with its last holder
}

// ---- facturas -----------------------------------------------------------------------------

TEST_F(PrintServicesTest, SignedFacturaPrintsBothCopiesWithTheTerminalAndShop) {
    signIn();
    writeEmisor();
    writeDevice();
    choosePrinter(printer.port());
    writeSale("s-f", "factura", {{"Martillo", 690000}});
    // Stored as issued in one step, with folio 4321 in both the row and the XML.
    run(db().dao<ManualInvoicesDao>().markIssued(facturaDocument("s-f"), 4321, serviceTestXml("33", 4321), 7001));

    EXPECT_EQ(run(c.read(facturaThermalPrintServiceProvider).printForSale("s-f")), PrintOutcome::printed);
    ASSERT_TRUE(waitUntil([&] { return printer.tickets.size() == 1; }));
    const TicketRender r = renderEscPos(printer.tickets.last());
    const QStringList lines = r.plainText().split('\n');
    // Both copies travel as one ticket with a cut after each, which is why one arrival is awaited
    // but two cuts are counted. The folio appears on both, the CEDIBLE mark on one.
    EXPECT_EQ(r.cuts.size(), 2u);
    EXPECT_EQ(lines.count("Nro. 4321"), 2);
    EXPECT_EQ(lines.count("CEDIBLE"), 1);
    // Shop and terminal are pushed to the two ends of one 48-character line: 25 characters, 11
    // spaces and 12 characters.
    EXPECT_TRUE(lines.contains("SUCURSAL: Sucursal Centro           Caja: Caja 2"));
    EXPECT_TRUE(lines.contains("S.I.I. - 81234567"));
    // The stored reference has type 801, and the ticket prints its name instead of the number.
    EXPECT_TRUE(lines.contains("TIPO DOCUMENTO: Orden de Compra"));
    // The total is that of the document's own lines, 5000 + 6900, and not the $6.900 of the sale
    // row.
    EXPECT_TRUE(lines.contains("TOTAL                   $                 11.900"));

    // The preview takes the same path by the sale's document type.
    const std::optional<QByteArray> preview = run(c.read(saleTicketServiceProvider).buildForSale("s-f"));
    ASSERT_TRUE(preview);
    // Compares what would be seen on paper, so the preview cannot drift from the printed ticket.
    EXPECT_EQ(renderEscPos(*preview).plainText(), r.plainText());
}

TEST_F(PrintServicesTest, UnreadableStoredLinesFailTheFactura) {
    // Needed to get as far as the document: without a chosen printer the answer would be
    // noPrinter.
    choosePrinter(printer.port());
    ManualInvoicesDao::Document doc = facturaDocument("s-f");
    // Valid JSON, but an object where a list of lines is expected.
    doc.detalleJson = QStringLiteral(R"({"nombre":"no es una lista"})");
    run(db().dao<ManualInvoicesDao>().insertPending(doc));
    // The same error shows in two ways: printForSale catches it and answers failed, while
    // buildTicket passes FacturaJsonError on to its caller.
    EXPECT_EQ(run(c.read(facturaThermalPrintServiceProvider).printForSale("s-f")), PrintOutcome::failed);
    EXPECT_THROW(run(c.read(facturaThermalPrintServiceProvider).buildTicket("s-f")), FacturaJsonError);
}

TEST_F(PrintServicesTest, FacturaPdfFromTheSigner) {
    signIn();
    writeEmisor();
    FacturaPrintService& service = c.read(facturaPrintServiceProvider);
    const QByteArray pdf = run(service.generatePdfBytes(serviceTestXml("33", 4321)));
    EXPECT_TRUE(pdf.startsWith("%PDF"));

    run(service.printDte(serviceTestXml("33", 4321)));
    ASSERT_EQ(pdfOutput->printed.size(), 1);
    EXPECT_TRUE(pdfOutput->printed[0].startsWith("%PDF"));
    EXPECT_EQ(pdfOutput->jobs, QStringList{"Document"});

    // The return value tells whether a file was written, so a cancelled dialog gives false and is
    // not an error.
    EXPECT_TRUE(run(service.downloadDte(serviceTestXml("33", 4321), "factura-4321.pdf")));
    EXPECT_EQ(pdfOutput->titles.last(), "Guardar factura|factura-4321.pdf");
    QFile saved(pdfOutput->savePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().startsWith("%PDF"));
    // The file must be gone before the cancelled download, otherwise the check that nothing was
    // written would find this one.
    saved.remove();

    pdfOutput->cancel = true;
    EXPECT_FALSE(run(service.downloadDte(serviceTestXml("33", 4321), "factura-4321.pdf")));
    EXPECT_FALSE(QFile::exists(pdfOutput->savePath));

    try {
        // The element is never closed, so the XML is not well formed; the user gets a fixed
        // sentence and not the parser's own words.
        run(service.printDte(QStringLiteral("<DTE>")));
        ADD_FAILURE() << "no failure";
    } catch (const FacturaPrintException& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("el XML del documento no es válido"));
    }
}

TEST_F(PrintServicesTest, AMissingSignerIsReportedToTheUser) {
    // Replaces the factory set by the fixture. It has to happen before the signer is first read,
    // since the container keeps what a factory returned.
    c.overrideWith(siiDteSignerProvider, [](Container&) -> std::shared_ptr<SiiDteSigner> {
        return SiiDteSigner::open(QStringLiteral("/nonexistent/libsiidte.so"));
    });
    try {
        run(c.read(facturaPrintServiceProvider).printDte(serviceTestXml("33", 1)));
        ADD_FAILURE() << "no failure";
    } catch (const FacturaPrintException& e) {
        // The text comes from loading the library and depends on the system, so the test asks only
        // that there is one.
        EXPECT_FALSE(e.message().isEmpty());
    }
    try {
        // The same missing library reaches the boleta side as a PrinterException, with the prefix
        // used for all seal failures checked here.
        run(c.read(boletaTimbreServiceProvider).forBoleta(39, serviceTestXml("39", 1), "s-1"));
        ADD_FAILURE() << "no failure";
    } catch (const PrinterException& e) {
        EXPECT_TRUE(e.message().startsWith(QString::fromUtf8("No se pudo generar el timbre electrónico: ")));
    }
}

// ---- seal signed on the server ------------------------------------------------------------

TEST_F(PrintServicesTest, ServerSealsAreKeptForTheLastSixteenSales) {
    auto sii = std::make_shared<ServiceTestSiiDatasource>(c);
    // Must precede the first read of the seal service, which would otherwise be built on the real
    // datasource.
    c.overrideWithValue(siiGrpcDatasourceProvider, std::static_pointer_cast<SiiGrpcDatasource>(sii));
    c.overrideWithValue(dteSigningModeProvider, std::make_shared<DteSigningMode>(DteSigningMode::remote));
    BoletaTimbreService& timbres = c.read(boletaTimbreServiceProvider);

    try {
        // Without a session the service refuses before calling the server: the count of 17 further
        // down does not include this attempt.
        run(timbres.forBoleta(39, "<x/>", "s-0"));
        ADD_FAILURE() << "no failure";
    } catch (const PrinterException& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("No se pudo generar el timbre electrónico: sin organización en sesión."));
    }
    signIn();
    // Seventeen different sales, one more than are kept, so storing s-17 pushes out s-1, the
    // oldest.
    for (int i = 1; i <= 17; ++i) {
        const QImage image = run(timbres.forBoleta(39, "<x/>", QStringLiteral("s-%1").arg(i)));
        // The server's symbol is narrower than the paper; the service centres it with the same
        // margins as a locally signed seal.
        EXPECT_EQ(image.width(), 576);
    }
    EXPECT_EQ(sii->lastColumns, kTimbreColumns);
    EXPECT_EQ(sii->lastCode, 39);
    run(timbres.forBoleta(39, "<x/>", "s-17"));  // kept
    // Still 17: asking again for the newest sale was answered from memory.
    EXPECT_EQ(sii->timbreCalls.size(), 17);
    run(timbres.forBoleta(39, "<x/>", "s-1"));  // the first one was let go
    EXPECT_EQ(sii->timbreCalls.size(), 18);

    // Set after the successful calls. s-99 has not been asked for before, so it cannot be answered
    // from memory and must reach the failing server.
    sii->failWith = QStringLiteral("La venta aún no tiene boleta emitida.");
    try {
        run(timbres.forBoleta(39, "<x/>", "s-99"));
        ADD_FAILURE() << "no failure";
    } catch (const PrinterException& e) {
        // The server's own sentence is kept and follows the usual prefix, so the user reads the
        // cause.
        EXPECT_EQ(e.message(), QString::fromUtf8("No se pudo generar el timbre electrónico: La venta aún no tiene "
                                                 "boleta emitida."));
    }
}

TEST_F(PrintServicesTest, BoletaPdfOnlyForAnIssuedBoleta) {
    auto sii = std::make_shared<ServiceTestSiiDatasource>(c);
    c.overrideWithValue(siiGrpcDatasourceProvider, std::static_pointer_cast<SiiGrpcDatasource>(sii));
    BoletaPdfPrintService& pdfs = c.read(boletaPdfPrintServiceProvider);
    // Returns the message of the expected exception, or a marker text when none is thrown, so that
    // a comparison fails readably. Exceptions of another type are not caught and fail the test
    // themselves.
    const auto failure = [&](const QString& sale) {
        try {
            run(pdfs.fetchPdf(sale));
        } catch (const BoletaPdfException& e) {
            return e.message();
        }
        return QStringLiteral("<no failure>");
    };
    // Runs before signIn on purpose: the session is checked ahead of the document's state, so the
    // message is about the organisation.
    EXPECT_EQ(failure("s-1"), QString::fromUtf8("Sin organización en sesión."));
    signIn();
    run(db().dao<SiiDteLocalDao>().insertPending("s-1"));
    EXPECT_EQ(failure("s-1"), QString::fromUtf8("La boleta aún no está emitida; no hay documento que imprimir."));
    issueBoleta("s-2", 55, 1);
    run(pdfs.print("s-2"));
    // A single entry for the whole test so far: the two refused attempts ended before the server
    // was asked.
    EXPECT_EQ(sii->pdfCalls, QStringList{"s-2:39"});
    ASSERT_EQ(pdfOutput->printed.size(), 1);
    EXPECT_EQ(pdfOutput->printed[0], QByteArray("%PDF-1.4 boleta"));
    sii->failWith = QStringLiteral("El servidor rechazó la boleta.");
    // The rejection thrown by the datasource arrives as a BoletaPdfException with its text
    // unchanged.
    EXPECT_EQ(failure("s-2"), QString::fromUtf8("El servidor rechazó la boleta."));
}

// ---- cash count ---------------------------------------------------------------------------

TEST_F(PrintServicesTest, CashCountOfAClosedShift) {
    signIn();
    writeEmisor();
    writeDevice();
    choosePrinter(printer.port());
    CashSessionsDao& cash = db().dao<CashSessionsDao>();
    // A fixed local time, so that the printed opening, 09:05, and the closing eight hours later,
    // 17:05, can be compared literally.
    const QDateTime opened(QDate(2025, 2, 14), QTime(9, 5));
    run(cash.open({.id = QStringLiteral("9f8e7d6c-1111-4000-8000-000000000001"),
                   .storeId = QStringLiteral("st-1"),
                   .deviceId = QStringLiteral("dev-1"),
                   .cashierId = QStringLiteral("u1"),
                   .cashierName = QString::fromUtf8("Ñuño Pérez"),
                   .openingCashCents = qint64(2000000),
                   .openedAt = opened}));
    // A withdrawal of $15.000 from an opening float of $20.000 leaves $5.000 in the drawer. The
    // kind "out" is what makes the summary show it as $-15.000.
    run(cash.registerMovement({.id = QStringLiteral("m-1"),
                               .shiftLocalId = QStringLiteral("9f8e7d6c-1111-4000-8000-000000000001"),
                               .kind = QStringLiteral("out"),
                               .amountCents = qint64(1500000),
                               .reason = QStringLiteral("withdrawal"),
                               .notes = QString::fromUtf8("Depósito"),
                               .createdAt = opened.addSecs(3600)}));
    // The last two amounts are the counted and the expected cash: 250000 against 500000, so the
    // ticket must report $2.500 missing.
    run(cash.closeSession(QStringLiteral("9f8e7d6c-1111-4000-8000-000000000001"), opened.addSecs(8 * 3600),
                          QStringLiteral("u1"), QStringLiteral("Ana"), std::nullopt, 250000, 500000));

    EXPECT_EQ(run(c.read(cashArqueoPrintServiceProvider).printForSession("9f8e7d6c-1111-4000-8000-000000000001")),
              PrintOutcome::printed);
    ASSERT_TRUE(waitUntil([&] { return printer.tickets.size() == 1; }));
    const QStringList lines = printer.lastLines();
    // The session is shown by the first eight characters of its id in capitals. The stored reason
    // "withdrawal" is printed as a Spanish phrase, with the note on an indented line of its own.
    for (const QString& want :
         {QString("MINIMARKET EL ROBLE SPA"), QString("Sucursal Centro"), QString("Terminal: Caja 2"),
          QString("Caja: 9F8E7D6C"), QString("Apertura: 14/02/2025 09:05"), QString("Cierre:   14/02/2025 17:05"),
          QString::fromUtf8("Abrió: Ñuño Pérez"), QString::fromUtf8("Cerró: Ana"),
          QString::fromUtf8("- Retiro a bóveda o banco $15.000"), QString::fromUtf8("   Depósito"), QString("Retiros y gastos $-15.000"), QString("EFECTIVO ESPERADO $5.000"),
          QString("EFECTIVO CONTADO $2.500"), QString("FALTANTE $2.500")}) {
        // Adds the wanted line to the failure output, since the loop would otherwise not tell
        // which one is missing.
        EXPECT_TRUE(lines.contains(want)) << want.toStdString();
    }
}

}  // namespace
}  // namespace palvenor
