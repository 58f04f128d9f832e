/*
 * Times three text helpers, price formatting, search folding and building a product's search text,
 * on small fixed samples held in memory. Each benchmark builds its input before the timed loop, so
 * only the helper calls are measured, and passes each result to DoNotOptimize so the compiler
 * can't drop the call. Reported times are per pass over the whole sample; the items-processed
 * counter gives the rate per single call, so samples of different sizes can be compared.
 */
#include "core/utils/price_formatter.h"
#include "core/utils/search_text.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <vector>

using namespace palvenor;

namespace {

// Amounts as a till shows them: small items, baskets and a few large invoices.
std::vector<qint64> sampleCents() {
    // The last amount doesn't fit in 32 bits, so the element type must stay 64-bit; zero and a
    // negative amount are covered too.
    return {99, 1990, 12990, 159900, 2349000, 119000000, -45000, 0, 750050, 9999999999};
}

// sampleItems() fills these by position and all five are strings, so reordering them still
// compiles but puts values in the wrong fields.
struct CatalogueItem {
    QString path, name, brand, sku, barcode;
};

std::vector<CatalogueItem> sampleItems() {
    return {
        {QString::fromUtf8("Lácteos > Leches"), QString::fromUtf8("Leche Entera Larga Vida 1 L"), QStringLiteral("Colún"),
         QStringLiteral("LEC-001"), QStringLiteral("7802920000015")},
        {QString::fromUtf8("Panadería"), QString::fromUtf8("Pan Amasado Artesanal"), QString(), QStringLiteral("PAN-AMA"), QString()},
        {QString::fromUtf8("Almacén > Azúcar y Endulzantes"), QString::fromUtf8("Azúcar Granulada Blanca 1 kg"),
         QStringLiteral("Iansa"), QStringLiteral("AZU-1KG"), QStringLiteral("7801505000123")},
        {QString::fromUtf8("Bebidas > Jugos"), QString::fromUtf8("Néctar Piña Plátano Ñandú 1,5 L"), QStringLiteral("Andina"),
         QStringLiteral("NEC-PP15"), QStringLiteral("7801620001234")},
        {QString::fromUtf8("Carnicería"), QString::fromUtf8("Posta Rosada Vacuno al Vacío"), QString(), QStringLiteral("CAR-PR"),
         QString()},
    };
}

void BM_formatCLP(benchmark::State& state) {
    const auto cents = sampleCents();
    for (auto _ : state) {
        for (qint64 c : cents) benchmark::DoNotOptimize(formatCLP(c));
    }
    state.SetItemsProcessed(state.iterations() * qint64(cents.size()));
}
BENCHMARK(BM_formatCLP);

void BM_foldSearch(benchmark::State& state) {
    QStringList texts;
    // Two texts per item, so five items give ten, and the two added below make twelve per pass.
    for (const auto& item : sampleItems()) texts << item.name << item.path;
    texts << QString::fromUtf8("CAFÉ MOLIDO ÑUÑOA ARÁNDANO CHAMPIÑÓN") << QStringLiteral("leche descremada sin lactosa");
    for (auto _ : state) {
        for (const QString& t : texts) benchmark::DoNotOptimize(foldSearch(t));
    }
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_foldSearch);

void BM_productSearchText(benchmark::State& state) {
    const auto items = sampleItems();
    for (auto _ : state) {
        for (const auto& i : items) {
            benchmark::DoNotOptimize(productSearchText(i.path, i.name, i.brand, i.sku, i.barcode));
        }
    }
    state.SetItemsProcessed(state.iterations() * qint64(items.size()));
}
BENCHMARK(BM_productSearchText);

// A catalogue pull rebuilds the search column of every row: 10,000 rows at once.
void BM_productSearchTextCatalogue(benchmark::State& state) {
    const auto items = sampleItems();
    std::vector<CatalogueItem> rows;
    rows.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        CatalogueItem row = items[i % items.size()];
        // The index keeps SKUs distinct while the samples repeat: row 7 copies item 2 and becomes
        // AZU-1KG7.
        row.sku += QString::number(i);
        rows.push_back(row);
    }
    for (auto _ : state) {
        for (const auto& r : rows) benchmark::DoNotOptimize(productSearchText(r.path, r.name, r.brand, r.sku, r.barcode));
    }
    state.SetItemsProcessed(state.iterations() * qint64(rows.size()));
}
BENCHMARK(BM_productSearchTextCatalogue)->Unit(benchmark::kMillisecond);

}  // namespace
