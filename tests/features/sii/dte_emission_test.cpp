// Boletas, facturas and credit notes signed on the terminal against the development server:
// folios from leased blocks, the saved XML, reports and uploads, and folio safety under retries,
// restores and many emissions at once.

#include "dte_fixture.h"

#include "core/diagnostics/app_logger.h"
#include "core/services/app_paths.h"
#include "database/daos/dte_folio_claims_dao.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/parameters_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/daos/sii_folio_dao.h"
#include "features/sii/data/services/boleta_emission_service.h"
#include "features/sii/data/services/dte_outbox_service.h"
#include "features/sii/data/services/factura_emission_service.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "support/document_amounts.h"
#include "support/loopback_grpc_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

namespace palvenor::test {
namespace dte_emission_test {

// The server as this terminal sees it: answering, or away, each folio call then failing as against
// a closed connection, or with a failure the client does not name.
class DteSwitchableSii : public SiiGrpcDatasource {
public:
    enum class Away { no, unreachable, unnamed };
    using SiiGrpcDatasource::SiiGrpcDatasource;
    QCoro::Task<::sii::LeaseFoliosResponse> leaseFolios(QString deviceId, int dteCode, QString environment,
                                                        int wantCount) override {
        failIfAway();
        auto call = SiiGrpcDatasource::leaseFolios(deviceId, dteCode, environment, wantCount);
        co_return co_await call;
    }
    QCoro::Task<QList<DeviceLeaseDto>> listDeviceLeases(QString deviceId, QString environment) override {
        failIfAway();
        auto call = SiiGrpcDatasource::listDeviceLeases(deviceId, environment);
        co_return co_await call;
    }
    Away away = Away::no;

private:
    void failIfAway() const {
        if (away == Away::unreachable) throw SiiUnavailableException(QStringLiteral("No se pudo conectar con el servidor."));
        if (away == Away::unnamed) throw std::runtime_error("canal cerrado");
    }
};

class DteEmissionTest : public DteFixture {
protected:
    BoletaEmissionService& boletas() { return c.read(boletaEmissionServiceProvider); }
    FacturaEmissionService& facturas() { return c.read(facturaEmissionServiceProvider); }
    FolioOrchestrator& folios() { return c.read(folioOrchestratorProvider); }
    SiiDteLocalData boletaRow(const QString& saleId) { return *run(db().dao<SiiDteLocalDao>().get(saleId)); }
    QList<SiiFolioLease> leaseRows() { return run(db().select(siiFolioLeasesTable(), {})); }

    FacturaDraft facturaDraftFor(int tipo) {
        FacturaDraft d;
        d.tipoDte = tipo;
        d.rut = QStringLiteral("76123456-0");
        d.razonSocial = QStringLiteral("Panadería La Ñusta Ltda.");
        d.giro = QStringLiteral("Panadería");
        d.direccion = QStringLiteral("Los Aromos 55");
        d.comuna = QStringLiteral("Providencia");
        d.ciudad = QStringLiteral("Santiago");
        FacturaDetalle line;
        line.nombre = QStringLiteral("Harina 25 kg");
        line.cantidad = DteNumber::integer(2);
        line.precio = DteNumber::integer(15000);
        d.detalle = {line};
        d.detalleProductIds = {QStringLiteral("p-harina")};
        if (tipo == 61) {
            FacturaReferencia ref;
            ref.tpoDocRef = QStringLiteral("33");
            ref.folioRef = 1;
            ref.codRef = 1;
            ref.razonRef = QStringLiteral("Anula factura");
            d.referencias = {ref};
        }
        return d;
    }

