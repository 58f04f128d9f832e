// The catalogue tables at full size: 100,000 products of a large shop.
//
//   BM_UpsertAll          one upsertAll batch of every product into an empty file (rows/s)
//   BM_SearchTwoWords/busy:N  ProductsDao::search with a two-word query from the call to the rows on
//                         this thread, beside its raw peer: the layer's own statement, taken from the
//                         connection that ran it, on a plain connection made as that one was, in rounds
//                         of its own, quiet (N = 0) and beside five busy loops (N = 5): p50/p99 of each
//                         and x_raw_p50 (goal: at most 1.5)
//   BM_SearchTwoWordsPeerWays/busy:N  the same layer calls against the earlier peer and the captured
//                         statement, each alternating call by call and in rounds (why they disagree)
//   BM_SearchTwoWordsOnWorker   the same statement timed on the worker: /0 rows only, /1 mapped to products
//   BM_SearchTwoWordsByPath     the same, mapped, on the write connection (/0) or the read-only one (/1)
//   BM_SearchCountAndFirstPage  searchCount and searchPaged(50, 0) of the same query
//   BM_FindByBarcode/busy:N  ProductsDao::findByBarcodeInOrg, the till's code look-up, from the call to the
//                         product on this thread, beside the layer's captured statement run raw in rounds
//                         of its own, quiet and beside five busy loops (goal: at most 1.5x raw_p50_us)
//   BM_FindBySku          ProductsDao::findBySkuInOrg, the same
//   BM_WorkerRoundTrip    an empty block to the database worker and back (the floor of the above)
//   BM_LiveQueryLatency   from a committed write to the live query's new result on this thread
//                         (one product; then the pinned products, read through their own index)
//   BM_BarcodeLookupDuringUpsertAll  barcode look-ups issued while an upsertAll of every product
//                         writes: their p50, p99 and worst latency (a sync must not stall the till),
//                         beside raw_p50/p99 of a plain connection looking up in the same window
//   BM_UpsertAllInPages   every product written in pages of 1,000 rows, one batch each, as a
//                         sync pulls them (ms per page)
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2), with and without TZ
// set: without it, converting through the C library's local time re-reads the zone file's status.

#include "support/bench_await.h"
#include "support/busy_loops.h"
#include "support/layer_statements.h"
#include "support/raw_word_search.h"
#include "support/rounds.h"
#include "database/app_database.h"
#include "database/daos/brands_dao.h"
#include "database/daos/products_dao.h"
#include "database/like_search.h"
#include "core/utils/search_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <SQLiteCpp/Database.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <random>
#include <utility>
#include <vector>

