// Where terminals and the server meet: two installations on one machine, each with its own data
// folder, register as two terminals with their own folio blocks; a folio the server says another
// document already used is a conflict the terminal stops on and says; and the server's sales report
// adds up to what the documents declare.

#include "dte_fixture.h"

#include "core/grpc/clients/all_clients.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "database/daos/dte_folio_claims_dao.h"
#include "database/daos/dte_folio_conflicts_dao.h"
#include "database/daos/dte_report_log_dao.h"
#include "database/database_health.h"
#include "database/tables/sii_folio_leases_table.h"
#include "features/device/data/device_info_local_datasource.h"
#include "features/device/presentation/device_setup_page.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "hardware/printer/printer_device.h"
#include "support/loopback_ticket_printer.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/daos/sii_folio_dao.h"
#include "features/device/data/device_grpc_datasource.h"
#include "features/device/presentation/device_setup_notifier.h"
#include "features/pos/presentation/widgets/folio_conflict_chip.h"
#include "features/sii/data/services/boleta_emission_service.h"
#include "features/sii/data/services/dte_folio_conflicts.h"
#include "features/sii/data/services/dte_outbox_service.h"
#include "features/sii/data/services/factura_emission_service.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "platform/machine_fingerprint.h"
#include "report.pb.h"
#include "sale.pb.h"
#include "support/document_amounts.h"
#include "support/view_test_kit.h"

#include <QDate>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>

#include <map>
#include <set>

namespace palvenor::test {
namespace terminals_and_server_test {

// The amounts a signed document declares, in whole pesos, and its line names.
struct Declared {
    qint64 neto = 0;
    qint64 exento = 0;
    qint64 iva = 0;
    qint64 total = 0;
    QStringList names;
};

Declared declaredIn(const QString& xml) {
    Declared d{documentAmount(xml, QStringLiteral("MntNeto")), documentAmount(xml, QStringLiteral("MntExe")),
               documentAmount(xml, QStringLiteral("IVA")), documentAmount(xml, QStringLiteral("MntTotal")), {}};
    const QRegularExpression name(QStringLiteral("<NmbItem>([^<]*)</NmbItem>"));
    for (auto it = name.globalMatch(xml); it.hasNext();) d.names << it.next().captured(1);
    return d;
}

class TerminalsAndServerTest : public DteFixture {
protected:
    // Another installation on this machine: its own data folder (database, key file, preference
    // store), the same server.
    Container& other() {
        if (!m_otherReady) {
            useOwnFolder(m_other, QStringLiteral("otra"));
            m_otherReady = true;
        }
        return m_other;
    }

    ~TerminalsAndServerTest() override { m_other.dispose(); }

    // Registers the terminal of `target` as the device setup page does: the program's own
    // fingerprint, the demo shop. Its device id.
    QString registerThroughSetup(Container& target, const QString& name) {
        signInIn(target);
        const QList<StoreEntity> shops = run(target.read(storeGrpcProvider).getStoresByOrg());
        const auto shop = std::find_if(shops.begin(), shops.end(), [](const StoreEntity& s) { return s.id == kDteStoreId; });
        EXPECT_NE(shop, shops.end());
        if (shop == shops.end()) return {};
        DeviceSetupNotifier& setup = target.read(deviceSetupNotifierProvider);
        run(setup.registerDevice(name, *shop, shops));
        EXPECT_TRUE(std::holds_alternative<DeviceSetupSuccess>(setup.state()));
        const std::optional<DeviceInfoEntity> record = target.read(deviceInfoProvider).device();
        EXPECT_TRUE(record);
        if (!record) return {};
        installSigningIn(target, record->id);
        return record->id;
    }

    // A boleta sold and signed on `target` (not reported yet): its sale id.
    QString signedBoleta(Container& target, const QString& terminal, const QString& product, qint64 cents) {
        const QString sale = makeSaleIn(target, terminal, {{product, cents, 1}});
        run(target.read(boletaEmissionServiceProvider).emitForSale(sale));
        return sale;
    }

    std::optional<SiiDteLocalData> boletaRow(Container& target, const QString& sale) {
        return run(target.read(appDatabaseProvider).dao<SiiDteLocalDao>().get(sale));
    }

