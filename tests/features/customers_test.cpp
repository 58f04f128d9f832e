// Customers: the online data layer, the till's lookup by RUT with its local copy, and cities.

#include "catalog_fixture.h"

#include "city.pb.h"
#include "customer.pb.h"
#include "database/daos/cities_dao.h"
#include "database/daos/customers_dao.h"
#include "features/customers/data/city_grpc_datasource.h"
#include "features/customers/data/customer_grpc_datasource.h"
#include "features/customers/data/customer_repository_impl.h"
#include "features/customers/domain/customer_exceptions.h"
#include "features/customers/domain/customer_lookup_service.h"

using namespace palvenor;
using namespace palvenor::test;

namespace customers_test {

// Shared by the online listing and the lookup by RUT. The page size in the request tells them
// apart: 50 for the listing, 20 for the lookup.
const std::string kList = "/customer.CustomerService/ListCustomers";
const std::string kSync = "/customer.CustomerService/GetCustomersSync";
const std::string kCreate = "/customer.CustomerService/CreateCustomer";
const std::string kUpdate = "/customer.CustomerService/UpdateCustomer";
const std::string kDelete = "/customer.CustomerService/DeleteCustomer";
const std::string kCities = "/city.CityService/ListCities";

::customer::CustomerItem wire(const std::string& id, const std::string& rut, const std::string& name, bool active = true) {
    ::customer::CustomerItem c;
    c.set_id(id);
    c.set_orgid("org-1");
    c.set_clienttype("company");
    c.set_rut(rut);
    c.set_name(name);
    c.set_giro("Comercio");
    c.set_active(active);
    // Marks data that came from the server: local rows built by localRow carry other tags, so a
    // test can see which source a result's tags came from.
    c.add_tags("mayorista");
    c.set_updatedat("2026-03-03T03:03:03Z");
    return c;
}

// A negative total means the number of items given. An explicit one can exceed it, as with one
// customer and a total of 120, the way a first page of many looks. The same reply also serves the
// sync method.
Reply listOf(std::initializer_list<::customer::CustomerItem> items, int total = -1) {
    ::customer::ListCustomersResponse r;
    for (const auto& i : items) *r.add_customers() = i;
    r.set_total(total < 0 ? int(items.size()) : total);
    return Reply::message(r);
}

// Names the exception's class for the "kind:text" strings in the failure table. A type outside the
// five listed gives "base", so an unmapped failure shows up in the comparison instead of passing.
QString kindOf(const CustomerException& e) {
    if (dynamic_cast<const CustomerTimeoutException*>(&e)) return QStringLiteral("timeout");
    if (dynamic_cast<const CustomerNotFoundException*>(&e)) return QStringLiteral("notFound");
    if (dynamic_cast<const CustomerConflictException*>(&e)) return QStringLiteral("conflict");
    if (dynamic_cast<const CustomerUnavailableException*>(&e)) return QStringLiteral("unavailable");
    if (dynamic_cast<const UnknownCustomerException*>(&e)) return QStringLiteral("unknown");
    return QStringLiteral("base");
}

// Reduces a lookup result to one comparable text. The offline case is what remains after the other
// two, so a further alternative added to CustomerLookup would be reported as offline until it is
// named here.
QString outcome(const CustomerLookup& l) {
    if (const auto* f = std::get_if<CustomerFound>(&l)) return QStringLiteral("found:") + f->customer.id;
    if (std::holds_alternative<CustomerNotFound>(l)) return QStringLiteral("notFound");
    return QStringLiteral("offline");
}

// The tags are untidy on purpose: " vip , ,frecuente" must be read as the two entries "vip" and
// "frecuente", trimmed and without the blank one.
CustomersCompanion localRow(const QString& id, const QString& rut, const QString& name, bool active = true) {
    return {.id = id, .orgId = QStringLiteral("org-1"), .clientType = QStringLiteral("person"), .rut = rut,
            .name = name, .tags = QStringLiteral(" vip , ,frecuente"), .active = active,
            .updatedAt = QDateTime::currentDateTime()};
}

class CustomersTest : public CatalogTest {
protected:
    CustomerGrpcDatasource& ds() { return c.read(customerGrpcDatasourceProvider); }
    CustomerLookupService& lookup() { return c.read(customerLookupServiceProvider); }
    CustomersDao& dao() { return db().dao<CustomersDao>(); }
};

TEST_F(CustomersTest, ListingSendsPageOneFiftyAndAnEmptyTypeAndReadsTheTotal) {
    server.on(kList, listOf({wire("c1", "76.543.210-3", "Comercial Uno")}, 120));
    const CustomerPage page = run(c.read(listCustomersProvider)(QStringLiteral("uno")));
    const auto sent = server.lastCall(kList).as<::customer::ListCustomersRequest>();
    EXPECT_EQ(sent.search(), "uno");
    EXPECT_EQ(sent.page(), 1);
    EXPECT_EQ(sent.pagesize(), 50);
    // With no type chosen, the field is still sent, present and empty, and not left out.
    EXPECT_TRUE(sent.has_clienttype());
    EXPECT_EQ(sent.clienttype(), "");
    EXPECT_EQ(page.total, 120);
    ASSERT_EQ(page.customers.size(), 1);
    const CustomerEntity& e = page.customers[0];
    EXPECT_TRUE(e.isCompany());
    EXPECT_EQ(e.giro, std::optional<QString>(QStringLiteral("Comercio")));
    // The wire helper leaves these fields unset, and they must arrive as absent values, not as
    // empty texts.
    EXPECT_FALSE(e.phone || e.email || e.note || e.cityCode || e.commune || e.streetAddress || e.reference ||
                 e.facebook || e.twitter);
    EXPECT_EQ(e.tags, QStringList{QStringLiteral("mayorista")});
    ASSERT_TRUE(e.updatedAt.has_value());

    run(c.read(listCustomersProvider)(QString(), QStringLiteral("company")));
    EXPECT_EQ(server.lastCall(kList).as<::customer::ListCustomersRequest>().clienttype(), "company");
    // The comparison is exact: "company" is a company, "Company" is not.
    EXPECT_FALSE(CustomerEntity{.clientType = QStringLiteral("Company")}.isCompany());
}

TEST_F(CustomersTest, WritesSendEveryFieldSoAClearedFieldIsCleared) {
    ::customer::CustomerResponse reply;
    *reply.mutable_customer() = wire("c1", "1-9", "Ana");
    server.on(kCreate, Reply::message(reply));
    server.on(kUpdate, Reply::message(reply));
    // The fields left alone here, giro among them, must still go out as present and empty. If they
    // were omitted, the server could not tell a cleared field from one that was not mentioned.
    CustomerFields f;
    f.clientType = QStringLiteral("person");
    f.rut = QStringLiteral("12345678-5");
    f.name = QStringLiteral("Ana");
    f.tags = {QStringLiteral("vip"), QStringLiteral("norte")};
    run(c.read(createCustomerUseCaseProvider)(f));
    const auto created = server.lastCall(kCreate).as<::customer::CreateCustomerRequest>();
    EXPECT_TRUE(created.has_giro() && created.has_phone() && created.has_twitter() && created.has_citycode());
    EXPECT_EQ(created.giro(), "");
    EXPECT_EQ(created.tags_size(), 2);

    run(c.read(updateCustomerUseCaseProvider)(QStringLiteral("c1"), false, f));
    const auto updated = server.lastCall(kUpdate).as<::customer::UpdateCustomerRequest>();
    EXPECT_EQ(updated.id(), "c1");
    // False is also what an unset flag reads as, so the presence check is what shows that
    // deactivation was really sent.
    EXPECT_TRUE(updated.has_active());
    EXPECT_FALSE(updated.active());
    EXPECT_TRUE(updated.has_giro());
    EXPECT_EQ(updated.giro(), "");

    server.on(kSync, listOf({wire("c1", "1-9", "Ana"), wire("c2", "2-7", "Beto")}));
    // An empty time of last update is sent as a present field too.
    EXPECT_EQ(run(ds().getCustomersSync(QString())).size(), 2);
    EXPECT_TRUE(server.lastCall(kSync).as<::customer::GetCustomersSyncRequest>().has_lastupdatedat());
}

TEST_F(CustomersTest, FailuresCarryTheirTexts) {
    // Each row holds a status code, the server's text and the expected "kind:text". For codes 6
    // and 7 the server's own text wins when there is one; with an empty text, the default for that
    // kind is used.
    const QList<std::tuple<int, std::string, QString>> cases = {
        {4, "", "timeout:La solicitud tardó demasiado. Intenta de nuevo."},
        {5, "", "notFound:Cliente no encontrado."},
        {6, "", "conflict:Conflicto al guardar."},
        {6, "El RUT ya existe", "conflict:El RUT ya existe"},
        {14, "", "unavailable:No se pudo conectar con el servidor."},
        {7, "", "unknown:Error desconocido (7)"},
        {7, "Sin permiso", "unknown:Sin permiso"},
    };
    for (const auto& [code, text, expected] : cases) {
        // All three calls get the same status, since listing, sync and deletion must map failures
        // alike.
        for (const auto& p : {kList, kSync, kDelete}) server.on(p, Reply::status(code, text));
        EXPECT_EQ(failureOf<CustomerException>(ds().listCustomers(50, QString(), std::nullopt), kindOf), expected);
        EXPECT_EQ(failureOf<CustomerException>(ds().getCustomersSync(QString()), kindOf), expected);
        EXPECT_EQ(failureOf<CustomerException>(c.read(deleteCustomerUseCaseProvider)(QStringLiteral("c")), kindOf), expected);
    }
    // The server still gives the reply of the table's last row, code 7 with "Sin permiso". That
    // row has to stay last, or the text expected here must change with it.
    auto entry = c.read(customersForPickerProvider, std::make_pair(QStringLiteral("org-1"), QStringLiteral("ana")));
    EXPECT_THROW(run(entry->loaded()), UnknownCustomerException);
    EXPECT_EQ(entry->state().errorMessage(), QStringLiteral("Sin permiso"));
}

TEST_F(CustomersTest, EveryFormOfOneRutIsTheSameLookup) {
    // Stored in the canonical writing: no dots, capital K, hyphen before the last character. The
    // typed forms below are reduced to this before the table is searched.
    run(dao().upsertAll({localRow(QStringLiteral("loc"), QStringLiteral("76543210-K"), QStringLiteral("Local"))}));
    for (const QString& typed : {QStringLiteral("76.543.210-k"), QStringLiteral("  76543210-K "),
                                 QStringLiteral("76543210k"), QStringLiteral("76 543 210 K")}) {
        EXPECT_EQ(outcome(run(lookup().findByRut(QStringLiteral("org-1"), typed))), QStringLiteral("found:loc"))
            << typed.toStdString();
    }
    // All four were answered from the local table.
    EXPECT_EQ(server.callCount(kList), 0);
    const auto found = std::get<CustomerFound>(run(lookup().findByRut(QStringLiteral("org-1"), QStringLiteral("76543210K"))));
    EXPECT_EQ(found.customer.tags, (QStringList{QStringLiteral("vip"), QStringLiteral("frecuente")}));
}

TEST_F(CustomersTest, ShortTextsAreNotFoundWithoutAskingAnyone) {
    // After spaces and hyphens are dropped, each of these has fewer than two characters, too few
    // for a number plus its check character. They end as not found without a query to the server.
    for (const QString& typed : {QString(), QStringLiteral("7"), QStringLiteral(" - ")}) {
        EXPECT_EQ(outcome(run(lookup().findByRut(QStringLiteral("org-1"), typed))), QStringLiteral("notFound"));
    }
    EXPECT_EQ(server.callCount(kList), 0);
    server.on(kList, listOf({}));
    // Two characters are the shortest accepted text: "15" is split before its last character and
    // sent as "1-5".
    run(lookup().findByRut(QStringLiteral("org-1"), QStringLiteral("15")));  // "1-5": asked
    EXPECT_EQ(server.lastCall(kList).as<::customer::ListCustomersRequest>().search(), "1-5");
}

TEST_F(CustomersTest, TheServersExactActiveMatchIsTakenAndCachedWithoutTags) {
    // Stored with dots: not the canonical form, so the server is asked.
    run(dao().upsertAll({localRow(QStringLiteral("dots"), QStringLiteral("12.345.678-5"), QStringLiteral("Con puntos"))}));
    // The right customer is placed last. The first row merely contains the searched digits, the
    // second is an exact match but inactive, and the third equals the RUT once its dots are
    // removed. Taking the first row, or the first exact one, would fail.
    server.on(kList, listOf({wire("partial", "112.345.678-5", "Parcial"), wire("off", "12345678-5", "Inactivo", false),
                             wire("hit", "12.345.678-5", "Exacto")}));
    const auto result = run(lookup().findByRut(QStringLiteral("org-1"), QStringLiteral("12.345.678-5")));
    ASSERT_EQ(outcome(result), QStringLiteral("found:hit"));
    EXPECT_EQ(std::get<CustomerFound>(result).customer.tags, QStringList{QStringLiteral("mayorista")});
    const auto sent = server.lastCall(kList).as<::customer::ListCustomersRequest>();
    // The server receives the canonical form, not the typed one.
    EXPECT_EQ(sent.search(), "12345678-5");
    EXPECT_EQ(sent.pagesize(), 20);
    EXPECT_EQ(sent.clienttype(), "");

    // The copy has no segments until the pull brings them.
    const auto cached = run(dao().findByRut(QStringLiteral("org-1"), QStringLiteral("12.345.678-5")));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->id, QStringLiteral("dots"));  // the first of the stored rows with that exact text
    // Two rows now share the dotted RUT and the DAO returns "dots", so the cached copy is reached
    // by its name. The result handed to the caller had the tag "mayorista"; the copy has none.
    const auto copy = run(lookup().search(QStringLiteral("org-1"), QStringLiteral("exacto")));
    ASSERT_EQ(copy.size(), 1);
    EXPECT_TRUE(copy[0].tags.isEmpty());