namespace palvenor {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProducts = 100'000;
constexpr int kBrands = 240;
const QString kOrg = QStringLiteral("org-7f3a");

// ---- running tasks ----------------------------------------------------------------------------

using bench::await;

// ---- realistic catalogue ----------------------------------------------------------------------

struct Family {
    const char* path;
    QStringList nouns;
};

const QList<Family>& families() {
    static const QList<Family> f{
        {"Lácteos / Leches", {"Leche", "Leche Cultivada", "Leche en Polvo"}},
        {"Lácteos / Yogures", {"Yogur", "Yogur Batido", "Postre Lácteo"}},
        {"Lácteos / Quesos", {"Queso Gauda", "Queso Mantecoso", "Quesillo", "Queso Rallado"}},
        {"Despensa / Arroz y Legumbres", {"Arroz", "Lentejas", "Porotos", "Garbanzos"}},
        {"Despensa / Pastas", {"Fideos Espirales", "Spaghetti", "Tallarines", "Corbatitas"}},
        {"Despensa / Aceites", {"Aceite Vegetal", "Aceite de Oliva", "Aceite de Maravilla"}},
        {"Despensa / Endulzantes", {"Azúcar", "Azúcar Flor", "Endulzante Líquido"}},
        {"Desayuno / Café y Té", {"Café Molido", "Café Instantáneo", "Té Negro", "Té Verde", "Infusión de Manzanilla"}},
        {"Desayuno / Cereales", {"Cereal de Avena", "Avena Tradicional", "Granola"}},
        {"Galletas y Snacks / Galletas", {"Galletas de Chocolate", "Galletas de Agua", "Obleas de Vainilla"}},
        {"Galletas y Snacks / Snacks", {"Papas Fritas", "Maní Salado", "Ramitas"}},
        {"Bebidas / Gaseosas", {"Bebida Cola", "Bebida Naranja", "Bebida Lima Limón"}},
        {"Bebidas / Jugos", {"Jugo de Naranja", "Néctar de Durazno", "Jugo en Polvo"}},
        {"Bebidas / Aguas", {"Agua Mineral", "Agua Saborizada"}},
        {"Panadería", {"Pan de Molde", "Pan Hallulla", "Pan Marraqueta", "Queque de Naranja"}},
        {"Carnes / Fiambres", {"Jamón de Pavo", "Jamón Acaramelado", "Salame", "Vienesas"}},
        {"Congelados", {"Hamburguesas", "Helado de Vainilla", "Empanadas de Pino", "Verduras Congeladas"}},
        {"Limpieza / Hogar", {"Detergente Líquido", "Lavalozas", "Cloro Gel", "Limpiador Multiuso"}},
        {"Limpieza / Papeles", {"Papel Higiénico", "Toalla de Papel", "Servilletas"}},
        {"Cuidado Personal", {"Shampoo", "Acondicionador", "Jabón Líquido", "Pasta Dental", "Desodorante"}},
        {"Mascotas", {"Alimento para Perro", "Alimento para Gato", "Arena Sanitaria"}},
        {"Frutas y Verduras", {"Manzana Fuji", "Plátano", "Palta Hass", "Tomate", "Limón", "Cebolla"}},
    };
    return f;
}

const QStringList kVariants{"Entera", "Descremada", "Semidescremada", "Sin Lactosa", "Natural", "Light",
                            "Integral", "Orgánico", "Premium", "Clásico", "Familiar", "Extra",
                            "de Frutilla", "de Durazno", "de Chocolate", "de Vainilla", "Picante", "Suave",
                            "Tradicional", "Reducido en Azúcar", "con Fibra", "Económico", "Gourmet", "Casero"};
const QStringList kSizes{"1 L", "500 ml", "1,5 L", "2 L", "200 g", "250 g", "400 g", "500 g", "1 kg", "3 kg",
                         "6 un", "12 un", "90 g", "160 g", "750 ml", "350 ml"};
const QStringList kBrandRoots{"Campo", "Valle", "Sur", "Andes", "Austral", "Pacífico", "Ñuble", "Maule",
                              "Araucanía", "Los Ríos", "Cordillera", "Patagonia", "Huerto", "Molino", "Lago",
                              "Bahía", "Río", "Quebrada", "Estrella", "Colina"};
const QStringList kBrandTails{"Dorado", "del Sur", "Verde", "Real", "Alto", "Nuevo", "Fresco", "Feliz",
                              "Natural", "Noble", "Sereno", "Grande"};

QString ean13(qint64 body12) {
    QString digits = QStringLiteral("%1").arg(body12, 12, 10, QLatin1Char('0'));
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += (digits[i].unicode() - '0') * (i % 2 ? 3 : 1);
    return digits + QChar(u'0' + (10 - sum % 10) % 10);
}

struct Catalogue {
    QList<BrandsCompanion> brands;
    QList<ProductsCompanion> products;
    QStringList barcodes;
    QStringList skus;
};

const Catalogue& catalogue() {
    static const Catalogue c = [] {
        Catalogue out;
        std::mt19937 rng(20260314);
        auto pick = [&](const QStringList& l) -> const QString& { return l[int(rng() % l.size())]; };
        const QDateTime now = QDateTime::currentDateTime();
        for (int b = 0; b < kBrands; ++b) {
            out.brands.append({.id = QStringLiteral("br-%1").arg(b),
                               .orgId = kOrg,
                               .name = kBrandRoots[b % kBrandRoots.size()] + u' ' + kBrandTails[(b / kBrandRoots.size()) % kBrandTails.size()],
                               .imagePath = std::nullopt,
                               .active = true,
                               .updatedAt = now});
        }
        out.products.reserve(kProducts);
        for (int i = 0; i < kProducts; ++i) {
            const Family& f = families()[int(rng() % families().size())];
            const QString name = pick(f.nouns) + u' ' + pick(kVariants) + u' ' + pick(kSizes);
            const QString sku = QStringLiteral("SKU-%1").arg(i, 6, 10, QLatin1Char('0'));
            const QString barcode = ean13(780000000000LL + qint64(i) * 7919 % 1000000000);
            const bool weighed = QString::fromUtf8(f.path).startsWith(u"Frutas");
            const qint64 price = 290 + qint64(rng() % 12000) * 10;
            out.products.append({.id = QStringLiteral("prd-%1").arg(i, 6, 10, QLatin1Char('0')),
                                 .orgId = kOrg,
                                 .sku = sku,
                                 .name = name,
                                 .barcode = i % 20 == 0 ? db::Value<QString>(std::nullopt) : db::Value<QString>(barcode),
                                 .brandId = i % 10 == 0 ? db::Value<QString>(std::nullopt)
                                                        : db::Value<QString>(QStringLiteral("br-%1").arg(rng() % kBrands)),
                                 .unitPriceCents = price * 100,
                                 .netPriceCents = price * 100 * 100 / 119,
                                 .costCents = price * 60,
                                 .taxRatePct = 19.0,
                                 .isTaxExempt = false,
                                 .isPack = false,
                                 .saleType = weighed ? QStringLiteral("weight") : QStringLiteral("unit"),
                                 .priceUnit = weighed ? QStringLiteral("kg") : QStringLiteral("unit"),
                                 .stockUnit = weighed ? QStringLiteral("g") : QStringLiteral("unit"),
                                 .saleUnit = weighed ? QStringLiteral("g") : QStringLiteral("unit"),
                                 .scalePlu = weighed ? db::Value<QString>(QString::number(1000 + i % 9000))
                                                     : db::Value<QString>(std::nullopt),
                                 .isPinned = i % 2000 == 7,
                                 .minSaleQty = std::nullopt,
                                 .categoryId = QString::fromUtf8(f.path).toLower(),
                                 .categoryName = QString::fromUtf8(f.path).section(QStringLiteral(" / "), -1),
                                 .categoryPath = QString::fromUtf8(f.path),
                                 .categorySlug = std::nullopt,
                                 .imagePath = std::nullopt,
                                 .active = i % 50 != 0,
                                 .createdAt = now,
                                 .updatedAt = now});
            if (i % 20 != 0 && i % 50 != 0) out.barcodes.append(barcode);
            if (i % 50 != 0) out.skus.append(sku);
        }
        return out;
    }();
    return c;
}

// One file holding the whole catalogue, shared by the read benchmarks.
struct Loaded {
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
};

Loaded& loaded() {
    static Loaded l = [] {
        bench::LayerStatements::instance();  // before the file's connections open
        Loaded x;
        // PALVENOR_BENCH_DB_DIR keeps the loaded file for a look with the sqlite3 shell.
        const QString keep = qEnvironmentVariable("PALVENOR_BENCH_DB_DIR");
        const QString folder = keep.isEmpty() ? x.dir.path() : keep;
        x.db = std::make_unique<AppDatabase>(folder + QStringLiteral("/catalog.sqlite"));
        await(x.db->dao<BrandsDao>().upsertAll(catalogue().brands));
        await(x.db->dao<ProductsDao>().upsertAll(catalogue().products));
        return x;
    }();
    return l;
}

// ---- benchmarks -------------------------------------------------------------------------------

void BM_UpsertAll(benchmark::State& state) {
    const auto& c = catalogue();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("upsert.sqlite")));
        await(db->dao<BrandsDao>().upsertAll(c.brands));  // also creates the file
        state.ResumeTiming();

        await(db->dao<ProductsDao>().upsertAll(c.products));

        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(double(kProducts), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UpsertAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

std::pair<double, double> codePercentiles(std::vector<double> us);

const QStringList& twoWordQueries() {
    static const QStringList queries{"leche descremada", "cafe molido", "galletas chocolate", "yogur frutilla",
                                     "aceite oliva", "queso rallado", "jugo naranja", "papel higienico"};
    return queries;
}

// The layer's statement for each two-word query, taken from its read connection, on a plain
// connection made as that one was, with the rows the layer found for each.
struct CapturedSearches {
    std::shared_ptr<bench::RawConnection> connection;
    std::vector<std::unique_ptr<bench::RawStatement>> raw;
    std::vector<qint64> layerRows;
    QString error;

    explicit CapturedSearches(ProductsDao& dao) {
        const QStringList& queries = twoWordQueries();
        for (const QString& q : queries) {
            qint64 rows = -1;
            const auto seen = bench::LayerStatements::instance().during([&] { rows = await(dao.search(kOrg, q)).size(); });
            const auto st = bench::LayerStatements::find(seen, {"FROM \"products\"", "LIKE"});
            error = QStringLiteral("the layer ran no word search");
            if (st && !connection) connection = bench::RawConnection::of(*st);
            auto peer = st ? bench::RawStatement::ofLayer(*connection, *st, &error) : nullptr;
            if (!peer) {
                raw.clear();
                return;
            }
            raw.push_back(std::move(peer));
            layerRows.push_back(rows);
        }
        error.clear();
    }
    bool ok() const { return error.isEmpty(); }
    // Query i % 8 run raw; false in *same when it did not find the layer's rows.
    double timed(int i, bool* same) {
        const size_t k = size_t(i % twoWordQueries().size());
        qint64 n = 0;
        const double ms = raw[k]->timed(&n);
        *same = *same && n == layerRows[k];
        return ms;
    }
};

// The layer's search of query i % 8, timed from the call to the rows on this thread.
double layerSearchMs(ProductsDao& dao, int i, qint64* rows) {
    const auto start = Clock::now();
    const auto found = await(dao.search(kOrg, twoWordQueries()[i % twoWordQueries().size()]));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    *rows += found.size();
    return ms;
}

// The layer's statement for each query on a plain connection made as the layer's was; the calls
// walk the queries in the same order on both sides.
void BM_SearchTwoWords(benchmark::State& state) {
    auto& dao = loaded().db->dao<ProductsDao>();
    CapturedSearches peer(dao);
    if (!peer.ok()) {
        state.SkipWithError(peer.error.toStdString().c_str());
        return;
    }
    const bench::LoadFor load(state, 0);
    bool same = true;
    qint64 rows = 0;
    bench::RoundTimes times;
    for (auto _ : state) {
        times = bench::inRoundsOnOneCore(
            16, int(twoWordQueries().size()), [&](int i) { return peer.timed(i, &same); },
            [&](int i) { return layerSearchMs(dao, i, &rows); });
    }
    if (!same) state.SkipWithError("the raw peer did not find the same rows");
    state.counters["rows_per_query"] = double(rows) / double(std::max<size_t>(1, times.layer.size()));
    bench::reportRounds(state, times);
}
BENCHMARK(BM_SearchTwoWords)->ArgName("busy")->Arg(0)->Arg(bench::kBusyLoops)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Why the earlier raw peer and the round-based one disagree: the same layer calls against two peers
// (the earlier one, support/raw_word_search.h: its own statement text, every column read as text;
// and the layer's captured statement, every column read by its stored type), each timed two ways
// (one raw call after each layer call, and rounds of eight of each), and the captured statement with
// every column read as text as well, in rounds. x_<peer>_<way> is the layer's
// p50 over that peer's p50 in that way; raw_<peer>_<way>_ms the peer's p50.
void BM_SearchTwoWordsPeerWays(benchmark::State& state) {
    auto& dao = loaded().db->dao<ProductsDao>();
    CapturedSearches captured(dao);
    if (!captured.ok()) {
        state.SkipWithError(captured.error.toStdString().c_str());
        return;
    }
    bench::RawWordSearch earlier(loaded().db->path());
    const bench::LoadFor load(state, 0);
    bool same = true;
    qint64 rows = 0;
    const auto earlierMs = [&](int i) {
        double ms = 0;
        const QStringList ids = earlier.run(kOrg, twoWordQueries()[i % twoWordQueries().size()], &ms);
        same = same && ids.size() == captured.layerRows[size_t(i % twoWordQueries().size())];
        return ms;
    };
    const auto capturedMs = [&](int i) { return captured.timed(i, &same); };
    // The captured statement with every column also read as text, as the earlier peer reads it.
    const auto capturedAsTextMs = [&](int i) {
        return captured.raw[size_t(i % twoWordQueries().size())]->timed(nullptr, [](sqlite3_stmt* st) {
            for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
        });
    };
    const auto layerMs = [&](int i) { return layerSearchMs(dao, i, &rows); };
    for (auto _ : state) {
        const struct {
            const char* name;
            std::function<double(int)> raw;
            int rounds;
            int calls;
        } ways[] = {{"earlier_alternating", earlierMs, 48, 1},
                    {"earlier_rounds", earlierMs, 6, 8},
                    {"captured_alternating", capturedMs, 48, 1},
                    {"captured_rounds", capturedMs, 6, 8},
                    {"captured_as_text_rounds", capturedAsTextMs, 6, 8}};
        for (const auto& w : ways) {
            const bench::RoundTimes t = bench::inRoundsOnOneCore(w.rounds, w.calls, w.raw, layerMs);
            const double layer50 = bench::quantileOf(t.layer, 0.5);
            const double raw50 = bench::quantileOf(t.raw, 0.5);
            state.counters[std::string("x_") + w.name] = raw50 > 0 ? layer50 / raw50 : 0;
            state.counters[std::string("raw_") + w.name + "_ms"] = raw50;
            state.counters[std::string("layer_") + w.name + "_ms"] = layer50;
        }
    }
    if (!same) state.SkipWithError("a raw peer did not find the same rows");
}
BENCHMARK(BM_SearchTwoWordsPeerWays)->ArgName("busy")->Arg(0)->Arg(bench::kBusyLoops)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where a word search spends its time on the worker: the statement alone, and with the rows
// mapped to products.
void BM_SearchTwoWordsOnWorker(benchmark::State& state) {
    AppDatabase& db = *loaded().db;
    const QStringList queries{"leche descremada", "cafe molido", "galletas chocolate", "yogur frutilla",
                              "aceite oliva", "queso rallado", "jugo naranja", "papel higienico"};
    const bool map = state.range(0) == 1;
    int i = 0;
    for (auto _ : state) {
        const QString q = queries[i++ % queries.size()];
        const auto elapsed = await(db.run([q, map](db::Db& d) {
            const QStringList words = searchWords(q);
            db::Query query{.where = {db::rawCond(QStringLiteral("+\"org_id\" = ?"), {kOrg}),
                                      db::rawCond(QStringLiteral("+\"active\" = 1"))}};
            if (auto c = db::trigramCandidates(QStringLiteral("products_fts"), words)) query.where.push_back(*c);
            for (auto& c : db::containsEveryWord(QStringLiteral("search_text"), words)) query.where.push_back(c);
            const auto start = Clock::now();
            if (map) {
                benchmark::DoNotOptimize(d.select(productsTable(), query).size());
            } else {
                benchmark::DoNotOptimize(d.selectRows(productsTable(), query).size());
            }
            return std::chrono::duration<double>(Clock::now() - start).count();
        }));
        state.SetIterationTime(elapsed);
    }
}
BENCHMARK(BM_SearchTwoWordsOnWorker)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same word search through the ordered path (/0, the write connection) and the committed
// path (/1, the read-only connection), rows mapped, timed from this thread.
void BM_SearchTwoWordsByPath(benchmark::State& state) {
    AppDatabase& db = *loaded().db;
    const QStringList queries{"leche descremada", "cafe molido", "galletas chocolate", "yogur frutilla",
                              "aceite oliva", "queso rallado", "jugo naranja", "papel higienico"};
    const bool committed = state.range(0) == 1;
    int i = 0;
    for (auto _ : state) {
        const QString q = queries[i++ % queries.size()];
        auto search = [q](db::Db& d) {
            const QStringList words = searchWords(q);
            db::Query query{.where = {db::rawCond(QStringLiteral("+\"org_id\" = ?"), {kOrg}),
                                      db::rawCond(QStringLiteral("+\"active\" = 1"))}};
            if (auto c = db::trigramCandidates(QStringLiteral("products_fts"), words)) query.where.push_back(*c);
            for (auto& c : db::containsEveryWord(QStringLiteral("search_text"), words)) query.where.push_back(c);
            return d.select(productsTable(), query).size();
        };
        benchmark::DoNotOptimize(committed ? await(db.committed().read(search)) : await(db.run(search)));
    }
}
BENCHMARK(BM_SearchTwoWordsByPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The catalogue's paged list: the count and the first page of 50 for the same queries.
void BM_SearchCountAndFirstPage(benchmark::State& state) {
    auto& dao = loaded().db->dao<ProductsDao>();
    const QStringList queries{"leche descremada", "cafe molido", "galletas chocolate", "yogur frutilla",
                              "aceite oliva", "queso rallado", "jugo naranja", "papel higienico"};
    int i = 0;
    for (auto _ : state) {
        const QString q = queries[i++ % queries.size()];
        benchmark::DoNotOptimize(await(dao.searchCount(kOrg, q)));
        benchmark::DoNotOptimize(await(dao.searchPaged(kOrg, q, 50, 0)).size());
    }
}
BENCHMARK(BM_SearchCountAndFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// p50 and p99 of a set of microseconds.
std::pair<double, double> codePercentiles(std::vector<double> us) {
    if (us.empty()) return {0, 0};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// Looks up stored codes at random; every one must be found. The raw peer runs the layer's own
// look-up statement, taken from the connection that ran it, on a plain connection made as that one
// was, with the same codes in the same order: in rounds of its own, beside the layer's.
template <class Lookup>
void lookUpStoredCodes(benchmark::State& state, const QStringList& codes, unsigned seed, const char* column,
                       Lookup lookup) {
    std::mt19937 rng(seed);
    std::vector<QString> walk(4096);
    for (auto& c : walk) c = codes[int(rng() % codes.size())];
    bench::RawCodeLookup raw([&] { benchmark::DoNotOptimize(await(lookup(walk[0]))); },
                             {"FROM \"products\"", QByteArray("\"") + column + "\" = ?"}, walk[0]);
    if (!raw.ok()) {
        state.SkipWithError(raw.error.toStdString().c_str());
        return;
    }
    bench::codeLookupsInRounds(state, raw, [&](int i) { return walk[size_t(i) % walk.size()]; }, lookup);
}

void BM_FindByBarcode(benchmark::State& state) {
    auto& dao = loaded().db->dao<ProductsDao>();
    lookUpStoredCodes(state, catalogue().barcodes, 7, "barcode", [&dao](const QString& c) { return dao.findByBarcodeInOrg(kOrg, c); });
}
BENCHMARK(BM_FindByBarcode)->ArgName("busy")->Arg(0)->Arg(bench::kBusyLoops)->Iterations(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FindBySku(benchmark::State& state) {
    auto& dao = loaded().db->dao<ProductsDao>();
    lookUpStoredCodes(state, catalogue().skus, 11, "sku", [&dao](const QString& c) { return dao.findBySkuInOrg(kOrg, c); });
}
BENCHMARK(BM_FindBySku)->ArgName("busy")->Arg(0)->Arg(bench::kBusyLoops)->Iterations(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A till scanning while a sync writes the whole catalogue: each look-up's latency, from issue to
// result on this thread, for as long as the batch runs, with the events of this thread handled
// between look-ups as the till's are (a look-up answered at once never runs the event loop, and
// the batch's end is only seen through it). The raw peer looks up the same codes by the same
// column with a statement prepared once on a plain read-only connection of another thread, in the
// same window. A round stops looking up after kDuringUpsertBoundMs, and then reports an error.
QCoro::Task<void> flagWhenDone(QCoro::Task<void> task, bool* done) {
    co_await task;
    *done = true;
}

constexpr int kDuringUpsertBoundMs = 120'000;

void BM_BarcodeLookupDuringUpsertAll(benchmark::State& state) {
    auto& dao = loaded().db->dao<ProductsDao>();
    const QStringList& codes = catalogue().barcodes;
    const QString path = loaded().db->path();
    std::mt19937 rng(3);
    std::vector<double> latencies;
    std::vector<double> raw;
    qint64 misses = 0;
    int round = 0;
    bool overran = false;
    for (auto _ : state) {
        state.PauseTiming();
        QList<ProductsCompanion> rows = catalogue().products;
        ++round;
        for (auto& r : rows) r.unitPriceCents = r.unitPriceCents.value() + round;  // every row really changes
        state.ResumeTiming();

        bool done = false;
        auto batch = flagWhenDone(dao.upsertAll(std::move(rows)), &done);
        std::atomic<bool> writing{true};
        std::vector<double> rawRound;
        std::thread peer([&] {
            sqlite3* db = bench::openRawReader(path);
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT * FROM products WHERE org_id = ? AND barcode = ? AND active = 1 LIMIT 1",
                               -1, &st, nullptr);
            const QByteArray org = kOrg.toUtf8();
            std::mt19937 peerRng(5);
            while (st && writing.load()) {
                const QByteArray code = codes[int(peerRng() % codes.size())].toUtf8();
                const auto start = Clock::now();
                sqlite3_bind_text(st, 1, org.constData(), int(org.size()), SQLITE_STATIC);
                sqlite3_bind_text(st, 2, code.constData(), int(code.size()), SQLITE_STATIC);
                if (sqlite3_step(st) == SQLITE_ROW) {
                    for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) sqlite3_column_text(st, c);
                }
                sqlite3_reset(st);
                rawRound.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            sqlite3_finalize(st);
            sqlite3_close(db);
        });
        QElapsedTimer bound;
        bound.start();
        while (!done && !batch.isReady()) {
            if (bound.elapsed() > kDuringUpsertBoundMs) {
                overran = true;
                break;
            }
            const auto start = Clock::now();
            const auto found = await(dao.findByBarcodeInOrg(kOrg, codes[int(rng() % codes.size())]));
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            misses += found ? 0 : 1;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        writing = false;
        peer.join();
        raw.insert(raw.end(), rawRound.begin(), rawRound.end());
        await(std::move(batch));
    }
    if (overran) state.SkipWithError("the batch did not end within its bound");
    if (misses) state.SkipWithError("a stored code was not found");
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, size_t(q * double(latencies.size())))]; };
    state.counters["lookups"] = double(latencies.size());
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = latencies.back();
    const auto [rawP50, rawP99] = codePercentiles(raw);
    state.counters["raw_lookups"] = double(raw.size());
    state.counters["raw_p50_ms"] = rawP50;
    state.counters["raw_p99_ms"] = rawP99;
}
BENCHMARK(BM_BarcodeLookupDuringUpsertAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The pull of a large catalogue: 100 pages of 1,000 products, each page one batch, into a new file.
void BM_UpsertAllInPages(benchmark::State& state) {
    const auto& c = catalogue();
    constexpr int kPage = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("pages.sqlite")));
        await(db->dao<BrandsDao>().upsertAll(c.brands));  // also creates the file
        state.ResumeTiming();

        for (int from = 0; from < kProducts; from += kPage) {
            await(db->dao<ProductsDao>().upsertAll(c.products.mid(from, kPage)));
        }

        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.counters["ms_per_page"] = benchmark::Counter(double(kProducts / kPage) * 1e-3,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.counters["rows_per_s"] =
        benchmark::Counter(double(kProducts), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UpsertAllInPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor under every call above: one empty block to the worker and back to this thread.
void BM_WorkerRoundTrip(benchmark::State& state) {
    AppDatabase& db = *loaded().db;
    for (auto _ : state) await(db.run([](db::Db&) { return 0; }));
}
BENCHMARK(BM_WorkerRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What preparing a lookup costs in SQLite's parser (the statement cache saves it on repeats).
void BM_PrepareLookupStatement(benchmark::State& state) {
    AppDatabase& db = *loaded().db;
    const QByteArray sql = QByteArrayLiteral(
        "SELECT * FROM \"products\" WHERE (\"org_id\" = ?) AND (\"sku\" = ?) AND (\"active\" = ?) LIMIT ?");
    for (auto _ : state) {
        const auto elapsed = await(db.run([sql](db::Db& d) {
            const auto start = Clock::now();
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(d.connection().getHandle(), sql.constData(), int(sql.size()), &st, nullptr);
            sqlite3_finalize(st);
            return std::chrono::duration<double>(Clock::now() - start).count();
        }));
        state.SetIterationTime(elapsed);
    }
}
BENCHMARK(BM_PrepareLookupStatement)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The selling page's cart line: a live query of one product, woken by a price change of it.
void BM_LiveQueryLatency(benchmark::State& state) {
    AppDatabase& db = *loaded().db;
    const ProductsCompanion base = catalogue().products[4242];
    const QString id = base.id.value();
    auto live = db.watch(productsTable(), db::Query{.where = {db::eq("id", id)}});
    QEventLoop loop;
    QObject::connect(live.get(), &db::LiveQueryBase::updated, &loop, &QEventLoop::quit);
    if (!live->value()) loop.exec();

    auto committedAt = std::make_shared<std::atomic<qint64>>(0);
    qint64 price = 100'000;
    for (auto _ : state) {
        ProductsCompanion changed = base;
        changed.unitPriceCents = ++price;
        const qint64 expected = price;
        // The write commits on the worker; the moment of the commit is taken right after it.
        auto write = db.run([changed, committedAt](db::Db& d) {
            d.transaction([&](db::Db& tx) { tx.upsert(productsTable(), changed); });
            committedAt->store(Clock::now().time_since_epoch().count());
        });
        while (!(live->value() && !live->value()->isEmpty() && live->value()->front().unitPriceCents == expected)) {
            loop.exec();
        }
        const auto resultAt = Clock::now().time_since_epoch().count();
        await(std::move(write));
        state.SetIterationTime(double(resultAt - committedAt->load()) * Clock::period::num / Clock::period::den);
    }
}
BENCHMARK(BM_LiveQueryLatency)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same with a heavier live query: the selling page's pinned products.
void BM_LiveQueryLatencyPinned(benchmark::State& state) {
    AppDatabase& db = *loaded().db;
    const ProductsCompanion base = catalogue().products[2007];  // pinned and active
    // The filter of ProductsDao::pinnedByOrg.
    auto live = db.watch(productsTable(),
                         db::Query{.where = {db::eq("org_id", kOrg), db::rawCond(QStringLiteral("\"is_pinned\" = 1")),
                                             db::rawCond(QStringLiteral("\"active\" = 1"))},
                                   .orderBy = {db::asc("search_name")}});
    QEventLoop loop;
    QObject::connect(live.get(), &db::LiveQueryBase::updated, &loop, &QEventLoop::quit);
    if (!live->value()) loop.exec();

    auto committedAt = std::make_shared<std::atomic<qint64>>(0);
    qint64 price = 100'000;
    for (auto _ : state) {
        ProductsCompanion changed = base;
        changed.unitPriceCents = ++price;
        const qint64 expected = price;
        auto write = db.run([changed, committedAt](db::Db& d) {
            d.transaction([&](db::Db& tx) { tx.upsert(productsTable(), changed); });
            committedAt->store(Clock::now().time_since_epoch().count());
        });
        auto seen = [&] {
            if (!live->value()) return false;
            for (const auto& p : *live->value()) {
                if (p.id == base.id.value()) return p.unitPriceCents == expected;
            }
            return false;
        };
        while (!seen()) loop.exec();
        const auto resultAt = Clock::now().time_since_epoch().count();
        await(std::move(write));
        state.SetIterationTime(double(resultAt - committedAt->load()) * Clock::period::num / Clock::period::den);
    }
}
BENCHMARK(BM_LiveQueryLatencyPinned)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace palvenor