    QStringList savedXmlFiles() {
        return QDir(BoletaEmissionService::xmlFolder()).entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    }
};

TEST_F(DteEmissionTest, BoletaIsSignedSavedInItsOwnEncodingReportedAndRechargedAtNinetyPercent) {
    registerTerminal();
    // A block of 10 folios, so the reserve comes after the 9th.
    run(db().dao<ParametersDao>().replaceFromRemote({.blindCashCount = true, .commitmentNotifyDaysBefore = 3, .defaultLeaseSize = 10, .requireOpenShift = false}));
    const FolioLeaseOutcome leased = run(folios().ensureFoliosFor(39));
    ASSERT_TRUE(leased.ok) << leased.error.value_or(QString()).toStdString();

    const QString saleId = makeSale({{QStringLiteral("Piñones tostados"), 199999, 1, 0.5, QStringLiteral("kg")},
                                     {QStringLiteral("Pan amasado"), 150000, 2}});
    run(boletas().emitForSale(saleId));
    const SiiDteLocalData row = boletaRow(saleId);
    ASSERT_EQ(row.status, "issued") << row.lastError.value_or(QString()).toStdString();
    EXPECT_EQ(row.folio, 1);
    EXPECT_FALSE(row.reported);
    ASSERT_TRUE(row.dteXml);

    // "out/dte/39_<folio>_<secs>.xml", in ISO-8859-1 as the declaration says: the ñ is one byte.
    const QStringList files = savedXmlFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("39_1_"))) << files.first().toStdString();
    QFile saved(BoletaEmissionService::xmlFolder() + QLatin1Char('/') + files.first());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    EXPECT_TRUE(bytes.contains("encoding=\"ISO-8859-1\""));
    EXPECT_TRUE(bytes.contains(QByteArray("Pi\xF1ones")));
    EXPECT_FALSE(bytes.contains(QByteArray("Pi\xC3\xB1ones")));
    EXPECT_EQ(QString::fromLatin1(bytes), *row.dteXml);

    // Reported in the outbox's report run: the server's next folio for the block follows.
    run(c.read(dteOutboxServiceProvider).reportPending());
    EXPECT_TRUE(boletaRow(saleId).reported);
    EXPECT_FALSE(run(c.read(dteOutboxServiceProvider).hasUnreported()));
    sii::ListDeviceLeasesRequest ask;
    ask.set_deviceid(deviceId.toStdString());
    ask.set_environment("production");
    const auto onServer = run(api::SiiServiceClient(c.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(c))
                                  .listDeviceLeases(ask));
    ASSERT_EQ(onServer.leases_size(), 1);
    EXPECT_EQ(onServer.leases(0).nextfolio(), 2);

    // Folios 2..9 leave the block 90 % used: the recharge leases a reserve block, only once.
    for (int i = 0; i < 8; ++i) run(boletas().emitForSale(makeSale({{QStringLiteral("Queque"), 300000, 1}})));
    run(folios().maybeRecharge(39));
    run(folios().maybeRecharge(39));
    EXPECT_EQ(leaseRows().size(), 2);
    EXPECT_EQ(run(db().dao<SiiFolioDao>().blocksWithFoliosCount(39, QStringLiteral("production"))), 2);
}