    // An inactive exact match alone is not found.
    server.on(kList, listOf({wire("off", "9.876.543-3", "Inactivo", false)}));
    EXPECT_EQ(outcome(run(lookup().findByRut(QStringLiteral("org-1"), QStringLiteral("9876543-3")))), QStringLiteral("notFound"));
}

TEST_F(CustomersTest, AServerHitKeepsTheSegmentsOfAKnownRowAndWorksOfflineAfterwards) {
    // Same id as the server's customer, but inactive and written with dots. The server's answer
    // must update this row while leaving its tags in place.
    auto known = localRow(QStringLiteral("hit"), QStringLiteral("7.654.321-6"), QStringLiteral("Conocido"), false);
    run(dao().upsertAll({known}));  // inactive locally: not found there
    server.on(kList, listOf({wire("hit", "7654321-6", "Conocido S.A.")}));
    EXPECT_EQ(outcome(run(lookup().findByRut(QStringLiteral("org-1"), QStringLiteral("7654321-6")))), QStringLiteral("found:hit"));
    // From here on a hit can come only from the local table, which proves that the previous lookup
    // stored the server's name, RUT and active state.
    server.on(kList, Reply::status(14));
    const auto offline = run(lookup().findByRut(QStringLiteral("org-1"), QStringLiteral("7654321-6")));
    ASSERT_EQ(outcome(offline), QStringLiteral("found:hit"));
    EXPECT_EQ(std::get<CustomerFound>(offline).customer.name, QStringLiteral("Conocido S.A."));
    // These are the tags of the earlier local row, not the server's "mayorista".
    EXPECT_EQ(std::get<CustomerFound>(offline).customer.tags, (QStringList{QStringLiteral("vip"), QStringLiteral("frecuente")}));
}

