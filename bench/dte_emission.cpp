// One boleta of 30 lines through the emission service: from the sale rows to the signed XML,
// stored in the document table and saved under "out/dte" (folio taken in a transaction, material
// opened from the vault, signed by the library). Goal: under 20 ms.

#include "core/providers/container.h"
#include "core/security/signing_material_vault.h"
#include "core/services/app_paths.h"
#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/daos/local_sales_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/daos/sii_folio_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"
#include "features/sii/data/ffi/sii_dte_signer.h"
#include "features/sii/data/services/boleta_emission_service.h"
#include "platform/data_protection.h"
#include "services/sii_material.h"

#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace palvenor {
namespace {

// Times one emission at a time against a throwaway terminal whose files live in a temporary
// directory. The terminal is built once per benchmark run, with a session, a device, a sealed
// certificate, an issuer configuration and a folio lease already stored. Each iteration then
// writes a new sale with the clock stopped, emits it with the clock running, and reads the
// document row back with the clock stopped again. The small coroutine helpers let this plain
// blocking code wait for the asynchronous calls, so every step has finished before the next
// begins.
template <class T>
QCoro::Task<void> dteBenchCapture(QCoro::Task<T> task, std::optional<T>* out) {
    out->emplace(co_await task);
}
// Blocks until the task ends and moves its result out. The optional lets T lack a default
// constructor, and its address stays valid for the coroutine because this frame waits for it.
template <class T>
T dteBenchAwait(QCoro::Task<T>&& task) {
    std::optional<T> out;
    QCoro::waitFor(dteBenchCapture(std::move(task), &out));
    return std::move(*out);
}
// Tasks without a result need their own overload, since std::optional<void> cannot be formed.
// Overload resolution prefers this non-template function for them.
void dteBenchAwait(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

const QString kBenchOrg = QStringLiteral("org-bench");
// The certificate, the issuer configuration and the folio grant are all made for this one RUT, so
// change it here and not at a single use.
const QString kBenchRut = QStringLiteral("76543210-3");

// Member order matters: members are destroyed in reverse, so the container goes before the
// directory holding its files is removed.
struct DteBenchTerminal {
    QTemporaryDir dir;
    Container c;
};

// Every override is registered before the first read from the container, so the providers resolve
// to the bench's own files. The result lives on the heap because QTemporaryDir cannot be copied.
std::unique_ptr<DteBenchTerminal> dteBenchTerminal() {
    auto t = std::make_unique<DteBenchTerminal>();
    AppPaths::overrideRoot(t->dir.path());
    const QString keyFile = t->dir.filePath(QStringLiteral("protection.key"));
    // The path is captured by value, as the factory may run after this function's locals are gone.
    t->c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
        return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
    });
    t->c.overrideWithValue(preferencesProvider,
                           std::make_shared<Preferences>(t->dir.filePath(QStringLiteral("preferences.ini"))));
    t->c.overrideWithValue(appDatabaseProvider,
                           std::make_shared<AppDatabase>(t->dir.filePath(QStringLiteral("bench.sqlite"))));
    t->c.overrideWith(siiDteSignerProvider,
                      [](Container&) { return SiiDteSigner::open(QStringLiteral(PALVENOR_SIIDTE_LIBRARY)); });
    Container& c = t->c;
    dteBenchAwait(c.read(sessionProvider)
                      .save(std::make_shared<const AuthSession>(kBenchOrg, QStringLiteral("tok"), QStringLiteral("u"),
                                                                QStringLiteral("Caja"), QStringLiteral("caja@example.cl"),
                                                                QStringLiteral("admin"), QStringList{}, QStringList{})));
    // The device and store ids match those written on each sale in dteBenchSale.
    DeviceInfoEntity device;
    device.id = QStringLiteral("device-bench");
    device.storeId = QStringLiteral("store");
    device.name = QStringLiteral("Caja 1");
    device.certFingerprint = QStringLiteral("fp");
    device.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
    dteBenchAwait(c.read(deviceInfoProvider).save(device));

