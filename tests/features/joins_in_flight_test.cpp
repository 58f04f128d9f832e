// Runs joined through their end signal, and waits for a key read elsewhere, when the container
// that started them goes after the end was sent but before it was delivered: the joining
// coroutine must end at its wait, never run on into a container that is gone.

#include "core/async/lifetime.h"
#include "core/async/signal_wait.h"
#include "core/async/worker_pool.h"
#include "core/async/future_take.h"
#include "core/providers/container.h"
#include "core/security/device_key_store.h"
#include "core/security/signing_material_vault.h"
#include "core/services/preferences.h"
#include "database/daos/cash_sessions_dao.h"
#include "database/database_provider.h"
#include "features/sii/data/services/boleta_emission_service.h"
#include "features/sii/data/services/dte_outbox_service.h"
#include "features/sii/data/services/factura_emission_service.h"
#include "features/sync/completion.h"
#include "features/sync/sync_contract.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_services.h"
#include "hardware/printer/printer_device.h"
#include "hardware/printer/services/document_print_services.h"
#include "support/held_writer.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>

namespace palvenor::joins_in_flight {

using test::waitUntil;

// How the joining coroutine came back.
struct Ending {
    bool containerGone = false;  // set when the test drops the container
    QString how;                 // empty while it waits
};

template <class T>
QCoro::Task<void> record(QCoro::Task<T> join, std::shared_ptr<Ending> ending) {
    try {
        co_await join;
    } catch (const OwnerGoneError&) {
        ending->how = QStringLiteral("ended at its wait");
        co_return;
    } catch (...) {
        ending->how = QStringLiteral("failed");
        co_return;
    }
    ending->how = ending->containerGone ? QStringLiteral("resumed into a gone container") : QStringLiteral("resumed");
}

// Steps that wait for the test to open their gate, as a pull or an upload waits for its server.
QCoro::Task<void> passGate(CompletionSignal* gate) { co_await awaitSignal(gate, &CompletionSignal::done); }

class GatedPull : public Syncable {
public:
    explicit GatedPull(CompletionSignal* gate) : m_gate(gate) {}
    QString entity() const override { return QStringLiteral("gated"); }
    QCoro::Task<SyncOutcome> pull(QString) override {
        co_await passGate(m_gate);
        co_return SyncOutcome{1, std::nullopt};
    }

private:
    CompletionSignal* m_gate;
};

class GatedSteps : public OutboxSteps {
public:
    GatedSteps(Container& c, CompletionSignal* gate) : OutboxSteps(c), m_gate(gate) {}
    QCoro::Task<void> pushShifts() override { return passGate(m_gate); }
    QCoro::Task<void> signDocuments() override { co_return; }
    QCoro::Task<void> uploadSales() override { co_return; }

private:
    CompletionSignal* m_gate;
};

class GatedBoletas : public BoletaEmissionService {
public:
    GatedBoletas(Container& c, CompletionSignal* gate) : BoletaEmissionService(c), m_gate(gate) {}
    QCoro::Task<void> reportPending() override { return passGate(m_gate); }

private:
    CompletionSignal* m_gate;
};

class NoFacturas : public FacturaEmissionService {
public:
    using FacturaEmissionService::FacturaEmissionService;
    QCoro::Task<void> reportPending() override { co_return; }
};

class GatedKeyStore : public DeviceKeyStore {
public:
    explicit GatedKeyStore(CompletionSignal* gate) : m_gate(gate) {}
    QCoro::Task<std::optional<QByteArray>> read() override {
        co_await passGate(m_gate);
        co_return std::optional<QByteArray>(QByteArray(32, 'k'));
    }
    QCoro::Task<void> write(QByteArray) override { co_return; }

private:
    CompletionSignal* m_gate;
};

// One joining wait: puts its gated part into the container and starts the join.
struct JoinKind {
    const char* name;
    std::function<void(Container&, CompletionSignal*, std::shared_ptr<Ending>)> start;
};

const std::vector<JoinKind>& joinKinds() {
    static const std::vector<JoinKind> kinds = {
        {"a pull joined through the sync engine",
         [](Container& c, CompletionSignal* gate, std::shared_ptr<Ending> ending) {
             registerSyncFeature(c);
             record(syncEngine(c).run(std::make_shared<GatedPull>(gate), QStringLiteral("org-1")), std::move(ending));
         }},
        {"the outbox run",
         [](Container& c, CompletionSignal* gate, std::shared_ptr<Ending> ending) {
             c.overrideWith(outboxStepsProvider,
                            [gate](Container& c) { return std::make_shared<GatedSteps>(c, gate); });
             record(c.read(outboxRunnerProvider).run(), std::move(ending));
         }},
        {"the report of issued documents",
         [](Container& c, CompletionSignal* gate, std::shared_ptr<Ending> ending) {
             c.overrideWith(boletaEmissionServiceProvider,
                            [gate](Container& c) { return std::make_shared<GatedBoletas>(c, gate); });
             c.overrideWith(facturaEmissionServiceProvider, [](Container& c) { return std::make_shared<NoFacturas>(c); });
             record(c.read(dteOutboxServiceProvider).reportPending(), std::move(ending));
         }},
        {"the device key read by the vault",
         [](Container& c, CompletionSignal* gate, std::shared_ptr<Ending> ending) {
             c.overrideWithValue(deviceKeyStoreProvider,
                                 std::shared_ptr<DeviceKeyStore>(std::make_shared<GatedKeyStore>(gate)));
             record(c.read(signingMaterialVaultProvider).canOpen(QStringLiteral("org-1"), QStringLiteral("v1:AAAA")),
                    std::move(ending));
         }},
    };
    return kinds;
}

// The gate opens, the run ends and sends its end; the container goes before that end is
// delivered to the joining coroutine (dropContainer), or stays (the join resumes as usual).
TEST(JoinsInFlightTest, AJoinEndsAtItsWaitWhenItsContainerWentBeforeTheEndArrived) {
    for (const bool dropContainer : {true, false}) {
        for (const JoinKind& kind : joinKinds()) {
            SCOPED_TRACE(std::string(kind.name) + (dropContainer ? ", container dropped" : ", container kept"));
            auto gate = std::make_unique<CompletionSignal>();
            auto container = std::make_unique<Container>();
            auto ending = std::make_shared<Ending>();
            kind.start(*container, gate.get(), ending);
            ASSERT_TRUE(ending->how.isEmpty()) << ending->how.toStdString();
            gate->fire();  // delivered on the next turn of the event loop, like a server's answer
            if (dropContainer) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [&container, ending] {
                        ending->containerGone = true;
                        container.reset();
                    },
                    Qt::QueuedConnection);
            }
            ASSERT_TRUE(waitUntil([&] { return !ending->how.isEmpty(); }));
            EXPECT_EQ(ending->how.toStdString(), dropContainer ? "ended at its wait" : "resumed");
            EXPECT_EQ(container == nullptr, dropContainer);
        }
    }
}