TEST_F(CustomersTest, AnyServerRefusalIsOffline) {
    // Even 5 (NOT_FOUND) and 16 (UNAUTHENTICATED) count as offline. Once the server is asked, not
    // found requires a successful answer without a match, so a refusal is not mistaken for an
    // unknown RUT that could be created.
    for (int code : {4, 5, 6, 14, 7, 16}) {
        server.on(kList, Reply::status(code, "x"));
        EXPECT_EQ(outcome(run(lookup().findByRut(QStringLiteral("org-1"), QStringLiteral("5.555.555-5")))),
                  QStringLiteral("offline"))
            << code;
    }
}

TEST_F(CustomersTest, LocalSearchIsCaseBlindLiteralAndLimited) {
    QList<CustomersCompanion> rows;
    for (int i = 0; i < 35; ++i) {
        // Numbers are padded to two digits, from "cliente 00" to "cliente 34", so that "cliente 3"
        // matches 30 to 34 and not 03.
        rows << localRow(QStringLiteral("c%1").arg(i), QStringLiteral("%1-5").arg(10000000 + i), QStringLiteral("cliente %1").arg(i, 2, 10, QChar('0')));
    }
    rows << localRow(QStringLiteral("pct"), QStringLiteral("1-9"), QStringLiteral("Promo 100% real"));
    run(dao().upsertAll(rows));
    // Blank text matches all 36 rows, and the limit cuts the result to 30.
    EXPECT_EQ(run(lookup().search(QStringLiteral("org-1"), QStringLiteral("   "))).size(), 30);
    EXPECT_EQ(run(lookup().search(QStringLiteral("org-1"), QStringLiteral("CLIENTE 3"))).size(), 5);
    // The row with RUT 10000001-5 exists, but the name search takes the text as typed and does not
    // strip the dots, so nothing matches.
    EXPECT_TRUE(run(lookup().search(QStringLiteral("org-1"), QStringLiteral("10.000.001"))).isEmpty());
    // As a LIKE wildcard, "%" would also match every name with a zero in it, such as "cliente 10".
    // Taken literally, it fits just "Promo 100% real".
    const auto pct = run(lookup().search(QStringLiteral("org-1"), QStringLiteral("0%")));
    ASSERT_EQ(pct.size(), 1);
    EXPECT_EQ(pct[0].id, QStringLiteral("pct"));
}