TEST_F(DteEmissionTest, RechargeLeasesAReserveOnlyFromNinetyPercentAndWithoutOne) {
    registerTerminal();
    struct Case {
        const char* name;
        qint64 start, end, next;
        bool reserveStored;
        bool leases;
    } cases[] = {
        {"91 of 1..100", 1, 100, 91, false, true},
        {"90 of 1..100", 1, 100, 90, false, false},
        {"95 with a reserve", 1, 100, 95, true, false},
        {"14 of 5..14", 5, 14, 14, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        run(db().run([](db::Db& d) { d.execute(QStringLiteral("DELETE FROM sii_folio_leases"), {}, {QStringLiteral("sii_folio_leases")}); }));
        run(db().dao<SiiFolioDao>().saveRestoredLease({QStringLiteral("in-use"), 39, k.start, k.end, k.next,
                                                       QStringLiteral("Q0FG"), QStringLiteral("production")}));
        if (k.reserveStored) {
            run(db().dao<SiiFolioDao>().saveRestoredLease({QStringLiteral("reserve"), 39, 500, 599, 500,
                                                           QStringLiteral("Q0FG"), QStringLiteral("production")}));
        }
        const auto before = leaseRows().size();
        run(folios().maybeRecharge(39));
        EXPECT_EQ(leaseRows().size(), before + (k.leases ? 1 : 0));
    }
}

TEST_F(DteEmissionTest, FailedSigningKeepsTheFolioOnTheRowAndTheRetrySignsWithIt) {
    registerTerminal();
    ASSERT_TRUE(run(folios().ensureFoliosFor(39)).ok);
    // The CAF belongs to the organisation's RUT: with another one the signer refuses.
    const QString sealed = run(db().dao<SiiEmisorConfigDao>().get(kDteOrgId))->certMaterialEnc;
    setIssuer(QStringLiteral("11111111-1"));
    const QString first = makeSale({{QStringLiteral("Pan"), 100000, 1}});
    run(boletas().emitForSale(first));
    SiiDteLocalData pending = boletaRow(first);
    EXPECT_EQ(pending.status, "pending");
    EXPECT_EQ(pending.folio, 1);
    ASSERT_TRUE(pending.lastError);
    EXPECT_FALSE(pending.lastError->isEmpty());

    // Asking again before the cause is fixed burns nothing either.
    run(boletas().emitForSale(first));
    EXPECT_EQ(boletaRow(first).folio, 1);
    EXPECT_EQ(run(db().dao<SiiFolioDao>().activeLease(39, QStringLiteral("production")))->nextNum, 2);

    setIssuer(devserver::devCompactRut(QStringLiteral("76.543.210-3")), sealed);
    run(boletas().emitForSale(first));
    EXPECT_EQ(boletaRow(first).status, "issued");
    EXPECT_EQ(boletaRow(first).folio, 1);
    const QString second = makeSale({{QStringLiteral("Leche"), 99000, 1}});
    run(boletas().emitForSale(second));
    EXPECT_EQ(boletaRow(second).folio, 2);
}

TEST_F(DteEmissionTest, WhatIsMissingLeavesThePendingRowWithItsMessageBeforeAnyFolioIsTaken) {
    registerTerminal();
    ASSERT_TRUE(run(folios().ensureFoliosFor(39)).ok);
    const QString sealed = run(db().dao<SiiEmisorConfigDao>().get(kDteOrgId))->certMaterialEnc;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString message;
    } cases[] = {
        {"no certificate", [&] { setIssuer(devserver::devCompactRut(QStringLiteral("76.543.210-3")), QString()); },
         QStringLiteral("Configuración SII incompleta (emisor o certificado).")},
        {"material of another organisation",
         [&] {
             setIssuer(devserver::devCompactRut(QStringLiteral("76.543.210-3")),
                       run(c.read(signingMaterialVaultProvider).seal(QStringLiteral("otra"), SigningMaterial{certPfxB64, certPassword})));
         },
         QStringLiteral("Firma no disponible en este equipo (")},
        {"no block", [&] {
             EXPECT_EQ(run(db().dao<SiiFolioDao>().activeLease(39, QStringLiteral("production")))->nextNum, 1);
             setIssuer(devserver::devCompactRut(QStringLiteral("76.543.210-3")), sealed);
             run(db().run([](db::Db& d) { d.execute(QStringLiteral("DELETE FROM sii_folio_leases"), {}, {QStringLiteral("sii_folio_leases")}); }));
         },
         QStringLiteral("Sin folios disponibles offline para DTE 39.")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.arrange();
        const QString sale = makeSale({{QStringLiteral("Pan"), 100000, 1}});
        run(boletas().emitForSale(sale));
        const SiiDteLocalData row = boletaRow(sale);
        EXPECT_EQ(row.status, "pending");
        EXPECT_TRUE(row.lastError.value_or(QString()).startsWith(k.message)) << row.lastError.value_or(QString()).toStdString();
        EXPECT_FALSE(row.folio);
    }
}

TEST_F(DteEmissionTest, ManyBoletasAtOnceGetDistinctFolios) {
    registerTerminal();
    ASSERT_TRUE(run(folios().ensureFoliosFor(39)).ok);
    QStringList sales;
    for (int i = 0; i < 24; ++i) sales << makeSale({{QStringLiteral("Café %1").arg(i), 250000, 1}});
    std::vector<QCoro::Task<void>> running;
    for (const QString& s : sales) running.push_back(boletas().emitForSale(s));
    // The outbox pass and the sales overlap: a row the sale is signing is not signed twice.
    running.push_back(boletas().processPending());
    for (auto& t : running) run(std::move(t));
    QSet<qint64> seen;
    for (const QString& s : sales) {
        const SiiDteLocalData row = boletaRow(s);
        ASSERT_EQ(row.status, "issued") << row.lastError.value_or(QString()).toStdString();
        EXPECT_FALSE(seen.contains(*row.folio)) << *row.folio;
        seen.insert(*row.folio);
    }
    EXPECT_EQ(seen.size(), 24);
    EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 24);
    EXPECT_EQ(savedXmlFiles().size(), 24);
}

