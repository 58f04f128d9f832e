// The sync engine: the runner's single flight and versions, the catalogue pulls over loopback,
// the start-up sequence, the outbox run, the poller's schedule and the connectivity trigger.

#include "catalog_fixture.h"

#include "brand.pb.h"
#include "core/async/signal_wait.h"
#include "core/services/preferences.h"
#include "core/services/sync_idle.h"
#include "database/daos/price_list_dao.h"
#include "features/auth/data/local_data_guard.h"
#include "customer.pb.h"
#include "database/daos/app_status_dao.h"
#include "database/daos/brands_dao.h"
#include "database/daos/customers_dao.h"
#include "database/daos/products_dao.h"
#include "features/sync/completion.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_services.h"
#include "product.pb.h"
#include "organization.pb.h"
#include "promotion.pb.h"
#include "database/daos/promotions_dao.h"
#include "database/daos/sii_emisor_config_dao.h"

#include <QDateTime>
#include <QTimeZone>

#include <atomic>
#include <mutex>


namespace sync_engine_test {
using namespace palvenor;
using namespace palvenor::test;

// Most tests follow one path: the fixture signs in and registers the sync feature, the test sets a
// loopback reply or supplies a gated pull, the engine runs it, and the result is read back from
// the tables and preferences. Three pieces of state show what a pull did: the version stored per
// entity and organisation, the watermark that the next request resumes from, and a counter that
// moves when products change. Tests about overlap start coroutines detached, check what has begun,
// and only then open a gate. The schedule tests replace the clock, lifecycle and network with
// fakes, so no real interval has to pass.
const std::string kProductsSync = "/product.ProductService/GetProductsSync";
const std::string kBrandsSync = "/brand.BrandService/GetBrandsSync";
const std::string kCustomersSync = "/customer.CustomerService/GetCustomersSync";

// A pull that waits for release() and answers what it was told to.
class GatedSyncable : public Syncable {
public:
    GatedSyncable(QString entity, SyncOutcome answer) : m_entity(std::move(entity)), m_answer(std::move(answer)) {}
    QString entity() const override { return m_entity; }
    QCoro::Task<SyncOutcome> pull(QString) override {
        // Counted before the gate, so a test can tell that a pull has begun while it is still
        // held.
        ++started;
        // The gate is a signal and keeps no memory: it wakes a pull that is already waiting here,
        // and a re-run waits for a release of its own.
        if (gated) co_await awaitSignal(&m_gate, &CompletionSignal::done);
        if (throws) throw std::runtime_error("broken");
        // Returns a copy, because a re-run calls pull() again and needs the same answer.
        co_return SyncOutcome(m_answer);
    }
    // Has no effect on a pull that has not reached its wait yet, so callers first check that
    // started has grown.
    void release() { m_gate.fire(); }