TEST_F(CustomersTest, CacheLocallyWithoutTimeStoresNow) {
    // One second of slack, so a time stored with less precision than the clock's still compares as
    // not earlier.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    CustomerEntity e;
    e.id = QStringLiteral("n");
    e.orgId = QStringLiteral("org-1");
    e.clientType = QStringLiteral("person");
    e.rut = QStringLiteral("3-5");
    e.name = QStringLiteral("Nuevo");
    // Set to show that caching drops the tags: the stored row has an empty text in their place.
    e.tags = {QStringLiteral("ignorado")};
    run(lookup().cacheLocally(e));
    const auto row = run(dao().findByRut(QStringLiteral("org-1"), QStringLiteral("3-5")));
    ASSERT_TRUE(row.has_value());
    EXPECT_GE(row->updatedAt, before);
    EXPECT_EQ(row->tags, QString());
    // A field without a value is stored as absent, not as an empty text.
    EXPECT_FALSE(row->giro.has_value());
}

TEST_F(CustomersTest, CityListingPassesServerErrorsUnmapped) {
    server.on(kCities, Reply::status(7, "sin permiso"));
    try {
        run(c.read(cityGrpcDatasourceProvider).listCities());
        // Reached only if the call returned normally. Unlike the customer calls, this one lets the
        // transport's own error through, with its code and text intact.
        ADD_FAILURE() << "no failure";
    } catch (const api::GrpcError& e) {
        EXPECT_EQ(e.code(), 7);
        EXPECT_EQ(e.message(), QStringLiteral("sin permiso"));
    }
}

