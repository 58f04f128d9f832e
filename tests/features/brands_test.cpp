// Brands: the server data source, the local search and duplicate check, and creation written
// through to the local table.

#include "catalog_fixture.h"

#include "brand.pb.h"
#include "database/daos/brands_dao.h"
#include "features/brands/data/brand_grpc_datasource.h"
#include "features/brands/data/brand_repository_impl.h"
#include "features/brands/domain/brand_exceptions.h"

using namespace palvenor;
using namespace palvenor::test;

namespace brands_test {

// gRPC paths in the form /package.Service/Method. Replies are scripted and received calls looked
// up by them, so they have to match the service definition exactly.
const std::string kCreate = "/brand.BrandService/CreateBrand";
const std::string kSync = "/brand.BrandService/GetBrandsSync";

::brand::BrandItem wire(const std::string& id, const std::string& name, const std::string& image = "",
                        const std::string& updatedAt = "") {
    ::brand::BrandItem b;
    b.set_id(id);
    b.set_orgid("org-1");
    b.set_name(name);
    // An image left at its default goes out as an empty text, which the data source reads as no
    // image at all.
    b.set_imagepath(image);
    b.set_active(true);
    b.set_updatedat(updatedAt);
    return b;
}

// Gives the part before the colon in texts such as "conflict:Ya existe una marca con ese nombre.",
// so one comparison covers type and message. No case expects "base", so a plain BrandException
// fails them.
QString kindOf(const BrandException& e) {
    if (dynamic_cast<const BrandConflictException*>(&e)) return QStringLiteral("conflict");
    if (dynamic_cast<const BrandUnavailableException*>(&e)) return QStringLiteral("unavailable");
    if (dynamic_cast<const BrandTimeoutException*>(&e)) return QStringLiteral("timeout");
    if (dynamic_cast<const UnknownBrandException*>(&e)) return QStringLiteral("unknown");
    return QStringLiteral("base");
}

class BrandsTest : public CatalogTest {
protected:
    BrandsDao& dao() { return db().dao<BrandsDao>(); }
    // Writes the row straight into the local table without the server, which also allows inactive
    // brands.
    void store(const QString& id, const QString& name, bool active = true) {
        run(dao().upsertAll({{.id = id, .orgId = QStringLiteral("org-1"), .name = name, .active = active,
                              .updatedAt = QDateTime::currentDateTime()}}));
    }
};

TEST_F(BrandsTest, SyncSendsTheWatermarkAndReadsEachBrand) {
    ::brand::ListBrandsResponse reply;
    *reply.add_brands() = wire("b1", "Colún", "brand_images/colun.png", "2026-02-03T04:05:06Z");
    *reply.add_brands() = wire("b2", "Soprole", "", "no es fecha");
    // The second brand has a date that cannot be parsed. It must still come back, just without a
    // time, so that one bad value does not stop the whole sync.
    server.on(kSync, Reply::message(reply));
    const auto brands = run(c.read(brandGrpcDatasourceProvider).getBrandsSync(QStringLiteral("2026-01-01T00:00:00Z")));
    EXPECT_EQ(server.lastCall(kSync).as<::brand::GetBrandsSyncRequest>().lastupdatedat(), "2026-01-01T00:00:00Z");
    ASSERT_EQ(brands.size(), 2);
    EXPECT_EQ(brands[0].name, QString::fromUtf8("Colún"));
    EXPECT_EQ(brands[0].imagePath, std::optional<QString>(QStringLiteral("brand_images/colun.png")));
    EXPECT_EQ(brands[0].updatedAt->toUTC(), QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::UTC));
    EXPECT_FALSE(brands[1].imagePath.has_value());
    EXPECT_FALSE(brands[1].updatedAt.has_value());
}