    bool gated = true;
    bool throws = false;
    int started = 0;

private:
    QString m_entity;
    SyncOutcome m_answer;
    CompletionSignal m_gate;
};

class SyncTest : public CatalogTest {
protected:
    SyncTest() {
        registerSyncFeature(c);
        signIn();
    }
    // The engine belongs to the container, so repeated calls within a test reach the same running
    // pulls.
    SyncEngine& engine() { return syncEngine(c); }
    Preferences& prefs() { return c.read(preferencesProvider); }
    QString org() const { return QString::fromLatin1(kOrg); }
};

// ---- runner ------------------------------------------------------------------------------------

TEST_F(SyncTest, CallsDuringAPullShareItAndOneRerunFollowsWithoutVersion) {
    auto products = std::make_shared<GatedSyncable>(QStringLiteral("products"), SyncOutcome{5, std::nullopt});
    std::vector<std::optional<SyncOutcome>> got(4);
    // The lambda captures nothing; all it needs goes into the coroutine frame as arguments. The
    // out pointer refers to an element of got, which is sized beforehand and must not be resized
    // while callers wait.
    auto wait = [](SyncEngine* e, SyncablePtr s, QString org, std::optional<qint64> v,
                   std::optional<SyncOutcome>* out) -> QCoro::Task<void> {
        auto t = e->run(s, org, v);
        *out = co_await t;
    };
    // The task runs up to its first wait before this returns, so the pull is already under way,
    // with version 3, when the next three callers arrive.
    startDetached(wait(&engine(), products, org(), 3, &got[0]));
    for (int i = 1; i < 4; ++i) startDetached(wait(&engine(), products, org(), 12, &got[i]));
    EXPECT_EQ(products->started, 1);
    products->release();
    // The fourth caller has its answer while the re-run is still held at the gate, so joined
    // callers receive the outcome of the pull they joined and not that of the re-run. Waiting for
    // the second start also ensures that the next release is not lost.
    ASSERT_TRUE(waitUntil([&] { return got[3].has_value() && products->started == 2; }));
    for (const auto& o : got) EXPECT_EQ(*o, (SyncOutcome{5, std::nullopt}));
    // The first caller's version is stored; the joined callers' 12 is dropped.
    EXPECT_EQ(prefs().getInt(QStringLiteral("sync_version_products_org-1")), 3);
    products->release();
    ASSERT_TRUE(waitUntil([&] { return engine().runningCount() == 0; }));
    EXPECT_EQ(products->started, 2);  // exactly one re-run
    EXPECT_EQ(prefs().getInt(QStringLiteral("sync_version_products_org-1")), 3);
    // Both pulls reported five items, and each moved the counter by one. It counts pulls that
    // brought something, not rows.
    EXPECT_EQ(c.read(productsReplicaVersionProvider).state(), 2);
}

TEST_F(SyncTest, VersionsAndTheProductsCounterMoveOnlyOnSuccess) {
    // All four rows ask for version 7. Success with no items stores the version but leaves the
    // counter at 0; five items move both. A reported error and an exception store nothing, even
    // though the throwing row was prepared with three items.
    struct Case {
        const char* entity;
        SyncOutcome answer;
        bool throws;
        std::optional<qint64> stored;
        qint64 counter;
    } cases[] = {
        {"products", {0, std::nullopt}, false, 7, 0},
        {"products", {5, std::nullopt}, false, 7, 1},
        {"products", {0, QStringLiteral("No se pudo conectar con el servidor.")}, false, std::nullopt, 0},
        {"brands", {3, std::nullopt}, true, std::nullopt, 0},
    };
    for (const Case& k : cases) {
        // A container per case starts the counter and the list of running pulls from zero.
        Container local;
        // The file name carries the position of the case, found by subtracting the array start
        // from the element's address, so k has to stay a reference. Versions from one case cannot
        // show up in the next.
        local.overrideWithValue(preferencesProvider,
                                std::make_shared<Preferences>(root.file(QStringLiteral("p-%1.ini").arg(&k - cases))));
        registerSyncFeature(local);
        auto s = std::make_shared<GatedSyncable>(QString::fromLatin1(k.entity), k.answer);
        s->gated = false;
        s->throws = k.throws;
        try {
            const SyncOutcome got = run(syncEngine(local).run(s, org(), 7));
            EXPECT_EQ(got, k.answer);
        } catch (const std::runtime_error&) {
            // An exception from the pull passes through the engine to its caller, and only the
            // last case may get here.
            EXPECT_TRUE(k.throws);
        }
        // The read gives an optional, so an expected nullopt means that no version was stored at
        // all.
        EXPECT_EQ(local.read(preferencesProvider).getInt(EntityVersionsStore::key(QString::fromLatin1(k.entity), org())),
                  k.stored)
            << k.entity;
        EXPECT_EQ(local.read(productsReplicaVersionProvider).state(), k.counter);
        EXPECT_EQ(syncEngine(local).runningCount(), 0);  // released after a failure too
    }
}

TEST_F(SyncTest, EffectsStoreTheirVersionAndUnknownNamesDoNothing) {
    int refreshed = 0;
    c.overrideWith(entityEffectsProvider, [&refreshed](Container&) {
        auto effects = std::make_shared<EntityEffects>();
        effects->insert(QStringLiteral("notifications"), [&refreshed](QString) -> QCoro::Task<bool> {
            ++refreshed;
            co_return true;
        });
        return effects;
    });
    // An effect has no item count to report, so the result is empty just as for an unknown name.
    // The two are told apart by the stored version.
    EXPECT_FALSE(run(engine().runEntity(QStringLiteral("notifications"), org(), 7)).has_value());
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(prefs().getInt(QStringLiteral("sync_version_notifications_org-1")), 7);
    EXPECT_FALSE(run(engine().runEntity(QStringLiteral("nothing"), org(), 9)).has_value());
    EXPECT_FALSE(prefs().contains(QStringLiteral("sync_version_nothing_org-1")));
    // Entities without a stored version are left out of the map instead of appearing as zero.
    EXPECT_EQ(EntityVersionsStore::readAll(c, {QStringLiteral("products"), QStringLiteral("notifications")}, org()),
              (QHash<QString, qint64>{{QStringLiteral("notifications"), 7}}));
}

TEST_F(SyncTest, AnEmptyWatermarkReadsAsNone) {
    // The organisation is appended to this prefix, which gives brands_last_update_at_org-1 and
    // keeps the watermarks of two organisations apart.
    const WatermarkStore store(QStringLiteral("brands_last_update_at_"));
    prefs().setString(store.key(org()), QString());
    EXPECT_FALSE(store.read(c, org()).has_value());
    store.write(c, org(), QStringLiteral("2026-01-01T00:00:00.000Z"));
    EXPECT_EQ(store.read(c, org()), QStringLiteral("2026-01-01T00:00:00.000Z"));
}

// ---- catalogue pulls ---------------------------------------------------------------------------

::product::ProductItem product(const std::string& id, const std::string& updatedAt) {
    ::product::ProductItem p;
    p.set_id(id);
    p.set_orgid("org-1");
    p.set_sku("SKU-" + id);
    p.set_name("Producto " + id);
    p.set_unitpricecents(1000);
    p.set_active(true);
    // With no time given the field stays unset, which lets a test send an item that cannot move
    // the watermark.
    if (!updatedAt.empty()) p.set_updatedat(updatedAt);
    return p;
}

TEST_F(SyncTest, FirstProductsPullTakesEverythingAndMovesTheWatermark) {
    std::mutex m;
    std::vector<std::string> asked;
    server.on(kProductsSync, [&](const ReceivedCall& call) {
        // The reply is built on the server's thread while the list belongs to the test. Capturing
        // it by reference works because run() returns only once the pull has ended.
        std::lock_guard lock(m);
        asked.push_back(call.as<::product::GetProductsSyncRequest>().lastupdatedat());
        ::product::ListProductsResponse r;
        *r.add_products() = product("p1", "2026-05-01T10:00:00.000Z");
        *r.add_products() = product("p2", "2026-05-02T10:00:00.250Z");
        *r.add_products() = product("p3", "");
        // The total equals the three items sent, so the answer is complete and no second request
        // follows.
        r.set_total(3);
        return Reply::message(r);
    });
    // A watermark left over from before a wipe: the empty table asks for everything.
    prefs().setString(QStringLiteral("products_last_update_at_org-1"), QStringLiteral("2030-01-01T00:00:00.000Z"));
    const SyncOutcome got = run(engine().runEntity(QStringLiteral("products"), org())).value();
    EXPECT_EQ(got, (SyncOutcome{3, std::nullopt}));
    EXPECT_EQ(asked, std::vector<std::string>{""});
    EXPECT_EQ(run(db().dao<ProductsDao>().countByOrg(org())), 3);
    // The newest time received replaces the old watermark, although that one lay in 2030. The
    // third product has no time: it is stored but has no say here.
    EXPECT_EQ(prefs().getString(QStringLiteral("products_last_update_at_org-1")),
              QStringLiteral("2026-05-02T10:00:00.250Z"));
    EXPECT_EQ(c.read(productsReplicaVersionProvider).state(), 1);
}

TEST_F(SyncTest, PackComponentsFollowThePackFlag) {
    auto pack = product("pack", "2026-05-01T10:00:00.000Z");
    pack.set_ispack(true);
    auto* part = pack.add_packitems();
    part->set_productid("p1");
    part->set_quantity(2);
    // The pack is captured by value, so the server thread works on its own copy.
    server.on(kProductsSync, [pack](const ReceivedCall&) {
        ::product::ListProductsResponse r;
        *r.add_products() = product("p1", "2026-05-01T10:00:00.000Z");
        *r.add_products() = pack;
        return Reply::message(r);
    });
    ASSERT_TRUE(run(engine().runEntity(QStringLiteral("products"), org()))->ok());
    const auto parts = run(db().dao<ProductsDao>().packItemsFor(QStringLiteral("pack")));
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].componentProductId, QStringLiteral("p1"));
    EXPECT_EQ(parts[0].quantity, 2.0);
    // No longer a pack: its components go.
    server.on(kProductsSync, [](const ReceivedCall&) {
        ::product::ListProductsResponse r;
        *r.add_products() = product("pack", "2026-05-02T10:00:00.000Z");
        return Reply::message(r);
    });
    ASSERT_TRUE(run(engine().runEntity(QStringLiteral("products"), org()))->ok());
    EXPECT_TRUE(run(db().dao<ProductsDao>().packItemsFor(QStringLiteral("pack"))).isEmpty());
}