    const auto cert = devserver::DevSigningCertificate::generate(QStringLiteral("Almacén Ñandú"), kBenchRut);
    // The vault seals under the same organisation as the session, and the sealed text goes into
    // the issuer row below. Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
    const QString sealed = dteBenchAwait(c.read(signingMaterialVaultProvider)
                                             .seal(kBenchOrg, SigningMaterial{QString::fromLatin1(cert.pfx.toBase64()),
                                                                              cert.password}));
    AppDatabase& db = c.read(appDatabaseProvider);
    dteBenchAwait(db.dao<SiiEmisorConfigDao>().upsert(SiiEmisorConfigCompanion{
        .orgId = kBenchOrg,
        .rutEmisor = kBenchRut,
        .razonSocial = QStringLiteral("Almacén Ñandú SpA"),
        .giroEmis = QStringLiteral("Almacén"),
        .dirOrigen = QStringLiteral("Av. Uno 1"),
        .cmnaOrigen = QStringLiteral("Ñuñoa"),
        .ciudadOrigen = QStringLiteral("Santiago"),
        .certMaterialEnc = sealed,
        .updatedAt = QDateTime::currentDateTime()}));
    devserver::DevCafAuthority authority;
    // The document code and the range 1 to 1000000 appear both in the lease and in the grant, and
    // must be changed together. The wide range leaves room for however many iterations the library
    // chooses.
    dteBenchAwait(db.dao<SiiFolioDao>().saveLease(SiiFolioDao::Lease{
        .id = QStringLiteral("lease-bench"),
        .dteCode = 39,
        .leaseStart = 1,
        .leaseEnd = 1000000,
        .cafB64 = QString::fromLatin1(authority.grant(kBenchRut, QStringLiteral("ALMACEN"), 39, 1, 1000000).toBase64()),
        .environment = QStringLiteral("production"),
        .active = true}));
    return t;
}

// Stores one completed sale under a fresh UUID and returns its id, so iterations never share a
// sale.
QString dteBenchSale(AppDatabase& db) {
    const QString saleId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDateTime now = QDateTime::currentDateTime();
    dteBenchAwait(db.dao<LocalSalesDao>().createSale(LocalSalesCompanion{.id = saleId,
                                                                         .storeId = QStringLiteral("store"),
                                                                         .deviceId = QStringLiteral("device-bench"),
                                                                         .status = QStringLiteral("completed"),
                                                                         .docType = QStringLiteral("boleta_afecta"),
                                                                         .soldAt = now,
                                                                         .syncStatus = QStringLiteral("pending"),
                                                                         .createdAt = now,
                                                                         .updatedAt = now}));
    for (int i = 0; i < 30; ++i) {
        const bool weighed = i % 5 == 0;
        LocalSaleItemsCompanion item{.id = QUuid::createUuid().toString(QUuid::WithoutBraces),
                                     .saleId = saleId,
                                     .productId = QStringLiteral("p%1").arg(i),
                                     .productName = QStringLiteral("Producto de almacén número %1 con ñ").arg(i + 1),
                                     .productSku = QStringLiteral("SKU%1").arg(i),
                                     .unitPriceCents = 99000 + 10000 * i,
                                     .quantity = 1 + i % 3,
                                     .manualDiscountCents = i % 7 == 0 ? 5000 : 0,
                                     .lineTotalCents = 0,
                                     .isTaxExempt = i % 11 == 0,
                                     .createdAt = now.addSecs(i)};
        if (weighed) {
            item.weightQty = 0.735;
            item.weightUnit = QStringLiteral("kg");
        }
        dteBenchAwait(db.dao<LocalSalesDao>().upsertSaleItem(item));
    }
    return saleId;
}

void BM_EmitBoleta30Lines(benchmark::State& state) {
    auto terminal = dteBenchTerminal();
    Container& c = terminal->c;
    AppDatabase& db = c.read(appDatabaseProvider);
    BoletaEmissionService& service = c.read(boletaEmissionServiceProvider);
    for (auto _ : state) {
        state.PauseTiming();
        const QString sale = dteBenchSale(db);
        state.ResumeTiming();
        dteBenchAwait(service.emitForSale(sale));
        // The check reads the stored row, outside the measured time. A missing row, or one without
        // an error text, throws "not issued"; otherwise the stored error is thrown, so a failed
        // emission never counts as a fast one.
        state.PauseTiming();
        const auto row = dteBenchAwait(db.dao<SiiDteLocalDao>().get(sale));
        if (!row || row->status != QLatin1String("issued")) {
            throw std::runtime_error(row && row->lastError ? row->lastError->toStdString() : "not issued");
        }
        // The timer must be running when the iteration ends, because the next pass starts by
        // pausing it.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EmitBoleta30Lines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace palvenor