    std::optional<ManualInvoicesLocalData> invoiceRow(Container& target, const QString& id) {
        return run(target.read(appDatabaseProvider).dao<ManualInvoicesDao>().getById(id));
    }

    Container m_other;
    bool m_otherReady = false;
};

// Two installations on one machine (two users, or two data folders) register through the setup
// page: two terminals with their own ids, fingerprints and folio blocks, whose boletas never share
// a folio on the server.
TEST_F(TerminalsAndServerTest, TwoInstallationsOnOneMachineAreTwoTerminalsWithTheirOwnFolios) {
    deviceId = registerThroughSetup(c, QStringLiteral("Caja M5-1"));
    const QString second = registerThroughSetup(other(), QStringLiteral("Caja M5-2"));
    ASSERT_FALSE(deviceId.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(deviceId, second);
    const QString key = QLatin1String(DeviceFingerprintService::kFallbackKey);
    EXPECT_NE(c.read(preferencesProvider).getString(key), other().read(preferencesProvider).getString(key));
    EXPECT_NE(c.read(deviceInfoProvider).device()->certFingerprint, other().read(deviceInfoProvider).device()->certFingerprint);

    const std::pair<Container*, QString> terminals[] = {{&c, deviceId}, {&other(), second}};
    std::vector<SiiFolioLease> blocks;
    for (const auto& [terminal, id] : terminals) {
        ASSERT_TRUE(run(terminal->read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
        const auto block = run(terminal->read(appDatabaseProvider).dao<SiiFolioDao>().activeLease(39, QStringLiteral("production")));
        ASSERT_TRUE(block);
        blocks.push_back(*block);
    }
    EXPECT_NE(blocks[0].id, blocks[1].id);
    EXPECT_TRUE(blocks[0].leaseEnd < blocks[1].leaseStart || blocks[1].leaseEnd < blocks[0].leaseStart);

    QStringList sales[2];
    for (int round = 0; round < 3; ++round) {
        for (int t = 0; t < 2; ++t) {
            sales[t] << signedBoleta(*terminals[t].first, terminals[t].second, QStringLiteral("Pan %1").arg(round), 120000 + t);
        }
    }
    for (int t = 0; t < 2; ++t) {
        run(terminals[t].first->read(dteOutboxServiceProvider).reportPending());
        for (const QString& sale : sales[t]) {
            const auto row = boletaRow(*terminals[t].first, sale);
            ASSERT_TRUE(row && row->folio);
            EXPECT_TRUE(row->reported) << row->lastError.value_or(QString()).toStdString();
            EXPECT_GE(*row->folio, blocks[size_t(t)].leaseStart);
            EXPECT_LE(*row->folio, blocks[size_t(t)].leaseEnd);
        }
    }
    std::map<qint64, std::set<QString>> salesOfFolio;
    for (const auto& f : server->reportedFolios()) {
        if (f.dteCode == 39) salesOfFolio[f.folio].insert(f.saleLocalId);
    }
    EXPECT_EQ(salesOfFolio.size(), 6u);
    for (const auto& [folio, of] : salesOfFolio) EXPECT_EQ(of.size(), 1u) << "folio " << folio;
}

// A terminal cloned from another after it registered in a way its start cannot tell (a disk image
// that keeps the machine, the path and the file) signs with the other's folios. The server counts
// the second boleta of a folio as a duplicate and refuses the second factura on it. The block that
// holds the folio is used no more, the log says it and the selling page shows it in plain words until
// it is read; the refused boleta's sale is issued again once on a fresh folio and reported, the
// refused factura is kept as refused, and neither refused document is sent again.
TEST_F(TerminalsAndServerTest, AFolioAnotherDocumentUsedIsAConflictTheTerminalStopsOnAndShows) {
    registerTerminal();
    Container& copy = other();
    signInIn(copy);
    run(copy.read(deviceInfoProvider).save(*c.read(deviceInfoProvider).device()));
    installSigningIn(copy, deviceId);
    AppDatabase& copyDb = copy.read(appDatabaseProvider);

    // The clone holds the original's blocks as they were when it was made.
    auto cloneBlock = [&](int code) {
        ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(code)).ok);
        const auto block = run(db().dao<SiiFolioDao>().activeLease(code, QStringLiteral("production")));
        ASSERT_TRUE(block);
        run(copyDb.dao<SiiFolioDao>().saveLease({block->id, block->dteCode, block->leaseStart, block->leaseEnd,
                                                 block->cafB64, block->environment, true}));
    };

    // Boletas: both sign the block's first folio before either reports it.
    cloneBlock(39);
    const QString original = signedBoleta(c, deviceId, QStringLiteral("Pan"), 100000);
    const QString copied = signedBoleta(copy, deviceId, QStringLiteral("Leche"), 99000);
    run(copyDb.run([copied](db::Db& d) {
        d.execute(QStringLiteral("UPDATE local_sales SET total_cents = 99000 WHERE id = ?"), {copied},
                  {QStringLiteral("local_sales")});
    }));
    const qint64 folio = *boletaRow(c, original)->folio;
    ASSERT_EQ(boletaRow(copy, copied)->folio, folio);
    run(c.read(dteOutboxServiceProvider).reportPending());
    ASSERT_TRUE(boletaRow(c, original)->reported);
    run(copy.read(dteOutboxServiceProvider).reportPending());
    // Refused once: the sale is issued again at once on a folio of a block leased then (the block
    // of the refused folio gives out none), and that boleta is reported.
    const auto reissued = boletaRow(copy, copied);
    ASSERT_TRUE(reissued && reissued->folio);
    const qint64 newFolio = *reissued->folio;
    EXPECT_GT(newFolio, folio + 1);
    EXPECT_EQ(reissued->status, QStringLiteral("issued"));
    EXPECT_TRUE(reissued->reported) << reissued->lastError.value_or(QString()).toStdString();
    EXPECT_TRUE(reissued->dteXml.value_or(QString()).contains(QStringLiteral("<Folio>%1</Folio>").arg(newFolio)));
    const std::optional<QString> kept = run(copyDb.dao<DteReportLogDao>().refusedXml(copied));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->contains(QStringLiteral("<Folio>%1</Folio>").arg(folio)));
    // Later passes send neither the refused folio nor the new one again.
    for (int pass = 0; pass < 2; ++pass) run(copy.read(dteOutboxServiceProvider).reportPending());
    std::map<qint64, int> reportsOfCopied;
    for (const auto& f : server->reportedFolios()) {
        if (f.dteCode == 39 && f.saleLocalId == copied) ++reportsOfCopied[f.folio];
    }
    EXPECT_EQ(reportsOfCopied, (std::map<qint64, int>{{folio, 1}, {newFolio, 1}}));
    EXPECT_EQ(run(copyDb.dao<DteFolioConflictsDao>().unseen()).size(), 1);

    // Its next boleta takes the following folio of the new block and is accepted.
    const QString next = signedBoleta(copy, deviceId, QStringLiteral("Queso"), 250000);
    run(copy.read(dteOutboxServiceProvider).reportPending());
    const auto nextRow = boletaRow(copy, next);
    ASSERT_TRUE(nextRow && nextRow->folio);
    EXPECT_EQ(*nextRow->folio, newFolio + 1);
    EXPECT_TRUE(nextRow->reported) << nextRow->lastError.value_or(QString()).toStdString();

    // Facturas: the same folio signed on both, each sent at once.
    cloneBlock(33);
    FacturaEmitOptions later;
    later.reportNow = false;
    const FacturaEmissionResult first = run(c.read(facturaEmissionServiceProvider).emit(manualFacturaDraft(QStringLiteral("Tornillo"), 300), later));
    const FacturaEmissionResult clash = run(copy.read(facturaEmissionServiceProvider).emit(manualFacturaDraft(QStringLiteral("Clavo"), 200)));
    ASSERT_TRUE(first.ok && clash.ok);
    ASSERT_EQ(first.folio, clash.folio);
    EXPECT_TRUE(invoiceRow(copy, *clash.documentId)->reported);  // the server heard of this one first
    run(c.read(facturaEmissionServiceProvider).reportPending());
    const auto refusedFactura = invoiceRow(c, *first.documentId);
    EXPECT_FALSE(refusedFactura->reported);
    EXPECT_EQ(refusedFactura->lastError, folioConflictError(33, *first.folio));
    EXPECT_EQ(run(db().dao<SiiFolioDao>().blocksWithFoliosCount(33, QStringLiteral("production"))), 0);
    EXPECT_EQ(run(db().dao<DteFolioConflictsDao>().unseen()).size(), 1);

    const QList<DteFolioConflict> onCopy = run(copyDb.dao<DteFolioConflictsDao>().unseen());
    ASSERT_EQ(onCopy.size(), 1);
    EXPECT_EQ(onCopy[0].folio, folio);
    EXPECT_EQ(onCopy[0].documentId, copied);

    // The selling page's chip says it, with the sale and its new folio; its button prints the new
    // boleta, and once read, it goes.
    LoopbackTicketPrinter printer;
    PrinterDevice device;
    device.name = QStringLiteral("Caja");
    device.address = QStringLiteral("127.0.0.1");
    device.port = printer.port();
    run(copy.read(selectedPrinterDatasourceProvider).save(device));
    QWidget window;
    window.resize(1366, 768);
    auto* chip = new FolioConflictChip(copy, &window);
    chip->move(20, 20);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return chip->label() == QStringLiteral("Folio en conflicto"); }));
    EXPECT_TRUE(chip->message().startsWith(QStringLiteral("El folio %1 de Boleta Electrónica ya lo usó otro documento").arg(folio)))
        << chip->message().toStdString();
    const QString reissueText = QStringLiteral("La venta de $990 de las %1 tenía la boleta folio %2, que el servidor "
                                               "rechazó: se emitió de nuevo con el folio %3. Imprime la boleta nueva "
                                               "para el cliente.")
                                    .arg(run(copyDb.dao<LocalSalesDao>().getById(copied))->soldAt->toLocalTime().toString(QStringLiteral("HH:mm")))
                                    .arg(folio)
                                    .arg(newFolio);
    // The conflicts and the boletas issued again arrive by two queries: the label shows with the first.
    EXPECT_TRUE(waitUntil([&] { return chip->message().contains(reissueText); }))
        << "expected: " << reissueText.toStdString() << "\nshown: " << chip->message().toStdString();
    EXPECT_EQ(chip->toolTip(), chip->message());
    windowClick(chip);
    auto* explained = findVisible<ConfirmDialog>();
    ASSERT_NE(explained, nullptr);
    EXPECT_EQ(explained->messageText(), chip->message());
    EXPECT_EQ(explained->confirmButton()->text(), QStringLiteral("Imprimir boletas nuevas"));
    ASSERT_TRUE(waitUntil([&] { return shownWhole(explained->confirmButton()); }));
    saveThemedScreenshots(explained, QStringLiteral("folio_conflict_reissued_boleta"));
    windowClick(explained->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return chip->label().isEmpty(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return printer.tickets.size() == 1; }, 5000));
    EXPECT_TRUE(printer.text(0).contains(QString::number(newFolio))) << printer.text(0).toStdString();
    EXPECT_TRUE(run(copyDb.dao<DteFolioConflictsDao>().unseen()).isEmpty());
    EXPECT_TRUE(run(copyDb.dao<DteReportLogDao>().unseen()).isEmpty());
}