TEST_F(DteEmissionTest, RestoreNeverMovesTheNextFolioBackNorTakesOverABlockNotHeldHere) {
    registerTerminal();
    ASSERT_TRUE(run(folios().ensureFoliosFor(39)).ok);  // block 1..100 on the server, nothing reported
    for (int i = 0; i < 5; ++i) run(boletas().emitForSale(makeSale({{QStringLiteral("Pan"), 100000, 1}})));
    run(folios().restoreLeases());
    const auto block = run(db().dao<SiiFolioDao>().activeLease(39, QStringLiteral("production")));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->nextNum, 6);  // the server still says 1
    EXPECT_TRUE(block->active);
    const QString next = makeSale({{QStringLiteral("Pan"), 100000, 1}});
    run(boletas().emitForSale(next));
    EXPECT_EQ(boletaRow(next).folio, 6);

    // The block the server lists is not here any more (another installation of this terminal may
    // sign from it): a restore leaves it at the server.
    run(db().run([](db::Db& d) { d.execute(QStringLiteral("DELETE FROM sii_folio_leases"), {}, {QStringLiteral("sii_folio_leases")}); }));
    run(folios().restoreLeases());
    EXPECT_TRUE(leaseRows().isEmpty());
}

TEST_F(DteEmissionTest, EnsureLeasesItsOwnBlockWhenNoneIsHeldAndLeasesAreSingleFlight) {
    registerTerminal();
    ASSERT_TRUE(run(folios().ensureFoliosFor(39)).ok);
    const QString first = leaseRows().at(0).id;
    run(db().run([](db::Db& d) { d.execute(QStringLiteral("DELETE FROM sii_folio_leases"), {}, {QStringLiteral("sii_folio_leases")}); }));
    ASSERT_TRUE(run(folios().ensureFoliosFor(39)).ok);
    ASSERT_EQ(leaseRows().size(), 1);
    EXPECT_NE(leaseRows().at(0).id, first);  // a block of its own, not the one it no longer holds

    // Two charges asking for a factura block together share one lease.
    auto a = folios().ensureFoliosFor(33);
    auto b = folios().ensureFoliosFor(33);
    EXPECT_TRUE(run(std::move(a)).ok);
    EXPECT_TRUE(run(std::move(b)).ok);
    int facturaBlocks = 0;
    for (const auto& l : leaseRows()) facturaBlocks += l.dteCode == 33 ? 1 : 0;
    EXPECT_EQ(facturaBlocks, 1);
}

TEST_F(DteEmissionTest, LeaseFailuresSayWhetherTheServerWasReachable) {
    registerTerminal();
    server->shutdown();
    const FolioLeaseOutcome outcome = run(folios().ensureFoliosFor(39));
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.offline);
    EXPECT_TRUE(outcome.error.value_or(QString()).endsWith(QStringLiteral("\nDTE 39, ambiente producción.")))
        << outcome.error.value_or(QString()).toStdString();
}

