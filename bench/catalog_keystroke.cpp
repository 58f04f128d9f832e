// The read behind one keystroke in the catalogue page's search, at the size of a large shop:
// 100,000 local products made by the development server's generator (brands, categories, packs).
//
//   BM_CatalogKeystroke/words:N   CatalogNotifier::search until the page shows its first rows: one
//                                 page of 50 mapped to products with their brand names and pack
//                                 components. N = 0 (no words), 1 (one word) and 2 (two words from
//                                 different fields). Goal: under 16 ms.
//   BM_CatalogKeystrokeCounted/words:N
//                                 The same search until the count of every match has landed too (it
//                                 follows the first rows and never holds them back).
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "core/providers/container.h"
#include "database/app_database.h"
#include "database/database_provider.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/data/product_wire.h"
#include "features/catalog/presentation/catalog_notifier.h"
#include "services/catalog_store.h"
#include "support/event_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {
namespace {

constexpr int kKeystrokeProducts = 100'000;
const QString kKeystrokeOrg = QStringLiteral("org-bench");

QCoro::Task<void> keystrokeStore(ProductRepositoryImpl* repo, QList<ProductEntity> products, bool* done) {
    co_await repo->storeLocally(std::move(products));
    *done = true;
}

struct KeystrokeBench {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    std::shared_ptr<CatalogNotifier> notifier;
    QString oneWord;
    QString twoWords;
};

KeystrokeBench& keystrokeBench() {
    static KeystrokeBench* f = [] {
        auto* out = new KeystrokeBench;
        out->db = std::make_shared<AppDatabase>(out->dir.filePath(QStringLiteral("keystroke.sqlite")));
        auto repo = std::make_shared<ProductRepositoryImpl>(nullptr, *out->db);
        auto demo = devserver::CatalogStore::fromSeedFile(devserver::defaultCatalogSeedFile(), kKeystrokeOrg);
        QList<ProductEntity> products;
        products.reserve(kKeystrokeProducts);
        for (const auto& p : devserver::generateProducts(kKeystrokeProducts, kKeystrokeOrg.toStdString(), 42,
                                                         demo.categories, demo.brands)) {
            products.append(productFromWire(p));
        }
        // Words a manager would type: a word of a name, and that word with one of its category's.
        const ProductEntity& sample = products[54321];
        out->oneWord = sample.name.split(QLatin1Char(' ')).first().toLower();
        const QString categoryWord =
            sample.category ? sample.category->path.split(QLatin1Char(' ')).first().toLower() : QString();
        out->twoWords = out->oneWord + QLatin1Char(' ') + categoryWord.left(5);
        bool done = false;
        keystrokeStore(repo.get(), std::move(products), &done);
        bench::runLoopUntil([&] { return done; }, 600'000);
        out->notifier = std::make_shared<CatalogNotifier>(std::make_shared<ListProducts>(repo));
        return out;
    }();
    return *f;
}

void BM_CatalogKeystroke(benchmark::State& state) {
    KeystrokeBench& f = keystrokeBench();
    const QString text = state.range(0) == 0 ? QString() : state.range(0) == 1 ? f.oneWord : f.twoWords;
    int total = 0;
    for (auto _ : state) {
        bool answered = false;
        QObject::connect(f.notifier.get(), &StateHolderBase::changed, f.notifier.get(), [&] { answered = true; },
                         Qt::SingleShotConnection);
        auto task = f.notifier->search(kKeystrokeOrg, text);
        bench::runLoopUntil([&] { return answered; }, 600'000);
        // Untimed: the count this search started lands before the next keystroke, so its change
        // is never taken for the next search's rows.
        state.PauseTiming();
        const auto* loaded = f.notifier->loaded();
        bench::runLoopUntil([&] {
            loaded = f.notifier->loaded();
            return !loaded || loaded->totalKnown;
        }, 600'000);
        if (loaded) total = loaded->total;
        state.ResumeTiming();
    }
    state.counters["matches"] = double(total);
    state.SetLabel(text.toStdString());
}
BENCHMARK(BM_CatalogKeystroke)->ArgName("words")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatalogKeystrokeCounted(benchmark::State& state) {
    KeystrokeBench& f = keystrokeBench();
    const QString text = state.range(0) == 0 ? QString() : state.range(0) == 1 ? f.oneWord : f.twoWords;
    int total = 0;
    for (auto _ : state) {
        const auto counted = [&] {
            const auto* loaded = f.notifier->loaded();
            return loaded && loaded->search == text && loaded->totalKnown;
        };
        // The previous iteration left this search's count in place: wait for this one's first rows.
        bool answered = false;
        QObject::connect(f.notifier.get(), &StateHolderBase::changed, f.notifier.get(), [&] { answered = true; },
                         Qt::SingleShotConnection);
        auto task = f.notifier->search(kKeystrokeOrg, text);
        bench::runLoopUntil([&] { return answered; }, 600'000);
        bench::runLoopUntil(counted, 600'000);
        total = f.notifier->loaded()->total;
    }
    state.counters["matches"] = double(total);
    state.SetLabel(text.toStdString());
}
BENCHMARK(BM_CatalogKeystrokeCounted)->ArgName("words")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace palvenor
