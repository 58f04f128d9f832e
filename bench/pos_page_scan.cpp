// A scan through the selling page, from the scanner's keystrokes to the line drawn in the cart
// panel, in a shop of 100,000 products.
//
//   BM_PageScanToRow   thirteen keys and Enter delivered to the page's window as a scanner types
//                      them (the capture collects them, the page queues the code), the barcode
//                      looked up with its price list price, the line added to a 29-line cart and
//                      written, and the panel's rows rebuilt with the new line marked.
//                      Reports p50/p99 per scan (goal: p99 under 16 ms, one frame).
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/daos/price_list_dao.h"
#include "database/daos/products_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/auth_session.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"
#include "features/pos/presentation/pages/pos_page.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/pos/presentation/widgets/pos_cart_panel.h"
#include "features/pos/presentation/widgets/pos_input_bar.h"
#include "platform/data_protection.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace palvenor {
namespace {

constexpr int kPageScanProducts = 100'000;
constexpr int kPageScanCartLines = 30;
const QString kPageScanOrg = QStringLiteral("org-bench");

QCoro::Task<void> pageScanCapture(QCoro::Task<void> task, std::exception_ptr* error) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
}
void pageScanAwait(QCoro::Task<void>&& task) {
    std::exception_ptr error;
    QCoro::waitFor(pageScanCapture(std::move(task), &error));
    if (error) std::rethrow_exception(error);
}

QString pageScanId(int i) { return QStringLiteral("p-%1").arg(i, 6, 10, QLatin1Char('0')); }
QString pageScanBarcode(int i) { return QStringLiteral("780%1").arg(i, 10, 10, QLatin1Char('0')); }

// Spins the event loop until the condition holds (or 5 s pass).
bool pageScanSpin(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

struct PageScanShop {
    QTemporaryDir dir;
    std::unique_ptr<Container> container;
};

PageScanShop& pageScanShop() {
    static PageScanShop shop = [] {
        PageScanShop s;
        s.container = std::make_unique<Container>();
        const QString folder = s.dir.path();
        s.container->overrideWithValue(appDatabaseProvider,
                                       std::make_shared<AppDatabase>(folder + QStringLiteral("/till.sqlite")));
        s.container->overrideWithValue(preferencesProvider,
                                       std::make_shared<Preferences>(folder + QStringLiteral("/prefs.ini")));
        s.container->overrideWith(dataProtectionProvider, [folder](Container&) {
            return std::make_shared<DataProtection>(
                std::make_shared<FileProtectionKeyStore>(folder + QStringLiteral("/protection.key")));
        });
        AppDatabase& db = s.container->read(appDatabaseProvider);
        const QDateTime now = QDateTime::currentDateTime();
        QList<ProductsCompanion> products;
        QList<PriceListItemsCompanion> prices;
        for (int i = 0; i < kPageScanProducts; ++i) {
            const qint64 price = 50'000 + static_cast<qint64>(i % 2'000) * 100;
            products.append(ProductsCompanion{.id = pageScanId(i),
                                              .orgId = kPageScanOrg,
                                              .sku = QStringLiteral("SKU%1").arg(i),
                                              .name = QStringLiteral("Producto %1").arg(i),
                                              .barcode = pageScanBarcode(i),
                                              .unitPriceCents = price,
                                              .taxRatePct = 19.0,
                                              .active = true,
                                              .createdAt = now,
                                              .updatedAt = now});
            prices.append(PriceListItemsCompanion{.orgId = kPageScanOrg,
                                                  .kind = QStringLiteral("product"),
                                                  .itemId = pageScanId(i),
                                                  .priceListId = QStringLiteral("pl-1"),
                                                  .unitPriceCents = price - 1'000,
                                                  .netPriceCents = (price - 1'000) * 100 / 119,
                                                  .active = true,
                                                  .updatedAt = now});
        }
        pageScanAwait(db.dao<ProductsDao>().upsertAll(std::move(products)));
        pageScanAwait(db.dao<PriceListDao>().upsertAll(std::move(prices)));
        pageScanAwait(s.container->read(sessionProvider)
                          .save(std::make_shared<const AuthSession>(
                              kPageScanOrg, QStringLiteral("tok"), QStringLiteral("u1"), QStringLiteral("Ana"),
                              QStringLiteral("ana@example.cl"), QStringLiteral("cashier"), QStringList{}, QStringList{})));
        DeviceInfoEntity device;
        device.id = QStringLiteral("dev-bench");
        device.storeId = QStringLiteral("store-bench");
        device.storeName = QStringLiteral("Sucursal");
        device.name = QStringLiteral("Caja 1");
        device.certFingerprint = QStringLiteral("fp");
        device.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
        pageScanAwait(s.container->read(deviceInfoProvider).save(device));
        return s;
    }();
    return shop;
}

void pageScanType(QWidget* window, const QString& code) {
    for (const QChar ch : code) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(window, &press);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
}

void BM_PageScanToRow(benchmark::State& state) {
    Container& c = *pageScanShop().container;
    PosPage page(c);
    page.resize(1280, 800);
    page.show();
    if (!pageScanSpin([&] { return page.initStarted() && !page.cart()->state().isSubmitting; })) {
        state.SkipWithError("the page did not start its cart");
        return;
    }
    auto cart = page.cart();
    const auto linesShown = [&](int n) {
        return !page.isBusy() && cart->state().items.size() == n && page.cartPanel()->rows().size() == n;
    };
    for (int i = 0; i < kPageScanCartLines - 1; ++i) {
        page.inputBar()->field()->clearFocus();
        pageScanType(&page, pageScanBarcode(i * 13 % 400));
        pageScanSpin([&] { return linesShown(i + 1); });
    }
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const QString code = pageScanBarcode(400 + (n++ * 7919) % (kPageScanProducts - 400));
        page.inputBar()->field()->clearFocus();
        const auto start = std::chrono::steady_clock::now();
        pageScanType(&page, code);
        const bool shown = pageScanSpin([&] { return linesShown(kPageScanCartLines); });
        const auto end = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(elapsed);
        ms.push_back(elapsed * 1000.0);
        if (!shown) {
            state.SkipWithError("the scan did not show its line");
            break;
        }
        pageScanAwait(cart->removeItemAt(kPageScanCartLines - 1));  // back to 29 lines, not timed
        pageScanSpin([&] { return linesShown(kPageScanCartLines - 1); });
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        state.counters["max_ms"] = ms.back();
    }
    pageScanAwait(cart->voidSale());
}
BENCHMARK(BM_PageScanToRow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);

}  // namespace
}  // namespace palvenor