TEST_F(DteEmissionTest, FacturaOfASaleIsIssuedOnceAndUploadedByTheNextPass) {
    registerTerminal();
    ASSERT_TRUE(run(folios().ensureFoliosFor(33)).ok);
    const QString sale = QStringLiteral("sale-f1");
    FacturaDraft draft = facturaDraftFor(33);
    draft.detalle[0].descuentoMonto = 999999;  // more than the line: capped at its amount
    const FacturaEmissionResult first = run(facturas().emit(draft, {.reportNow = false, .saleLocalId = sale}));
    ASSERT_TRUE(first.ok) << first.error.value_or(QString()).toStdString();
    EXPECT_EQ(first.folio, 1);
    const auto stored = run(db().dao<ManualInvoicesDao>().getBySaleLocalId(sale));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->reported);
    EXPECT_EQ(facturaDetallesFromJson(stored->detalleJson.toUtf8()).at(0).descuentoMonto, 30000);

    // Asked again for the same sale: the same document, no second folio.
    const FacturaEmissionResult again = run(facturas().emit(draft, {.reportNow = false, .saleLocalId = sale}));
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.folio, 1);
    EXPECT_EQ(again.documentId, first.documentId);

    EXPECT_TRUE(run(c.read(dteOutboxServiceProvider).hasUnreported()));
    run(c.read(dteOutboxServiceProvider).reportPending());
    EXPECT_TRUE(run(db().dao<ManualInvoicesDao>().getBySaleLocalId(sale))->reported);
}

// A gross document that could not be signed at once is retried as the same gross document:
// the mark kept beside its row rebuilds the request, and its total stays what was charged.
TEST_F(DteEmissionTest, AGrossFacturaRetriedByTheOutboxKeepsItsChargedTotal) {
    registerTerminal();
    FacturaDraft draft = facturaDraftFor(33);
    draft.detalle[0].cantidad = DteNumber::real(2.3);
    draft.detalle[0].precio = DteNumber::integer(2990);
    draft.montoBruto = true;
    const QString sealed = run(db().dao<SiiEmisorConfigDao>().get(kDteOrgId))->certMaterialEnc;
    setIssuer(devserver::devCompactRut(QStringLiteral("76.543.210-3")), QString());
    const FacturaEmissionResult first = run(facturas().emit(draft, {.reportNow = false, .saleLocalId = QStringLiteral("sale-g")}));
    ASSERT_FALSE(first.ok);  // no signing material here yet
    ASSERT_TRUE(first.documentId);
    EXPECT_TRUE(run(db().dao<ManualInvoicesDao>().montoBruto(*first.documentId)));

    setIssuer(devserver::devCompactRut(QStringLiteral("76.543.210-3")), sealed);
    run(facturas().processPending());
    const auto row = run(db().dao<ManualInvoicesDao>().getBySaleLocalId(QStringLiteral("sale-g")));
    ASSERT_TRUE(row && row->dteXml);
    EXPECT_EQ(row->status, "issued") << row->lastError.value_or(QString()).toStdString();
    EXPECT_TRUE(row->dteXml->contains(QStringLiteral("<MntBruto>1</MntBruto>")));
    EXPECT_TRUE(row->dteXml->contains(QStringLiteral("<MntTotal>6877</MntTotal>")));

    // A net document gets no mark, and a line that cannot be signed exactly is refused unstored.
    const FacturaEmissionResult net = run(facturas().emit(facturaDraftFor(33), {.reportNow = false}));
    ASSERT_TRUE(net.ok && net.documentId);
    EXPECT_FALSE(run(db().dao<ManualInvoicesDao>().montoBruto(*net.documentId)));
    EXPECT_TRUE(net.dteXml->contains(QStringLiteral("<MntTotal>35700</MntTotal>")));
    FacturaDraft huge = facturaDraftFor(33);
    huge.detalle[0].precio = DteNumber::real(8e18);
    const FacturaEmissionResult refused = run(facturas().emit(huge));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, QStringLiteral("La línea 1 tiene un monto fuera de rango."));
    EXPECT_FALSE(refused.documentId);
}