// A large answer is decoded in pieces on worker threads while the first pieces are written.
TEST_F(SyncTest, AnAnswerOfManyPiecesIsStoredWholeOrNotAtAll) {
    constexpr int kCount = 5000;  // three pieces
    // Product i is dated i seconds after the start of 2026, so p3000 gets 00:50:00. Only p10 and
    // the last product leave this sequence, which forces the pull to compare times across pieces
    // to find the two newest.
    const auto timeOf = [](int i) {
        // The newest time sits in the first piece, the one just below it in the last.
        if (i == 10) return std::string("2026-06-01T00:00:00.000Z");
        if (i == kCount - 1) return std::string("2026-05-31T00:00:00.000Z");
        return QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc()).addSecs(i).toString(Qt::ISODateWithMs).toStdString();
    };
    ::product::ListProductsResponse good;
    for (int i = 0; i < kCount; ++i) *good.add_products() = product("p" + std::to_string(i), timeOf(i));
    good.set_total(kCount + 1);  // the server holds one more: the pull asks again
    std::mutex m;
    std::vector<std::string> asked;
    server.on(kProductsSync, [&](const ReceivedCall& call) {
        std::lock_guard lock(m);
        asked.push_back(call.as<::product::GetProductsSyncRequest>().lastupdatedat());
        // The second request gets an empty answer, which ends the pull although the first total
        // promised one more item.
        if (asked.size() == 1) return Reply::message(good);
        return Reply::message(::product::ListProductsResponse());
    });
    EXPECT_EQ(run(engine().runEntity(QStringLiteral("products"), org())).value(), (SyncOutcome{kCount, std::nullopt}));
    EXPECT_EQ(run(db().dao<ProductsDao>().countByOrg(org())), kCount);
    ASSERT_EQ(asked.size(), 2u);
    // After an incomplete answer the newest time, 1 June, may be shared by items not yet sent. The
    // pull therefore resumes from the next lower time, 31 May.
    EXPECT_EQ(asked[1], "2026-05-31T00:00:00.000Z");
    // The empty second answer brings no newer time, so the watermark stays at the resume point and
    // does not jump to 1 June.
    EXPECT_EQ(prefs().getString(QStringLiteral("products_last_update_at_org-1")),
              QStringLiteral("2026-05-31T00:00:00.000Z"));

    // Renamed everywhere, but one product of the last piece does not decode: nothing changes.
    ::product::ListProductsResponse renamed;
    for (int i = 0; i < kCount - 1; ++i) {
        auto p = product("p" + std::to_string(i), "2026-07-01T00:00:00.000Z");
        p.set_name("Nuevo");
        *renamed.add_products() = p;
    }
    // Protobuf reads concatenated bytes as one message, so the four extra bytes follow 4999 good
    // products and spoil only the end of the answer.
    const std::string broken = renamed.SerializeAsString() + std::string("\x0a\x02\x0a\xff", 4);
    server.on(kProductsSync, Reply::bytes(broken));
    const SyncOutcome failed = run(engine().runEntity(QStringLiteral("products"), org())).value();
    EXPECT_FALSE(failed.ok());
    // No item counts as stored, although the earlier pieces could be decoded.
    EXPECT_EQ(failed.count, 0);
    // This product sits at the very start of the answer. Its old name shows that writes made
    // before the failure did not remain.
    const auto first = run(db().dao<ProductsDao>().findById(QStringLiteral("p0")));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->name, QStringLiteral("Producto p0"));
    EXPECT_EQ(prefs().getString(QStringLiteral("products_last_update_at_org-1")),
              QStringLiteral("2026-05-31T00:00:00.000Z"));
}