// A terminal's home folder copied with cp -a after it registered (another user, another folder,
// a disk brought to another machine) starts as no terminal at all: it keeps no record and no folio
// block of the original, signs nothing, and asks to be registered as a new terminal, which gets its
// own id and blocks; the original keeps working with its own.
TEST_F(TerminalsAndServerTest, AHomeFolderCopiedAfterRegistrationSignsNothingUntilRegisteredAnew) {
    Container home;
    useOwnFolder(home, QStringLiteral("casa"));
    const QString original = registerThroughSetup(home, QStringLiteral("Caja casa"));
    ASSERT_FALSE(original.isEmpty());
    ASSERT_TRUE(run(home.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    const QString first = signedBoleta(home, original, QStringLiteral("Pan"), 100000);
    const qint64 firstFolio = boletaRow(home, first)->folio.value_or(0);
    ASSERT_GT(firstFolio, 0);
    home.dispose();
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), root.file(QStringLiteral("casa")),
                                                       root.file(QStringLiteral("copia"))}),
              0);

    Container copy;
    useOwnFolder(copy, QStringLiteral("copia"));
    signInIn(copy);
    EXPECT_FALSE(run(copy.read(deviceInfoProvider).loaded()).has_value());
    EXPECT_EQ(copy.read(deviceInfoLocalProvider).copiedFrom(), QStringLiteral("Caja casa"));
    AppDatabase& copyDb = copy.read(appDatabaseProvider);
    EXPECT_TRUE(run(copyDb.select(siiFolioLeasesTable(), {})).isEmpty());
    EXPECT_FALSE(copy.read(preferencesProvider).getString(QLatin1String(DeviceFingerprintService::kFallbackKey)));
    const FolioLeaseOutcome refused = run(copy.read(folioOrchestratorProvider).ensureFoliosFor(39));
    EXPECT_FALSE(refused.ok);
    const QString waiting = makeSaleIn(copy, original, {{QStringLiteral("Leche"), 99000, 1}});
    run(copy.read(boletaEmissionServiceProvider).emitForSale(waiting));
    const auto unsigned_ = boletaRow(copy, waiting);
    ASSERT_TRUE(unsigned_);
    EXPECT_EQ(unsigned_->status, QStringLiteral("pending"));
    EXPECT_EQ(unsigned_->lastError, QStringLiteral("Sin folios disponibles offline para DTE 39."));
    EXPECT_FALSE(unsigned_->folio);
    EXPECT_FALSE(unsigned_->dteXml);

    // The setup page says whose copy it is.
    {
        DeviceSetupPage page(copy);
        auto* notice = page.findChild<QLabel*>(QStringLiteral("deviceSetupCopyNotice"));
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->text().contains(QStringLiteral("\"Caja casa\""))) << notice->text().toStdString();
    }

    // Registered anew: a terminal of its own with blocks of its own; the waiting boleta signs then.
    const QString second = registerThroughSetup(copy, QStringLiteral("Caja copia"));
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(second, original);
    EXPECT_FALSE(copy.read(deviceInfoLocalProvider).copiedFrom());
    ASSERT_TRUE(run(copy.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    run(copy.read(dteOutboxServiceProvider).signPending());
    run(copy.read(dteOutboxServiceProvider).reportPending());
    const auto copySigned = boletaRow(copy, waiting);
    ASSERT_TRUE(copySigned && copySigned->folio);
    EXPECT_TRUE(copySigned->reported) << copySigned->lastError.value_or(QString()).toStdString();
    for (const auto& block : run(copyDb.select(siiFolioLeasesTable(), {}))) {
        EXPECT_FALSE(block.leaseStart <= firstFolio && firstFolio <= block.leaseEnd) << block.id.toStdString();
    }

    // The original, started again, is still its terminal and goes on with its block.
    Container again;
    useOwnFolder(again, QStringLiteral("casa"));
    signInIn(again);
    const auto record = run(again.read(deviceInfoProvider).loaded());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, original);
    const QString next = signedBoleta(again, original, QStringLiteral("Queso"), 250000);
    EXPECT_EQ(boletaRow(again, next)->folio, firstFolio + 1) << boletaRow(again, next)->lastError.value_or(QString()).toStdString();
    run(again.read(dteOutboxServiceProvider).reportPending());
    EXPECT_TRUE(boletaRow(again, first)->reported);
    EXPECT_TRUE(boletaRow(again, next)->reported);
    std::map<qint64, std::set<QString>> salesOfFolio;
    for (const auto& f : server->reportedFolios()) {
        if (f.dteCode == 39) salesOfFolio[f.folio].insert(f.saleLocalId);
    }
    for (const auto& [folio, of] : salesOfFolio) EXPECT_EQ(of.size(), 1u) << "folio " << folio;
    again.dispose();
    copy.dispose();
}