// Lines the signer carries one by one whose total with IVA it would refuse: refused before a folio
// is taken, and nothing is kept pending for it; the next factura gets the first folio.
TEST_F(DteEmissionTest, AFacturaWhoseTotalWithTaxOverflowsIsRefusedBeforeItsFolio) {
    registerTerminal();
    ASSERT_TRUE(run(folios().ensureFoliosFor(33)).ok);
    FacturaDraft huge = facturaDraftFor(33);
    huge.detalle[0].cantidad = DteNumber::integer(1);
    huge.detalle[0].precio = DteNumber::integer(900'000'000'000'000);  // with 19 % above 15 digits
    ASSERT_EQ(huge.detalle[0].figures()->problem, dte::LineOutcome::Problem::none);
    const FacturaEmissionResult refused = run(facturas().emit(huge));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, QStringLiteral("El total del documento está fuera de rango."));
    EXPECT_FALSE(refused.documentId);
    EXPECT_TRUE(run(db().select(manualInvoicesLocalTable(), {})).isEmpty());

    const FacturaEmissionResult next = run(facturas().emit(facturaDraftFor(33)));
    ASSERT_TRUE(next.ok) << next.error.value_or(QString()).toStdString();
    EXPECT_EQ(next.folio, 1);
}

// A credit note of 61 lines, which no document carries, is refused before a row or a folio: nothing
// in the document table, no folio leased from the server or stored. The same return made as notes of
// 60 lines and of 1 is signed.
TEST_F(DteEmissionTest, ACreditNoteOfMoreThanSixtyLinesIsRefusedBeforeItsFolioAndTwoNotesCarryIt) {
    registerTerminal();
    FacturaDraft note = facturaDraftFor(61);
    note.detalle = std::vector<FacturaDetalle>(61, note.detalle.front());
    note.detalleProductIds = QStringList(61, QStringLiteral("p-harina"));
    const FacturaEmissionResult refused = run(facturas().emit(note));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, QStringLiteral("El documento tiene más de 60 líneas de detalle."));
    EXPECT_FALSE(refused.documentId);
    EXPECT_TRUE(run(db().select(manualInvoicesLocalTable(), {})).isEmpty());
    EXPECT_TRUE(run(db().select(siiFolioLeasesTable(), {})).isEmpty());

    for (const int lines : {60, 1}) {
        FacturaDraft part = note;
        part.detalle.resize(size_t(lines));
        part.detalleProductIds = QStringList(lines, QStringLiteral("p-harina"));
        const FacturaEmissionResult issued = run(facturas().emit(part));
        ASSERT_TRUE(issued.ok) << issued.error.value_or(QString()).toStdString();
        EXPECT_EQ(documentAmount(*issued.dteXml, QStringLiteral("MntTotal")), lines * 35700);
    }
    EXPECT_EQ(run(db().select(siiFolioLeasesTable(), {})).size(), 2);
}

TEST_F(DteEmissionTest, CreditNoteWithoutServerStaysPendingAndTheRetryReusesItsRow) {
    registerTerminal();
    const FacturaDraft note = facturaDraftFor(61);
    server->shutdown();
    const FacturaEmissionResult offline = run(facturas().emit(note));
    EXPECT_FALSE(offline.ok);
    EXPECT_EQ(offline.error, QStringLiteral("No se pudo arrendar folio para DTE 61: No se pudo conectar con el servidor."));
    ASSERT_TRUE(offline.documentId);
    const auto pendingRows = run(db().dao<ManualInvoicesDao>().pending());
    ASSERT_EQ(pendingRows.size(), 1);
    EXPECT_FALSE(pendingRows.first().folio);

    // A retry from the dialog re-attempts that same row; no second document appears.
    const FacturaEmissionResult retry = run(facturas().emit(note, {.documentId = offline.documentId}));
    EXPECT_FALSE(retry.ok);
    EXPECT_EQ(retry.documentId, offline.documentId);
    EXPECT_EQ(run(db().dao<ManualInvoicesDao>().pending()).size(), 1);
}

TEST_F(DteEmissionTest, CreditNoteLeasesOneFolioSignsAndReportsAtOnce) {
    registerTerminal();
    const FacturaEmissionResult issued = run(facturas().emit(facturaDraftFor(61)));
    ASSERT_TRUE(issued.ok) << issued.error.value_or(QString()).toStdString();
    EXPECT_EQ(issued.folio, 1);
    const auto row = run(db().dao<DteFolioClaimsDao>().invoice(*issued.documentId));
    EXPECT_TRUE(row->reported);
    // The leased folio's block is kept, used up, so a restore never hands it out again.
    const auto block = run(db().dao<SiiFolioDao>().activeLease(61, QStringLiteral("production")));
    EXPECT_FALSE(block);
    const FacturaEmissionResult next = run(facturas().emit(facturaDraftFor(61)));
    EXPECT_EQ(next.folio, 2);
}