TEST_F(SyncTest, APartialAnswerIsFollowedWithoutSkippingItemsOfTheSameTime) {
    // The server sends at most three items per answer, oldest first, and says how many it holds.
    std::vector<::product::ProductItem> all = {
        product("a", "2026-05-01T10:00:00.000Z"), product("b", "2026-05-02T10:00:00.000Z"),
        product("c", "2026-05-02T10:00:00.000Z"), product("d", "2026-05-03T10:00:00.000Z")};
    std::mutex m;
    std::vector<std::string> asked;
    // The items are copied into the handler; the mutex and the list of requests are shared with
    // the test.
    server.on(kProductsSync, [&, all](const ReceivedCall& call) {
        const std::string from = call.as<::product::GetProductsSyncRequest>().lastupdatedat();
        {
            std::lock_guard lock(m);
            asked.push_back(from);
        }
        ::product::ListProductsResponse r;
        int after = 0;
        for (const auto& p : all) {
            // The times have one fixed format, so comparing them as text orders them by date. The
            // comparison is strict: a request from b's time would leave out c, which has the same
            // time.
            if (from.empty() || p.updatedat() > from) {
                if (r.products_size() < 3) *r.add_products() = p;
                ++after;
            }
        }
        // The first request matches four items and gets a, b and c, so three of four means
        // incomplete. The second, from a's time, matches b, c and d and gets all three, which ends
        // the pull.
        r.set_total(after);
        return Reply::message(r);
    });
    const SyncOutcome got = run(engine().runEntity(QStringLiteral("products"), org())).value();
    EXPECT_TRUE(got.ok());
    // Products b and c arrive twice but remain one row each.
    EXPECT_EQ(run(db().dao<ProductsDao>().countByOrg(org())), 4);
    EXPECT_EQ(prefs().getString(QStringLiteral("products_last_update_at_org-1")),
              QStringLiteral("2026-05-03T10:00:00.000Z"));
    // The second request resumed from the first item's time, not from "b"'s (which "c" shares).
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[1], "2026-05-01T10:00:00.000Z");
}

TEST_F(SyncTest, ServerFailuresBecomeTheFeatureMessageAndKeepTheWatermark) {
    // Codes 14 and 4 are gRPC's UNAVAILABLE and DEADLINE_EXCEEDED.
    struct Case {
        int code;
        QString message;
    } cases[] = {
        {14, QStringLiteral("No se pudo conectar con el servidor.")},
        {4, QStringLiteral("La solicitud tardó demasiado. Intenta de nuevo.")},
    };
    ::brand::ListBrandsResponse one;
    auto* b = one.add_brands();
    b->set_id("b1");
    b->set_orgid("org-1");
    b->set_name("Colún");
    b->set_updatedat("2026-05-01T10:00:00.000Z");
    server.on(kBrandsSync, Reply::message(one));
    // A successful pull comes first so that there is a watermark for the failures to leave alone.
    ASSERT_TRUE(run(engine().runEntity(QStringLiteral("brands"), org()))->ok());
    for (const Case& k : cases) {
        server.on(kBrandsSync, Reply::status(k.code, "down"));
        // A server failure is returned as an outcome with no items and a message, not thrown. The
        // server's own text, "down", is not passed on.
        EXPECT_EQ(run(engine().runEntity(QStringLiteral("brands"), org())).value(), (SyncOutcome{0, k.message}));
        EXPECT_EQ(prefs().getString(QStringLiteral("brands_last_update_at_org-1")),
                  QStringLiteral("2026-05-01T10:00:00.000Z"));
    }
}

TEST_F(SyncTest, CustomerTagsAreJoinedInOrder) {
    ::customer::ListCustomersResponse r;
    auto* x = r.add_customers();
    x->set_id("c1");
    x->set_orgid("org-1");
    x->set_clienttype("person");
    x->set_rut("11111111-1");
    x->set_name("Ana");
    x->set_active(true);
    x->add_tags("vip");
    x->add_tags("mayorista");
    server.on(kCustomersSync, Reply::message(r));
    EXPECT_EQ(run(engine().runEntity(QStringLiteral("customers"), org())).value(), (SyncOutcome{1, std::nullopt}));
    const auto row = run(db().dao<CustomersDao>().findByRut(org(), QStringLiteral("11111111-1")));
    ASSERT_TRUE(row.has_value());
    // The tags share one text column, separated by commas, in the order in which the server sent
    // them.
    EXPECT_EQ(row->tags, QStringLiteral("vip,mayorista"));
}