// The database file of a registered terminal deleted: the next start creates no database, restores
// no device record and leases no folio; the file stays missing and the server's blocks of the
// terminal are as they were.
TEST_F(TerminalsAndServerTest, ADeletedDatabaseOfARegisteredTerminalCreatesNothingAndLeasesNothing) {
    Container till;
    useOwnFolder(till, QStringLiteral("caja"));
    const QString id = registerThroughSetup(till, QStringLiteral("Caja 3"));
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(run(till.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    signedBoleta(till, id, QStringLiteral("Pan"), 100000);  // printed, never reported
    const QString file = till.read(appDatabaseProvider).path();
    till.dispose();
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) QFile::remove(file + suffix);

    signInIn(c);
    auto leases = [&] {
        QStringList out;
        for (const DeviceLeaseDto& l : run(c.read(siiGrpcDatasourceProvider).listDeviceLeases(id, QStringLiteral("production")))) {
            out << QStringLiteral("%1 %2..%3 next %4").arg(l.leaseId).arg(l.leaseStart).arg(l.leaseEnd).arg(l.nextFolio);
        }
        return out;
    };
    const QStringList before = leases();
    ASSERT_FALSE(before.isEmpty());

    Container restarted;
    useOwnFolder(restarted, QStringLiteral("caja"));
    restarted.overrideWith(appDatabaseProvider, [file](Container& own) { return makeAppDatabase(own, file); });
    EXPECT_THROW(run(restarted.read(deviceInfoProvider).loaded()), DeviceInfoLoadError);
    EXPECT_FALSE(run(restarted.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    DatabaseHealth& health = restarted.read(databaseHealthProvider);
    run(health.check());
    EXPECT_EQ(health.status(), DatabaseHealth::Status::unusable);
    EXPECT_TRUE(health.reason().startsWith(QStringLiteral("el archivo no está o está vacío"))) << health.reason().toStdString();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(leases(), before);
    restarted.dispose();
}

// A pending boleta that holds a folio of a block retired after a conflict (its signing failed
// before the conflict was known) signs with a fresh folio of another block, never with the one it
// held.
TEST_F(TerminalsAndServerTest, APendingBoletaHoldingAFolioOfARetiredBlockSignsWithAFreshOne) {
    registerTerminal();
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    const auto block = run(db().dao<SiiFolioDao>().activeLease(39, QStringLiteral("production")));
    ASSERT_TRUE(block);
    const QString sale = makeSale({{QStringLiteral("Pan"), 100000, 1}});
    const auto held = run(db().dao<DteFolioClaimsDao>().claimForBoleta(sale, QStringLiteral("production")));
    ASSERT_TRUE(held);
    run(db().dao<DteFolioConflictsDao>().record(DteFolioConflict{39, QStringLiteral("production"), held->folio + 1,
                                                                 QStringLiteral("otra-venta"), QString(),
                                                                 QDateTime::currentDateTime(), false}));
    run(c.read(dteOutboxServiceProvider).signPending());
    const auto row = boletaRow(c, sale);
    ASSERT_TRUE(row && row->folio);
    EXPECT_EQ(row->status, QStringLiteral("issued")) << row->lastError.value_or(QString()).toStdString();
    EXPECT_NE(*row->folio, held->folio);
    EXPECT_FALSE(block->leaseStart <= *row->folio && *row->folio <= block->leaseEnd) << *row->folio;
    run(c.read(dteOutboxServiceProvider).reportPending());
    EXPECT_TRUE(boletaRow(c, sale)->reported);
}

// A report whose answer was lost on the way is sent again next pass: the same document, taken as
// received, whether the server tells it apart from another document on that folio or counts every
// second report as a duplicate. No conflict, no block retired.
TEST_F(TerminalsAndServerTest, AReportWhoseAnswerWasLostAndIsSentAgainIsNoConflict) {
    registerTerminal();
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    struct Case {
        const char* name;
        bool everyRepeatIsDuplicate;
    } cases[] = {{"development server", false}, {"server counting every repeat as duplicate", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        server->countEveryRepeatAsDuplicate(k.everyRepeatIsDuplicate);
        const QString sale = signedBoleta(c, deviceId, QStringLiteral("Pan"), 100000);
        const qint64 folio = boletaRow(c, sale)->folio.value_or(0);
        server->dropReportAnswers(1);
        run(c.read(dteOutboxServiceProvider).reportPending());
        EXPECT_FALSE(boletaRow(c, sale)->reported);
        run(c.read(dteOutboxServiceProvider).reportPending());
        const auto row = boletaRow(c, sale);
        EXPECT_TRUE(row->reported) << row->lastError.value_or(QString()).toStdString();
        EXPECT_EQ(row->folio, folio);
        EXPECT_FALSE(row->lastError);
        EXPECT_TRUE(run(db().dao<DteFolioConflictsDao>().unseen()).isEmpty());
        EXPECT_TRUE(run(db().dao<DteReportLogDao>().unseen()).isEmpty());
        int sent = 0;
        for (const auto& f : server->reportedFolios()) sent += f.dteCode == 39 && f.folio == folio ? 1 : 0;
        EXPECT_EQ(sent, 2);
        // The block goes on: the next boleta takes the following folio.
        const QString next = signedBoleta(c, deviceId, QStringLiteral("Leche"), 99000);
        EXPECT_EQ(boletaRow(c, next)->folio, folio + 1);
        run(c.read(dteOutboxServiceProvider).reportPending());
        EXPECT_TRUE(boletaRow(c, next)->reported);
    }
    server->countEveryRepeatAsDuplicate(false);
}

// The server's sales report over what a terminal sent: each sale with its document's type, folio,
// neto and IVA as the document declares them, its lines under the names the document printed and
// its payment kind by name; a factura made without a sale counts, a credit note is taken off.
TEST_F(TerminalsAndServerTest, TheSalesReportAddsUpAsTheDocumentsDeclare) {
    registerTerminal();
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    auto& channel = c.read(api::grpcChannelProvider);
    auto interceptor = api::ApiKeyInterceptor::create(c);
    api::ReportServiceClient reports(channel, interceptor);
    const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
    auto summary = [&] {
        report::GetSalesSummaryRequest r;
        r.set_storeid(kDteStoreId.toStdString());
        r.set_from(today);
        r.set_to(today);
        r.set_comparefrom(today);
        r.set_compareto(today);
        return run(reports.getSalesSummary(r)).current();
    };
    const report::SalesKpis before = summary();

    // Two boletas sold, signed, reported and uploaded with their payments.
    struct Sold {
        QString localId;
        std::string serverId;
        Declared declared;
        qint64 folio = 0;
        qint64 internalCode = 0;
    };
    std::vector<Sold> sold;
    const QList<QList<DteLine>> baskets = {
        {{QStringLiteral("Queso mantecoso"), 1113300, 1}},
        {{QStringLiteral("Pan amasado"), 150000, 3}, {QStringLiteral("Granel"), 299000, 1, 2.345, QStringLiteral("kg"), 1000}},
    };
    for (const QList<DteLine>& basket : baskets) {
        Sold s;
        s.localId = makeSale(basket);
        run(c.read(boletaEmissionServiceProvider).emitForSale(s.localId));
        const auto row = run(db().dao<SiiDteLocalDao>().get(s.localId));
        ASSERT_TRUE(row && row->dteXml && row->folio);
        s.declared = declaredIn(*row->dteXml);
        s.folio = *row->folio;
        s.internalCode = row->internalCode.value_or(0);
        sale::CreateSaleRequest upload;
        upload.set_localid(s.localId.toStdString());
        upload.set_deviceid(deviceId.toStdString());
        upload.set_soldat(QDateTime::currentDateTime().toUTC().toString(Qt::ISODateWithMs).toStdString());
        qint64 total = 0;
        int n = 0;
        for (const DteLine& line : basket) {
            auto* item = upload.add_items();
            item->set_productid(QStringLiteral("p%1").arg(n++).toStdString());
            item->set_unitpricecents(line.unitPriceCents);
            item->set_quantity(int(line.quantity));
            if (line.weightQty) item->set_weightqty(*line.weightQty);
            item->set_manualdiscountcents(line.discountCents);
            total += (line.weightQty ? qint64(line.unitPriceCents / 100 * *line.weightQty) * 100
                                     : line.unitPriceCents * line.quantity) - line.discountCents;
        }
        upload.set_totalcents(total);
        auto* pay = upload.add_payments();
        pay->set_method("card_debit");
        pay->set_amountcents(total);
        s.serverId = run(api::SaleServiceClient(channel, interceptor).createSale(upload)).id();
        sold.push_back(s);
    }
    run(c.read(dteOutboxServiceProvider).reportPending());

    // A factura without a sale, and a credit note taking back the first boleta whole.
    const FacturaEmissionResult factura = run(c.read(facturaEmissionServiceProvider).emit(manualFacturaDraft(QStringLiteral("Asesoría"), 45000)));
    ASSERT_TRUE(factura.ok) << factura.error.value_or(QString()).toStdString();
    const Declared facturaDeclared = declaredIn(*factura.dteXml);
    FacturaDraft note;
    note.tipoDte = 61;
    note.rut = QStringLiteral("11111111-1");
    note.razonSocial = QStringLiteral("Ana Pérez");
    note.giro = QStringLiteral("Servicios de aseo");
    note.direccion = QStringLiteral("Los Aromos 55");
    note.comuna = QStringLiteral("Ñuñoa");
    note.montoBruto = true;
    FacturaDetalle back;
    back.nombre = QStringLiteral("Queso mantecoso");
    back.cantidad = DteNumber::integer(1);
    back.precio = DteNumber::integer(11133);
    note.detalle = {back};
    note.detalleProductIds = {QString()};
    FacturaReferencia ref;
    ref.tpoDocRef = QStringLiteral("39");
    ref.folioRef = sold[0].folio;
    ref.codRef = 1;
    ref.indGlobal = true;
    ref.razonRef = QStringLiteral("Anula Documento de Referencia");
    note.referencias = {ref};
    const FacturaEmissionResult credit = run(c.read(facturaEmissionServiceProvider).emit(note));
    ASSERT_TRUE(credit.ok) << credit.error.value_or(QString()).toStdString();
    const Declared noteDeclared = declaredIn(*credit.dteXml);

    // Each sale as its document declares it.
    report::ListSalesRequest list;
    list.set_storeid(kDteStoreId.toStdString());
    list.set_from(today);
    list.set_to(today);
    list.set_pagesize(200);
    const report::ListSalesResponse listed = run(reports.listSales(list));
    std::map<std::string, report::SaleListItem> byId;
    bool noteListed = false;
    bool facturaListed = false;
    for (const auto& item : listed.sales()) {
        byId[item.id()] = item;
        if (item.dtecode() == 61 && item.folio() == *credit.folio) {
            noteListed = true;
            EXPECT_EQ(item.totalcents(), -noteDeclared.total * 100);
        }
        if (item.dtecode() == 33 && item.folio() == *factura.folio) {
            facturaListed = true;
            EXPECT_EQ(item.totalcents(), facturaDeclared.total * 100);
        }
    }
    EXPECT_TRUE(noteListed);
    EXPECT_TRUE(facturaListed);
    for (const Sold& s : sold) {
        SCOPED_TRACE(s.localId.toStdString());
        ASSERT_TRUE(byId.count(s.serverId));
        const report::SaleListItem& item = byId[s.serverId];
        EXPECT_EQ(item.dtecode(), 39);
        EXPECT_EQ(item.folio(), s.folio);
        EXPECT_EQ(item.totalcents(), s.declared.total * 100);
        ASSERT_EQ(item.paymentmethods_size(), 1);
        EXPECT_EQ(item.paymentmethods(0), "Tarjeta de débito");
        report::GetSaleDetailRequest ask;
        ask.set_id(s.serverId);
        const report::SaleDetailResponse detail = run(reports.getSaleDetail(ask));
        EXPECT_EQ(detail.netcents(), s.declared.neto * 100);
        EXPECT_EQ(detail.taxcents(), s.declared.iva * 100);
        EXPECT_EQ(detail.exemptcents(), s.declared.exento * 100);
        QStringList names;
        for (const auto& line : detail.lines()) names << QString::fromStdString(line.name());
        EXPECT_EQ(names, s.declared.names);
        ASSERT_EQ(detail.payments_size(), 1);
        EXPECT_EQ(detail.payments(0).label(), "Tarjeta de débito");
    }

    // The period adds the documents up: the sales and the factura in, the credit note out.
    const report::SalesKpis after = summary();
    qint64 total = facturaDeclared.total - noteDeclared.total;
    qint64 neto = facturaDeclared.neto - noteDeclared.neto;
    qint64 iva = facturaDeclared.iva - noteDeclared.iva;
    for (const Sold& s : sold) {
        total += s.declared.total;
        neto += s.declared.neto;
        iva += s.declared.iva;
    }
    EXPECT_EQ(after.totalcents() - before.totalcents(), total * 100);
    EXPECT_EQ(after.netcents() - before.netcents(), neto * 100);
    EXPECT_EQ(after.taxcents() - before.taxcents(), iva * 100);
    EXPECT_EQ(after.salecount() - before.salecount(), 3);
}

}  // namespace terminals_and_server_test
}  // namespace palvenor::test