TEST_F(DteEmissionTest, OneRefusedUploadNeverHoldsBackTheOthers) {
    registerTerminal();
    ASSERT_TRUE(run(folios().ensureFoliosFor(33)).ok);
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        const auto r = run(facturas().emit(facturaDraftFor(33), {.reportNow = false}));
        ASSERT_TRUE(r.ok);
        ids << *r.documentId;
    }
    // The second one names a folio the server never leased to this terminal: refused (9).
    run(db().run([id = ids[1]](db::Db& d) {
        d.execute(QStringLiteral("UPDATE manual_invoices_local SET folio = 999999 WHERE id = ?"), {id},
                  {QStringLiteral("manual_invoices_local")});
    }));
    run(facturas().reportPending());
    EXPECT_TRUE(run(db().dao<DteFolioClaimsDao>().invoice(ids[0]))->reported);
    const auto refused = *run(db().dao<DteFolioClaimsDao>().invoice(ids[1]));
    EXPECT_FALSE(refused.reported);
    EXPECT_TRUE(refused.lastError.value_or(QString()).contains(QStringLiteral("999999")));
    EXPECT_TRUE(run(db().dao<DteFolioClaimsDao>().invoice(ids[2]))->reported);
}

TEST_F(DteEmissionTest, ABoletaReportTheServerRefusesGoesRowByRowAndTheOthersAreReported) {
    registerTerminal();
    ASSERT_TRUE(run(folios().ensureFoliosFor(39)).ok);
    const QString good = makeSale({{QStringLiteral("Pan"), 100000, 1}});
    run(boletas().emitForSale(good));
    // A boleta whose folio this terminal was never leased: the server refuses any batch holding it.
    run(db().dao<SiiDteLocalDao>().markIssued({QStringLiteral("foreign"), 39, 900000, QStringLiteral("<DTE/>"), 5, false}));
    run(boletas().reportPending());
    EXPECT_TRUE(boletaRow(good).reported);
    const SiiDteLocalData refused = boletaRow(QStringLiteral("foreign"));
    EXPECT_FALSE(refused.reported);
    EXPECT_TRUE(refused.lastError.value_or(QString()).contains(QStringLiteral("900000")));
    // Refused for good: the next passes leave it alone for a while instead of asking again.
    run(boletas().reportPending());
    EXPECT_FALSE(boletaRow(QStringLiteral("foreign")).reported);
}

TEST_F(DteEmissionTest, TheCertificatePasswordAndPkcs12NeverReachTheLog) {
    registerTerminal();
    ASSERT_TRUE(run(folios().ensureFoliosFor(39)).ok);
    setIssuer(QStringLiteral("11111111-1"));  // a refused signing prints its diagnostics too
    run(boletas().emitForSale(makeSale({{QStringLiteral("Pan"), 100000, 1}})));
    run(facturas().emit(facturaDraftFor(61)));
    const QString log = run(AppLogger::readAll());
    EXPECT_FALSE(log.isEmpty());
    EXPECT_FALSE(log.contains(certPassword));
    EXPECT_FALSE(log.contains(certPfxB64.left(40)));
    EXPECT_FALSE(log.contains(QStringLiteral("cert_pfx_b64")));
}