// A coroutine waiting for work on a worker thread on behalf of a container: the container goes
// while the work runs; the result is dropped at the wait.
TEST(JoinsInFlightTest, AWaitForAWorkerEndsAtItsWaitWhenItsContainerWentMeanwhile) {
    for (const bool dropContainer : {true, false}) {
        SCOPED_TRACE(dropContainer ? "container dropped" : "container kept");
        auto container = std::make_unique<Container>();
        auto ending = std::make_shared<Ending>();
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        record(takeWhenDone(runOnWorker([released] {
                                released.wait();
                                return 42;
                            }),
                            Owners{container->lifeToken()}),
               ending);
        if (dropContainer) {
            ending->containerGone = true;
            container.reset();
        }
        release->set_value();
        ASSERT_TRUE(waitUntil([&] { return !ending->how.isEmpty(); }));
        EXPECT_EQ(ending->how.toStdString(), dropContainer ? "ended at its wait" : "resumed");
    }
}

// A cash count reads its shift on behalf of its container; the container (and its database) goes
// while the read is in flight. Its failure handler must not turn that into a logged failed print
// returned to a caller that is gone too.
TEST(JoinsInFlightTest, ACashCountWhoseContainerWentWhileItReadEndsAtItsWait) {
    for (const bool dropContainer : {true, false}) {
        SCOPED_TRACE(dropContainer ? "container dropped" : "container kept");
        test::TempRoot root;
        auto container = std::make_unique<Container>();
        container->overrideWithValue(preferencesProvider,
                                     std::make_shared<Preferences>(root.file(QStringLiteral("prefs.ini"))));
        const QString file = root.file(QStringLiteral("cash.sqlite"));
        container->overrideWith(appDatabaseProvider, [file](Container&) { return std::make_shared<AppDatabase>(file); });
        PrinterDevice printer;
        printer.name = QStringLiteral("Caja");
        printer.address = QStringLiteral("127.0.0.1");
        printer.port = 9100;
        test::runTask(container->read(selectedPrinterDatasourceProvider).save(printer));
        // Its shift is found at once; the totals that follow are read on a worker.
        test::runTask(container->read(appDatabaseProvider)
                          .dao<CashSessionsDao>()
                          .open({.id = QStringLiteral("shift-1"),
                                 .storeId = QStringLiteral("st-1"),
                                 .deviceId = QStringLiteral("dev-1"),
                                 .cashierId = QStringLiteral("u1"),
                                 .cashierName = QStringLiteral("Ana"),
                                 .openingCashCents = qint64(2000000),
                                 .openedAt = QDateTime(QDate(2025, 2, 14), QTime(9, 5))}));
        auto ending = std::make_shared<Ending>();
        // The workers wait until the count is issued: a read answered before the count reached its
        // wait would never be in flight.
        auto held = std::make_unique<test::HeldWorkers>(container->read(appDatabaseProvider));
        record(container->read(cashArqueoPrintServiceProvider).printForSession(QStringLiteral("shift-1")), ending);
        ASSERT_TRUE(ending->how.isEmpty()) << ending->how.toStdString();
        held.reset();
        if (dropContainer) {
            ending->containerGone = true;
            container.reset();
        }
        ASSERT_TRUE(waitUntil([&] { return !ending->how.isEmpty(); }));
        EXPECT_EQ(ending->how.toStdString(), dropContainer ? "ended at its wait" : "resumed");
    }
}

}  // namespace palvenor::joins_in_flight