TEST_F(SyncTest, APullOfASignedOutOrganisationWritesNothing) {
    server.on(kProductsSync, [](const ReceivedCall&) {
        ::product::ListProductsResponse r;
        *r.add_products() = product("p1", "2026-05-01T10:00:00.000Z");
        // The delay keeps the request in flight while the test changes the organisation.
        return Reply::message(r).after(std::chrono::milliseconds(300));
    });
    auto pull = engine().runEntity(QStringLiteral("products"), org());
    // The pull was started for org-1 and its answer arrives after this sign-in, so the check has
    // to happen when the answer is handled and not only when the pull begins.
    signIn(QStringLiteral("org-2"));
    const SyncOutcome got = run(std::move(pull)).value();
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(run(db().dao<ProductsDao>().countByOrg(org())), 0);
    // A missing watermark and an empty one both pass, since either makes the next pull a full one.
    EXPECT_FALSE(prefs().getString(QStringLiteral("products_last_update_at_org-1")).value_or(QString()).size() > 0);
}

// ---- organisation configuration ---------------------------------------------------------------

::organization::GetOrgConfigSyncResponse orgConfig(const std::string& posLayout, const std::string& updatedAt) {
    ::organization::GetOrgConfigSyncResponse r;
    r.set_changed(true);
    auto* cfg = r.mutable_config();
    cfg->set_taxid("76.123.456-0");
    // An empty argument leaves the time unset, for the case in which the watermark must stay where
    // it is.
    if (!updatedAt.empty()) cfg->set_updatedat(updatedAt);
    auto* d = cfg->mutable_settings();
    d->set_razonsocial("Los Aromos SpA");
    d->set_sells("products");
    d->set_scaleencoding("price");
    d->set_poslayout(posLayout);
    d->set_taxratepct(19);
    return r;
}

TEST_F(SyncTest, OrgConfigPullWritesTheIssuerRowAndAsksAgainWhenItLacksTheLayout) {
    const std::string path = "/organization.OrganizationService/GetOrgConfigSync";
    const QString key = QStringLiteral("org_config_last_update_at_org-1");
    // A configuration without a layout: written, watermark moved; the next pull is full anyway.
    server.on(path, Reply::message(orgConfig("", "2026-05-01T10:00:00.000Z")));
    EXPECT_EQ(run(engine().runEntity(QStringLiteral("org_config"), org())).value(), (SyncOutcome{1, std::nullopt}));
    EXPECT_EQ(prefs().getString(key), QStringLiteral("2026-05-01T10:00:00.000Z"));
    // The outcome is of no interest here; the pull is run for the request it sends.
    run(engine().runEntity(QStringLiteral("org_config"), org()));
    // The watermark exists by now, yet the request carries no time, because the stored row still
    // has no layout. An incremental request could be answered with "unchanged" and would never
    // fill it in.
    EXPECT_EQ(server.calls(path).back().as<::organization::GetOrgConfigSyncRequest>().lastupdatedat(), "");
    // With a layout and no update time: written, watermark kept; the next pull is incremental.
    server.on(path, Reply::message(orgConfig("grid", "")));
    EXPECT_EQ(run(engine().runEntity(QStringLiteral("org_config"), org())).value(), (SyncOutcome{1, std::nullopt}));
    EXPECT_EQ(prefs().getString(key), QStringLiteral("2026-05-01T10:00:00.000Z"));
    ::organization::GetOrgConfigSyncResponse unchanged;
    unchanged.set_changed(false);
    server.on(path, Reply::message(unchanged));
    // An answer marked unchanged counts as success with zero items and writes nothing, so the row
    // read below is still the one with the grid layout.
    EXPECT_EQ(run(engine().runEntity(QStringLiteral("org_config"), org())).value(), (SyncOutcome{0, std::nullopt}));
    EXPECT_EQ(server.calls(path).back().as<::organization::GetOrgConfigSyncRequest>().lastupdatedat(),
              "2026-05-01T10:00:00.000Z");
    const auto row = run(db().dao<SiiEmisorConfigDao>().get(org()));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->razonSocial, QStringLiteral("Los Aromos SpA"));
    EXPECT_EQ(row->posLayout, QStringLiteral("grid"));
    server.on(path, Reply::status(14, "down"));
    EXPECT_EQ(run(engine().runEntity(QStringLiteral("org_config"), org())).value(),
              (SyncOutcome{0, QStringLiteral("No se pudo conectar con el servidor.")}));
}

// ---- promotions -------------------------------------------------------------------------------