// A factura charged without folios while the server was away ("Cobrar igual") waits pending; the
// outbox runs made meanwhile find no folio, and the first run once the server answers again leases a
// block and signs it, with no restart in between, however the server's absence showed.
TEST_F(DteEmissionTest, AFacturaChargedWithoutFoliosIsSignedByTheFirstOutboxRunOnceTheServerAnswers) {
    auto sii = std::make_shared<DteSwitchableSii>(c);
    c.overrideWithValue(siiGrpcDatasourceProvider, std::static_pointer_cast<SiiGrpcDatasource>(sii));
    registerTerminal();
    DteOutboxService& outbox = c.read(dteOutboxServiceProvider);
    const struct {
        const char* name;
        DteSwitchableSii::Away away;
    } cases[] = {{"unreachable", DteSwitchableSii::Away::unreachable}, {"failing unnamed", DteSwitchableSii::Away::unnamed}};
    qint64 folios = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Every block of facturas used up: the charge finds none here and the server is away.
        run(db().run([](db::Db& d) {
            d.execute(QStringLiteral("UPDATE sii_folio_leases SET next_num = lease_end + 1, active = 0 WHERE dte_code = 33"),
                      {}, {QStringLiteral("sii_folio_leases")});
        }));
        sii->away = k.away;
        const QString sale = QStringLiteral("sale-") + QString::fromLatin1(k.name);
        const FacturaEmissionResult charged =
            run(facturas().emit(facturaDraftFor(33), {.reportNow = false, .leaseOnDemand = false, .saleLocalId = sale}));
        EXPECT_FALSE(charged.ok);
        for (int pass = 0; pass < 3; ++pass) run(outbox.signPending());
        auto row = run(db().dao<ManualInvoicesDao>().getBySaleLocalId(sale));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status, QStringLiteral("pending"));
        EXPECT_FALSE(row->folio);
        EXPECT_EQ(row->lastError, QStringLiteral("Sin folios disponibles offline para DTE 33."));

        sii->away = DteSwitchableSii::Away::no;
        run(outbox.signPending());
        row = run(db().dao<ManualInvoicesDao>().getBySaleLocalId(sale));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status, QStringLiteral("issued")) << row->lastError.value_or(QString()).toStdString();
        ASSERT_TRUE(row->folio);
        EXPECT_GT(*row->folio, folios);
        folios = *row->folio;
    }
}

// A server that takes the connection and never answers: the folio check a charge waits for
// ("Obteniendo folios…") gives up within 15 seconds, as offline, so the cashier is offered to
// charge without folios. The program's own time-out for calls stays the usual one.
TEST_F(DteEmissionTest, AFolioCheckAgainstAServerThatNeverAnswersEndsWithinFifteenSecondsAsOffline) {
    LoopbackGrpcServer silent;
    for (const char* method : {"ListDeviceLeases", "LeaseFolios"}) {
        silent.on(std::string("/sii.SiiService/") + method, Reply::status(0).after(std::chrono::minutes(5)));
    }
    Container till;
    useOwnFolder(till, QStringLiteral("silent"));
    const auto config = silent.appConfig(root.file(QStringLiteral("silent")));
    ASSERT_EQ(config->callTimeout, api::AppConfig::kDefaultCallTimeout);
    till.overrideWithValue(api::appConfigProvider, config);
    run(till.read(sessionProvider)
            .save(std::make_shared<const AuthSession>(kDteOrgId, QStringLiteral("token"), QStringLiteral("u1"),
                                                      QStringLiteral("Cajera"), QStringLiteral("caja@losaromos.cl"),
                                                      QStringLiteral("cashier"), QStringList{}, QStringList{})));
    DeviceInfoEntity device;
    device.id = QStringLiteral("terminal-silencio");
    device.storeId = kDteStoreId;
    device.name = QStringLiteral("Caja 2");
    device.certFingerprint = QStringLiteral("fp");
    device.createdAt = QStringLiteral("2026-12-01T10:00:00Z");
    device.environment = QStringLiteral("production");
    run(till.read(deviceInfoProvider).save(device));

    QElapsedTimer waited;
    waited.start();
    const FolioLeaseOutcome outcome = run(till.read(folioOrchestratorProvider).ensureFoliosFor(33));
    EXPECT_LT(waited.elapsed(), 15000);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.offline);
    EXPECT_EQ(outcome.error, QStringLiteral("La solicitud tardó demasiado. Intenta de nuevo.\nDTE 33, ambiente producción."));
    EXPECT_EQ(silent.callCount("/sii.SiiService/LeaseFolios"), 1);
    till.dispose();
}

}  // namespace
}  // namespace palvenor::test