TEST_F(CustomersTest, CitiesSyncReplacesTheListOnlyWithANonEmptyAnswer) {
    // The table already holds cities before the first sync. This list is the reference for the two
    // cases that must leave it alone.
    const auto seeded = run(db().dao<CitiesDao>().getAll());
    ASSERT_FALSE(seeded.isEmpty());

    // A successful answer without cities must not wipe the table.
    server.on(kCities, Reply::message(::city::ListCitiesResponse()));
    run(c.read(citiesSyncServiceProvider).sync());
    EXPECT_EQ(run(db().dao<CitiesDao>().getAll()), seeded);

    server.on(kCities, Reply::status(14, "down"));
    // Qt's message handler is a plain function pointer, so the lambda cannot capture anything; a
    // static variable can be used without a capture. It is cleared because it would keep its
    // content if the test were repeated in the same process.
    static QStringList printed;
    printed.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { printed.append(text); });
    run(c.read(citiesSyncServiceProvider).sync());  // never throws
    // Put back right after the sync, so that later messages are not swallowed and the count below
    // covers the sync alone.
    qInstallMessageHandler(previous);
    EXPECT_EQ(run(db().dao<CitiesDao>().getAll()), seeded);
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(printed[0].startsWith(QString::fromUtf8("CitiesSync: falló, se mantiene el cache local: ")))
        << printed[0].toStdString();

    ::city::ListCitiesResponse three;
    // Naming the type in the first entry is enough: the list's element type is deduced from it,
    // and the other braces are converted to that.
    for (const auto& [code, name] : {std::pair{"arica", "Arica"}, {"temuco", "Temuco"}, {"castro", "Castro"}}) {
        auto* city = three.add_cities();
        city->set_code(code);
        city->set_name(name);
    }
    server.on(kCities, Reply::message(three));
    run(c.read(citiesSyncServiceProvider).sync());
    const auto now = run(db().dao<CitiesDao>().getAll());
    // Three rows and not the seeded ones plus three: the answer replaces the whole list.
    ASSERT_EQ(now.size(), 3);
    // Temuco stays second, as the server sent it; sorting by name would have put Castro there.
    EXPECT_EQ(now[1], (City{QStringLiteral("temuco"), QStringLiteral("Temuco"), 0}));

    const auto cities = run(c.read(citiesProvider).loaded());
    EXPECT_EQ(cities.first(), (CityEntity{QStringLiteral("arica"), QStringLiteral("Arica")}));
    EXPECT_EQ(cityNameOf(cities, QStringLiteral("castro")), QStringLiteral("Castro"));
    // A code that is not in the list and no code at all both give an empty name.
    EXPECT_EQ(cityNameOf(cities, QStringLiteral("nowhere")), QString());
    EXPECT_EQ(cityNameOf(cities, std::nullopt), QString());
}

}  // namespace