TEST_F(SyncTest, PromotionsTheTillCannotReadAreKeptSwitchedOff) {
    ::promotion::ListPromotionsResponse r;
    auto add = [&r](const std::string& id, const std::string& ruleType) {
        auto* p = r.add_promotions();
        p->set_id(id);
        p->set_orgid("org-1");
        p->set_name("Promo " + id);
        p->set_active(true);
        p->set_updatedat("2026-05-01T10:00:00.000Z");
        p->mutable_reward()->set_type("percentage");
        p->mutable_reward()->set_pct(10);
        auto* a = p->add_rules();
        a->set_ruletype("customer_tag");
        // Tags are trimmed and blank ones dropped, so these two entries end up as the single text
        // "vip".
        a->add_tags(" vip ");
        a->add_tags("");
        auto* b = p->add_rules();
        b->set_ruletype(ruleType);
        b->add_tags("mayorista");
        // No mode is set on the target; the stored row is expected to hold "include".
        auto* t = p->add_targets();
        t->set_matchtype("category");
        t->add_matchids("c1");
    };
    add("ok", "customer_tag");        // two rules of one type: both kept
    add("unknown", "lunar_phase");    // a rule the till cannot read
    server.on("/promotion.PromotionService/GetPromotionsSync", Reply::message(r));
    // Both promotions count as stored. The unreadable one is kept in the table but left out of the
    // active list, so the till does not apply it with a rule missing.
    EXPECT_EQ(run(engine().runEntity(QStringLiteral("promotions"), org())).value(), (SyncOutcome{2, std::nullopt}));
    const auto active = run(db().dao<PromotionsDao>().activeFor(org(), QStringLiteral("2026-05-02")));
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0].promotion.id, QStringLiteral("ok"));
    ASSERT_EQ(active[0].rules.size(), 2);
    EXPECT_EQ(active[0].rules[0].tags, QStringLiteral("vip"));
    // The rules arrive without ids, so the pull has to make them. Two rules of the same type in
    // one promotion must still get different ones, or one would replace the other.
    EXPECT_NE(active[0].rules[0].id, active[0].rules[1].id);
    ASSERT_EQ(active[0].targets.size(), 1);
    EXPECT_EQ(active[0].targets[0].mode, QStringLiteral("include"));
    EXPECT_EQ(run(db().dao<PromotionsDao>().countByOrg(org())), 2);
    // The watermark moves although one promotion could not be read, so it does not force a full
    // pull each time.
    EXPECT_EQ(prefs().getString(QStringLiteral("promotions_last_update_at_org-1")),
              QStringLiteral("2026-05-01T10:00:00.000Z"));
}

// The promotion pull speaks the promotion family's texts: status 3 and the unknown ones have their
// own defaults, not the common map's.
TEST_F(SyncTest, PromotionPullFailuresGiveThePromotionMessages) {
    // The server's text is shown for codes 3 and 13 when there is one, and a default takes its
    // place when it is empty. For code 14 the text is ignored, and "down" does not reach the user.
    struct Case {
        int code;
        std::string text;
        QString message;
    } cases[] = {
        {3, "", QStringLiteral("Promoción inválida.")},
        {3, "regla sin tipo", QStringLiteral("regla sin tipo")},
        {5, "", QStringLiteral("Error desconocido.")},
        {13, "", QStringLiteral("Error desconocido.")},
        {13, "falló la base", QStringLiteral("falló la base")},
        {14, "down", QStringLiteral("No se pudo conectar con el servidor.")},
        {4, "", QStringLiteral("La solicitud tardó demasiado. Intenta de nuevo.")},
    };
    for (const Case& k : cases) {
        server.on("/promotion.PromotionService/GetPromotionsSync", Reply::status(k.code, k.text));
        EXPECT_EQ(run(engine().runEntity(QStringLiteral("promotions"), org())).value(), (SyncOutcome{0, k.message}))
            << k.code << " " << k.text;
    }
}

// ---- outbox and start-up sync ------------------------------------------------------------------

class RecordingSteps : public OutboxSteps {
public:
    QCoro::Task<void> pushShifts() override {
        // Logged before the wait, so a test can see that a run has begun while the gate holds it.
        log.append(QStringLiteral("shifts"));
        if (gated) co_await awaitSignal(&gate, &CompletionSignal::done);
    }
    QCoro::Task<void> signDocuments() override {
        log.append(QStringLiteral("sign"));
        // The function is a coroutine, so the exception is raised where the runner awaits this
        // step, not where it calls it.
        if (signThrows) throw std::runtime_error("sin certificado");
        co_return;
    }
    QCoro::Task<void> uploadSales() override {
        log.append(QStringLiteral("sales"));
        co_return;
    }
    QStringList log;
    bool gated = false;
    bool signThrows = false;
    CompletionSignal gate;
};

TEST_F(SyncTest, TheOutboxRunIsSingleFlightWithOneRerun) {
    auto steps = std::make_shared<RecordingSteps>();
    steps->gated = true;
    c.overrideWithValue(outboxStepsProvider, std::shared_ptr<OutboxSteps>(steps));
    OutboxRunner& runner = c.read(outboxRunnerProvider);
    startDetached(runner.run());
    startDetached(runner.run());
    startDetached(runner.run());
    // The first run is held in its first step. The two later calls have started nothing of their
    // own and together ask for one more run.
    EXPECT_EQ(steps->log, QStringList{QStringLiteral("shifts")});
    steps->gate.fire();
    // Four entries are the three steps of the first run plus the first step of the re-run. Only
    // now is the re-run waiting at the gate, so firing earlier would leave it stuck.
    ASSERT_TRUE(waitUntil([&] { return steps->log.size() == 4; }));
    steps->gate.fire();
    ASSERT_TRUE(waitUntil([&] { return !runner.isRunning(); }));
    // Three calls lead to two complete runs.
    EXPECT_EQ(steps->log.count(QStringLiteral("sales")), 2);
}

TEST_F(SyncTest, SigningFailureIsLoggedAndSalesStillGoUp) {
    auto steps = std::make_shared<RecordingSteps>();
    steps->signThrows = true;
    c.overrideWithValue(outboxStepsProvider, std::shared_ptr<OutboxSteps>(steps));
    // The signing exception does not leave run(); if it did, this line would throw and the test
    // would fail.
    run(c.read(outboxRunnerProvider).run());
    EXPECT_EQ(steps->log, (QStringList{QStringLiteral("shifts"), QStringLiteral("sign"), QStringLiteral("sales")}));
}

