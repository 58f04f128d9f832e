// The document outbox: single-flight sign and report runs and the unreported check.

#include "core/async/lifetime.h"
#include "core/providers/container.h"
#include "database/app_database.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/database_provider.h"
#include "features/sii/data/services/boleta_emission_service.h"
#include "features/sii/data/services/dte_outbox_service.h"
#include "features/sii/data/services/factura_emission_service.h"
#include "support/test_env.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace palvenor::test {
namespace dte_outbox_test {

// Stands in for the boleta service and counts passes. Its pauses keep a run open long enough for
// other callers to arrive during it.
class OutboxCountingBoletas : public BoletaEmissionService {
public:
    using BoletaEmissionService::BoletaEmissionService;
    QCoro::Task<void> processPending() override {
        // Counted before the pause and the failure, so a pass that throws is included in the
        // figure.
        ++signs;
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        if (failNext) {
            // Cleared before throwing: one pass fails and the next succeeds without the test
            // resetting anything.
            failNext = false;
            throw std::runtime_error("base de datos cerrada");
        }
    }
    QCoro::Task<void> reportPending() override {
        ++reports;
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    }
    int signs = 0;
    int reports = 0;
    bool failNext = false;
};

// Finishes without suspending, since the boleta pass already holds the run open; here just the
// number of passes matters.
class OutboxCountingFacturas : public FacturaEmissionService {
public:
    using FacturaEmissionService::FacturaEmissionService;
    QCoro::Task<void> processPending() override {
        ++signs;
        co_return;
    }
    QCoro::Task<void> reportPending() override {
        ++reports;
        co_return;
    }
    int signs = 0;
    int reports = 0;
};

class DteOutboxTest : public ::testing::Test {
protected:
    DteOutboxTest() {
        // Both fakes are in the container before outbox() is first called, so the outbox service
        // under test works on them.
        c.overrideWithValue(boletaEmissionServiceProvider, std::shared_ptr<BoletaEmissionService>(boletas));
        c.overrideWithValue(facturaEmissionServiceProvider, std::shared_ptr<FacturaEmissionService>(facturas));
    }
    DteOutboxService& outbox() { return c.read(dteOutboxServiceProvider); }

    TempRoot root;
    Container c;
    // The fakes take `c` in their initialisers, so they have to stay declared after it.
    std::shared_ptr<OutboxCountingBoletas> boletas = std::make_shared<OutboxCountingBoletas>(c);
    std::shared_ptr<OutboxCountingFacturas> facturas = std::make_shared<OutboxCountingFacturas>(c);
};

TEST_F(DteOutboxTest, CallsDuringARunShareItAndTheNextCallStartsAnother) {
    // QCoro tasks start when called, so the first run is already waiting in its pause when the
    // second call is made.
    auto first = outbox().signPending();
    auto second = outbox().signPending();
    auto report = outbox().reportPending();  // its own slot: runs beside the sign run
    run(std::move(first));
    run(std::move(second));
    run(std::move(report));
    // Two sign calls gave one pass over each kind of document.
    EXPECT_EQ(boletas->signs, 1);
    EXPECT_EQ(facturas->signs, 1);
    EXPECT_EQ(boletas->reports, 1);
    EXPECT_EQ(facturas->reports, 1);
    // The earlier run has ended, so this call is not attached to it and starts a new pass.
    run(outbox().signPending());
    EXPECT_EQ(boletas->signs, 2);
}

TEST_F(DteOutboxTest, AFailedBoletaPassSkipsTheFacturasAndReachesEveryWaitingCaller) {
    boletas->failNext = true;
    auto first = outbox().signPending();
    auto second = outbox().signPending();
    // Each caller has to be awaited separately: both hold their own task and both must receive the
    // error of the shared run.
    EXPECT_THROW(run(std::move(first)), std::runtime_error);
    EXPECT_THROW(run(std::move(second)), std::runtime_error);
    EXPECT_EQ(facturas->signs, 0);
    // A failed run must free its slot. The boleta count is 2 because the failed pass counted too,
    // while the facturas are reached for the first time.
    run(outbox().signPending());
    EXPECT_EQ(boletas->signs, 2);
    EXPECT_EQ(facturas->signs, 1);
}

TEST_F(DteOutboxTest, OnlyIssuedDocumentsWithAFolioCountAsUnreported) {
    AppDatabase& db = c.read(appDatabaseProvider);
    EXPECT_FALSE(run(outbox().hasUnreported()));
    // An issued boleta row without a folio (from another program version) is never reported.
    run(db.run([](db::Db& d) {
        d.execute(QStringLiteral("INSERT INTO sii_dte_local (sale_local_id, dte_code, status, reported, created_at) "
                                 "VALUES ('s0', 39, 'issued', 0, 0)"),
                  {}, {QStringLiteral("sii_dte_local")});
    }));
    ManualInvoicesDao::Document pending;
    pending.id = QStringLiteral("f-pending");
    pending.orgId = QStringLiteral("org");
    // A pending factura has neither folio nor XML yet, so there is nothing to report.
    run(db.dao<ManualInvoicesDao>().insertPending(pending));
    EXPECT_FALSE(run(outbox().hasUnreported()));

    // Issued with folio 7 and not reported: this row alone turns the answer to true, and marking
    // it reported turns it back.
    run(db.dao<SiiDteLocalDao>().markIssued({QStringLiteral("s1"), 39, 7, QStringLiteral("<DTE/>"), 1, false}));
    EXPECT_TRUE(run(outbox().hasUnreported()));
    run(db.dao<SiiDteLocalDao>().markReported(QStringLiteral("s1")));
    EXPECT_FALSE(run(outbox().hasUnreported()));

    ManualInvoicesDao::Document issued = pending;
    issued.id = QStringLiteral("f-issued");
    // The boleta is already reported and the other factura is still pending, so a true answer can
    // come only from this one with folio 3.
    run(db.dao<ManualInvoicesDao>().markIssued(issued, 3, QStringLiteral("<DTE/>"), 2));
    EXPECT_TRUE(run(outbox().hasUnreported()));
}

}  // namespace
}  // namespace palvenor::test