TEST_F(BrandsTest, FailuresOfTheBrandService) {
    // Code 6 shows a fixed text even when the server sends "duplicate key". Code 5 has no type of
    // its own: it shows the server's text, or its number when there is none.
    const QList<std::tuple<int, std::string, QString>> cases = {
        {6, "", "conflict:Ya existe una marca con ese nombre."},
        {6, "duplicate key", "conflict:Ya existe una marca con ese nombre."},
        {14, "", "unavailable:No se pudo conectar con el servidor."},
        {4, "", "timeout:La solicitud tardó demasiado. Intenta de nuevo."},
        {5, "", "unknown:Error desconocido (5)"},  // no case of its own
        {5, "No existe", "unknown:No existe"},
    };
    for (const auto& [code, text, expected] : cases) {
        // Both calls get the same failure, so a single expected text covers creating and syncing.
        server.on(kCreate, Reply::status(code, text));
        server.on(kSync, Reply::status(code, text));
        EXPECT_EQ(failureOf<BrandException>(c.read(createBrandUseCaseProvider)(std::nullopt, QStringLiteral("X")), kindOf),
                  expected);
        EXPECT_EQ(failureOf<BrandException>(c.read(brandGrpcDatasourceProvider).getBrandsSync(QString()), kindOf), expected);
    }
    EXPECT_EQ(run(dao().countByOrg(QStringLiteral("org-1"))), 0);  // refused: nothing local
}

TEST_F(BrandsTest, ACreatedBrandIsTrimmedStoredAndFoundAtOnce) {
    // The reply repeats the name it received, so the name found later is the one the client sent:
    // "  Nestlé " has to be trimmed before the call.
    server.on(kCreate, [](const ReceivedCall& call) {
        const auto request = call.as<::brand::CreateBrandRequest>();
        ::brand::BrandResponse r;
        *r.mutable_brand() = wire("b-new", request.name(), request.imagepath());
        return Reply::message(r);
    });
    // One second of slack, so a stored time without its fraction of a second would still not count
    // as earlier.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const BrandEntity made = run(c.read(createBrandUseCaseProvider)(std::nullopt, QString::fromUtf8("  Nestlé ")));
    const auto sent = server.lastCall(kCreate).as<::brand::CreateBrandRequest>();
    EXPECT_EQ(sent.name(), "Nestlé");
    // A missing image is sent as a present but empty field and is not left out.
    EXPECT_TRUE(sent.has_imagepath());
    EXPECT_EQ(sent.imagepath(), "");
    EXPECT_EQ(made.id, QStringLiteral("b-new"));

    // The search reads the local table, where creation has just put the brand, and "nestle"
    // matches although case and accent differ.
    const auto found = run(c.read(searchBrandsUseCaseProvider)(QStringLiteral("org-1"), QStringLiteral("nestle")));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].name, QString::fromUtf8("Nestlé"));
    EXPECT_FALSE(found[0].imagePath.has_value());  // null in the row, not an empty text
    ASSERT_TRUE(found[0].updatedAt.has_value());
    EXPECT_GE(*found[0].updatedAt, before);  // the answer had no time: now
}

TEST_F(BrandsTest, DuplicatesAreActiveBrandsWithTheSameFoldedName) {
    store(QStringLiteral("b1"), QString::fromUtf8("Colún"));
    store(QStringLiteral("b2"), QStringLiteral("Viejo"), false);
    const BrandExists& exists = c.read(brandExistsUseCaseProvider);
    const QString org = QStringLiteral("org-1");
    // Trimmed and without case and accents, "  COLUN " equals "Colún". The whole name has to
    // match, so "Colú" is no duplicate, and a name of blanks is none either.
    EXPECT_TRUE(run(exists(org, QStringLiteral("  COLUN "))));
    EXPECT_FALSE(run(exists(org, QStringLiteral("Colú"))));
    EXPECT_FALSE(run(exists(org, QStringLiteral("viejo"))));  // inactive does not block
    EXPECT_FALSE(run(exists(org, QStringLiteral("   "))));
    EXPECT_FALSE(run(exists(QStringLiteral("org-2"), QStringLiteral("colun"))));
    // An empty search text returns the active brands, so "b2" is left out here too.
    const auto all = run(c.read(searchBrandsUseCaseProvider)(org, QString()));
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].id, QStringLiteral("b1"));
}

}  // namespace