TEST_F(SyncTest, StartupSyncPullsInOrderWritesTheCatalogueStatusAndRunsTheOutbox) {
    QStringList order;
    std::vector<std::shared_ptr<GatedSyncable>> pulls;
    const char* names[] = {"brands", "products", "services", "customers"};
    for (const char* n : names) {
        auto s = std::make_shared<GatedSyncable>(
            QString::fromLatin1(n), QString::fromLatin1(n) == QLatin1String("products")
                                        ? SyncOutcome{0, QStringLiteral("No se pudo conectar con el servidor.")}
                                        : SyncOutcome{1, std::nullopt});
        // Without the gate each pull finishes by itself, since nothing here calls release().
        s->gated = false;
        pulls.push_back(s);
    }
    // The registry is replaced by the four prepared pulls, of which products is the one that
    // fails. The services and customers after it must still be started.
    c.overrideWith(syncRegistryProvider, [pulls](Container&) {
        auto r = std::make_shared<SyncRegistry>();
        for (const auto& p : pulls) r->append(p);
        return r;
    });
    auto steps = std::make_shared<RecordingSteps>();
    c.overrideWithValue(outboxStepsProvider, std::shared_ptr<OutboxSteps>(steps));
    // The reference services meet a server that serves none of them: they keep their tables.
    run(c.read(syncCoordinatorProvider).runOnStartup(org()));
    for (const auto& p : pulls) EXPECT_EQ(p->started, 1) << p->entity().toStdString();
    // The failed products pull does not keep the outbox from running.
    EXPECT_EQ(steps->log.count(QStringLiteral("sales")), 1);
    auto live = db().dao<AppStatusDao>().watchAll();
    // The live query fills in its value asynchronously, so the test waits for a first non-empty
    // result before it looks at the rows.
    ASSERT_TRUE(waitUntil([&] { return live->value().has_value() && !live->value()->isEmpty(); }));
    const auto rows = *live->value();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].code, QStringLiteral("PRODUCT_SYNC_STATUS"));
    EXPECT_EQ(rows[0].name, QStringLiteral("Sincronización de Catálogo"));
    // One failed pull out of four is enough to turn the status of the whole catalogue to ERROR.
    EXPECT_EQ(rows[0].status, QStringLiteral("ERROR"));
}

// ---- local data guard --------------------------------------------------------------------------

namespace sync_engine_test {

// The flag is set only after prepareFor() has ended, so it tells when the wipe is over. The guard
// and the flag are plain pointers and must outlive the task.
QCoro::Task<void> prepareInto(LocalDataGuard* guard, QString orgId, bool* done) {
    auto task = guard->prepareFor(orgId);
    co_await task;
    *done = true;
}


TEST_F(SyncTest, AWipeForAnotherOrganisationStartsOnlyAfterTheRunningPullEnded) {
    // The local data is marked as belonging to org-1, so preparing for org-2 calls for a wipe.
    prefs().setString(QString::fromLatin1(LocalDataGuard::kOwnerKey), org());
    run(db().dao<PriceListDao>().upsertAll({PriceListItemsCompanion{
        .orgId = org(), .kind = QStringLiteral("product"), .itemId = QStringLiteral("p1"),
        .priceListId = QStringLiteral("pl-1"), .unitPriceCents = 100, .netPriceCents = 84, .active = true,
        .updatedAt = QDateTime::currentDateTime()}}));
    // Tells whether the organisation still has a price list, as 1 or 0; it is not a real row
    // count.
    const auto rowCount = [this] { return run(db().dao<PriceListDao>().currentListId(org())).has_value() ? 1 : 0; };
    auto pull = std::make_shared<GatedSyncable>(QStringLiteral("price_lists"), SyncOutcome{1, std::nullopt});
    std::optional<SyncOutcome> pulled;
    auto wait = [](SyncEngine* e, SyncablePtr s, QString orgId, std::optional<SyncOutcome>* out) -> QCoro::Task<void> {
        auto t = e->run(s, orgId);
        *out = co_await t;
    };
    // The pull is running and held before the guard is asked to do anything, which is the overlap
    // under test.
    startDetached(wait(&engine(), pull, org(), &pulled));
    ASSERT_EQ(pull->started, 1);

    // The guard gets the container's own idle object, so it learns about pulls run by this
    // container's engine. One from another container would not make it wait.
    LocalDataGuard guard(db(), prefs(), &c.read(syncIdleProvider));
    bool done = false;
    startDetached(prepareInto(&guard, QStringLiteral("org-2"), &done));
    // Time enough for the pending check and a wipe that did not wait.
    EXPECT_FALSE(waitUntil([&] { return done; }, 300));
    EXPECT_EQ(rowCount(), 1);
    // The owner is still org-1. Changing it before the rows are gone would label old data as
    // belonging to the new organisation.
    EXPECT_EQ(prefs().getString(QString::fromLatin1(LocalDataGuard::kOwnerKey)), org());

    pull->release();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The held pull was allowed to finish and deliver its outcome; the wipe did not cancel it.
    EXPECT_TRUE(pulled.has_value());
    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(prefs().getString(QString::fromLatin1(LocalDataGuard::kOwnerKey)), QStringLiteral("org-2"));
}

// ---- poller and connectivity -------------------------------------------------------------------

class ScheduleTest : public SyncTest {
protected:
    ScheduleTest() {
        // The clock reads the member each time it is asked, so a test moves time by assigning to
        // now. The lambda holds this and is valid only as long as the fixture.
        c.overrideWithValue(syncClockProvider, std::make_shared<SyncClock>([this] { return now; }));
        // The fakes used here have member initialisers, which run before the constructor body;
        // brands has none and must be created before the registry refers to it.
        c.overrideWithValue(appLifecycleProvider, std::shared_ptr<AppLifecycle>(lifecycle));
        c.overrideWithValue(connectivityProvider, std::shared_ptr<Connectivity>(connectivity));
        brands = std::make_shared<GatedSyncable>(QStringLiteral("brands"), SyncOutcome{});
        // A local copy lets the lambda own the pull without capturing the fixture.
        auto b = brands;
        c.overrideWith(syncRegistryProvider, [b](Container&) { return std::make_shared<SyncRegistry>(SyncRegistry{b}); });
        c.overrideWithValue(outboxStepsProvider, std::shared_ptr<OutboxSteps>(steps));
    }
    BackgroundSyncPollerImpl& poller() {
        return static_cast<BackgroundSyncPollerImpl&>(c.read(backgroundSyncPollerProvider));
    }

    QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(9, 0));
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    std::shared_ptr<FakeConnectivity> connectivity = std::make_shared<FakeConnectivity>();
    std::shared_ptr<GatedSyncable> brands;
    std::shared_ptr<RecordingSteps> steps = std::make_shared<RecordingSteps>();
};

TEST_F(ScheduleTest, PollerPassesOnlyInTheForegroundAndSpacesFromTheEndOfAPass) {
    poller().start(org());
    EXPECT_TRUE(poller().timerActive());
    EXPECT_EQ(poller().timerInterval(), 60'000);
    // Five minutes after the start, at 9:05, a return to the foreground is too early for a pass.
    now = now.addSecs(5 * 60);
    lifecycle->setResumed(true);
    EXPECT_EQ(brands->started, 0);
    // At 9:21 a pass is due, but the tick finds the app minimised and drops it. Coming back
    // triggers the check without waiting for the next tick.
    now = now.addSecs(16 * 60);
    lifecycle->setResumed(false);  // minimised: ticks do nothing
    poller().tick();
    EXPECT_EQ(brands->started, 0);
    lifecycle->setResumed(true);  // back: checks at once
    EXPECT_EQ(brands->started, 1);
    poller().tick();  // a pass runs: dropped
    EXPECT_EQ(brands->started, 1);
    now = now.addSecs(3 * 60);  // the pass takes 3 minutes
    brands->release();
    ASSERT_TRUE(waitUntil([&] { return !poller().busy(); }));
    // A pass includes an outbox run as well as the pulls.
    EXPECT_EQ(steps->log.count(QStringLiteral("sales")), 1);
    // The pass ran from 9:21 to 9:24 and it is now 9:43. That is 22 minutes after its start but
    // only 19 after its end, so this tick would start a pass if the spacing were measured from the
    // start.
    now = now.addSecs(19 * 60);
    poller().tick();
    EXPECT_EQ(brands->started, 1);
    // 9:44:01 is 20 minutes and 1 second after the end of the last pass, and the next one begins.
    now = now.addSecs(61);
    poller().tick();
    EXPECT_EQ(brands->started, 2);
    brands->release();
    ASSERT_TRUE(waitUntil([&] { return !poller().busy(); }));
    poller().stop();
    EXPECT_FALSE(poller().timerActive());
}

TEST_F(ScheduleTest, TheOutboxRunsOnceWhenTheNetworkComesBack) {
    // A run needs a change from offline to online. Wifi to ethernet is none, and in the third case
    // the step from mobile to wifi adds nothing to the run that mobile caused. An empty list and a
    // repeated "none" both count as offline.
    struct Case {
        QStringList initial;
        std::vector<QStringList> sequence;
        int runs;
    } cases[] = {
        {{"wifi"}, {{"none"}, {"wifi"}}, 1},
        {{"wifi"}, {{"ethernet"}, {"wifi"}}, 0},
        {{"wifi"}, {{"none"}, {"none"}, {"mobile"}, {"wifi"}}, 1},
        {{"none"}, {{"wifi"}}, 1},
        {{"none"}, {{"none", "none"}, {}, {"ethernet"}}, 1},
    };
    for (const Case& k : cases) {
        steps->log.clear();
        // Set before start(), so the trigger takes this as its starting state and not as a change.
        connectivity->set(k.initial);
        auto& trigger = c.read(connectivitySyncTriggerProvider);
        trigger.start(org());
        for (const QStringList& r : k.sequence) connectivity->set(r);
        // Gives queued work a chance to start, since a runner that has not begun yet would look
        // finished to the wait below.
        QCoreApplication::processEvents();
        ASSERT_TRUE(waitUntil([&] { return !c.read(outboxRunnerProvider).isRunning(); }));
        EXPECT_EQ(steps->log.count(QStringLiteral("sales")), k.runs) << k.sequence.size();
        // Without the stop, the initial state of the next case could itself count as the network
        // coming back.
        trigger.stop();
    }
    connectivity->set({QStringLiteral("none")});
    EXPECT_FALSE(c.read(isOnlineProvider)());
    // A connection of a kind not named more closely still counts as online. The provider yields a
    // function, so each call asks for the current state.
    connectivity->set({QStringLiteral("other")});
    EXPECT_TRUE(c.read(isOnlineProvider)());
}

}  // namespace

}  // namespace sync_engine_test
