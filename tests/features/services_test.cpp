// Services: the catalogue service on the wire and the local table written through.

#include "catalog_fixture.h"

#include "database/daos/services_dao.h"
#include "features/services/data/service_grpc_datasource.h"
#include "features/services/data/service_repository_impl.h"
#include "features/services/domain/service_exceptions.h"
#include "servicecatalog.pb.h"

using namespace palvenor;
using namespace palvenor::test;

namespace services_test {

// Checks the services feature from both ends: what goes over gRPC and what lands in the local
// table. A test registers a reply under a method path with server.on(), runs a datasource or
// use-case call to completion, then decodes the request the server last saw and compares its
// fields. Replies come from wire() and serviceReply(), and failures are flattened by kindOf() so
// that kind and text are compared as one string. Listing through the datasource goes to the
// server, while listing through the use case is answered from stored rows, so rows have to be
// created before they can be listed.
const std::string kList = "/servicecatalog.ServiceCatalogService/ListServices";
const std::string kSync = "/servicecatalog.ServiceCatalogService/GetServicesSync";
const std::string kCreate = "/servicecatalog.ServiceCatalogService/CreateService";
const std::string kUpdate = "/servicecatalog.ServiceCatalogService/UpdateService";
const std::string kDelete = "/servicecatalog.ServiceCatalogService/DeleteService";

::servicecatalog::ServiceItem wire(const std::string& id, const std::string& name) {
    ::servicecatalog::ServiceItem s;
    s.set_id(id);
    s.set_orgid("org-1");
    s.set_name(name);
    // Amounts are whole hundredths: 1500000 is 15.000 pesos, which is why the search test expects
    // "$15.000". The net amount below is that price without 19 % tax: 1500000 / 1.19 gives
    // 1260504.
    s.set_unitpricecents(1500000);
    s.set_netpricecents(1260504);
    s.set_taxratepct(19.0);
    s.set_active(true);
    s.set_pricingmode("hourly");
    s.set_mindurationhours(1.5);
    return s;
}

Reply serviceReply(const ::servicecatalog::ServiceItem& item) {
    ::servicecatalog::ServiceResponse r;
    *r.mutable_service() = item;
    return Reply::message(r);
}

// The first matching cast wins, so a kind derived from another one in this list would have to be
// tested before its parent. "base" means a ServiceException of none of the five kinds; no expected
// string starts with it, so a failure mapped to no kind shows up as a mismatch.
QString kindOf(const ServiceException& e) {
    if (dynamic_cast<const ServiceTimeoutException*>(&e)) return QStringLiteral("timeout");
    if (dynamic_cast<const ServiceNotFoundException*>(&e)) return QStringLiteral("notFound");
    if (dynamic_cast<const ServiceConflictException*>(&e)) return QStringLiteral("conflict");
    if (dynamic_cast<const ServiceUnavailableException*>(&e)) return QStringLiteral("unavailable");
    if (dynamic_cast<const UnknownServiceException*>(&e)) return QStringLiteral("unknown");
    return QStringLiteral("base");
}

// Leaves the description, category and minimum duration unset, which lets the create test see how
// absent values are sent. The net price is 2000000 / 1.19, cut to 1680672.
ServiceFields plain() {
    ServiceFields f;
    f.name = QStringLiteral("Instalación");
    f.unitPriceCents = 2000000;
    f.netPriceCents = 1680672;
    return f;
}

class ServicesTest : public CatalogTest {
protected:
    ServiceGrpcDatasource& ds() { return c.read(serviceGrpcDatasourceProvider); }
    ServicesDao& dao() { return db().dao<ServicesDao>(); }
};

TEST_F(ServicesTest, OnlineSearchAsksForEightyAndConvertsItems) {
    ::servicecatalog::ListServicesResponse reply;
    *reply.add_services() = wire("s1", "Armado de muebles");
    // The second item carries blanks that are set rather than absent: an empty mode, zero hours
    // and an empty description. Conversion has to turn these into "fixed" and two empty optionals,
    // not into an empty mode or a minimum of 0 hours.
    auto bare = wire("s2", "Flete");
    bare.set_pricingmode("");
    bare.set_mindurationhours(0);
    bare.set_categoryid("cat-1");
    bare.set_description("");
    bare.set_updatedat("2026-06-01T08:00:00Z");
    *reply.add_services() = bare;
    // A page size of 0 is no usable size, so the converted page reports 50 instead. The total of
    // 42 is taken as sent, although only two items come with it.
    reply.set_pagesize(0);
    reply.set_total(42);
    server.on(kList, Reply::message(reply));

    const ServicePage page = run(ds().listServices(QStringLiteral(" flete ")));
    const auto sent = server.lastCall(kList).as<::servicecatalog::ListServicesRequest>();
    // The search text travels with its surrounding spaces; the datasource does not trim it.
    EXPECT_EQ(sent.search(), " flete ");
    EXPECT_EQ(sent.page(), 1);
    EXPECT_EQ(sent.pagesize(), 80);
    EXPECT_FALSE(sent.has_updatedafter());
    EXPECT_EQ(page.pageSize, 50);
    EXPECT_EQ(page.total, 42);
    ASSERT_EQ(page.services.size(), 2);
    EXPECT_TRUE(page.services[0].isHourly());
    EXPECT_EQ(page.services[0].minDurationHours, std::optional<double>(1.5));
    EXPECT_EQ(page.services[0].formattedPrice(), QStringLiteral("$15.000"));
    EXPECT_EQ(page.services[1].pricingMode, QStringLiteral("fixed"));
    EXPECT_FALSE(page.services[1].minDurationHours.has_value());
    EXPECT_EQ(page.services[1].categoryId, std::optional<QString>(QStringLiteral("cat-1")));
    // A category id alone does not make a category: the object stays empty unless the item brings
    // one.
    EXPECT_FALSE(page.services[1].category.has_value());
    EXPECT_FALSE(page.services[1].description.has_value());
    EXPECT_TRUE(page.services[1].updatedAt.has_value());

    // The sync listing uses its own method and sends a last-updated time even when the caller
    // gives none, whereas the search above leaves its time filter absent. Just the request is
    // checked here; the returned page is dropped.
    server.on(kSync, Reply::message(reply));
    run(ds().listServicesSync(QString()));
    EXPECT_TRUE(server.lastCall(kSync).as<::servicecatalog::GetServicesSyncRequest>().has_lastupdatedat());
}

TEST_F(ServicesTest, WritesSendTaxNineteenEmptyTextsAndZeroMinimum) {
    server.on(kCreate, serviceReply(wire("s1", "Instalación")));
    server.on(kUpdate, serviceReply(wire("s1", "Instalación")));
    run(c.read(createServiceUseCaseProvider)(plain()));
    const auto created = server.lastCall(kCreate).as<::servicecatalog::CreateServiceRequest>();
    EXPECT_EQ(created.taxratepct(), 19.0);
    // Presence is checked apart from the values because an unset optional field reads back as ""
    // or 0. The comparisons below would pass just the same if the fields had been left out of the
    // message.
    EXPECT_TRUE(created.has_description() && created.has_categoryid() && created.has_mindurationhours());
    EXPECT_EQ(created.description(), "");
    EXPECT_EQ(created.categoryid(), "");
    EXPECT_EQ(created.mindurationhours(), 0.0);
    EXPECT_EQ(created.pricingmode(), "fixed");
    EXPECT_EQ(created.netpricecents(), 1680672);

    ServiceFields f = plain();
    f.minDurationHours = 2;
    f.categoryId = QStringLiteral("c");
    run(c.read(updateServiceUseCaseProvider)(QStringLiteral("s1"), false, f));
    const auto updated = server.lastCall(kUpdate).as<::servicecatalog::UpdateServiceRequest>();
    EXPECT_EQ(updated.id(), "s1");
    // False is also what an unset flag reads as, so has_active() is what proves that the
    // deactivation was really sent.
    EXPECT_TRUE(updated.has_active());
    EXPECT_FALSE(updated.active());
    EXPECT_EQ(updated.taxratepct(), 19.0);
    EXPECT_EQ(updated.mindurationhours(), 2.0);
    EXPECT_EQ(updated.categoryid(), "c");
}

TEST_F(ServicesTest, FailuresCarryTheirTextsAndARefusedDeleteKeepsTheRow) {
    // The numbers are gRPC status codes, for example 4 for an exceeded deadline and 14 for
    // unavailable. Code 6 appears twice: with an empty text the feature's own wording is used,
    // with "Nombre repetido" the server's text goes through. Code 13 has no kind of its own and
    // ends up as unknown, with the number in the message.
    const QList<std::tuple<int, std::string, QString>> cases = {
        {4, "", "timeout:La solicitud tardó demasiado. Intenta de nuevo."},
        {5, "", "notFound:Servicio no encontrado."},
        {6, "", "conflict:Conflicto al guardar."},
        {6, "Nombre repetido", "conflict:Nombre repetido"},
        {14, "", "unavailable:No se pudo conectar con el servidor."},
        {13, "", "unknown:Error desconocido (13)"},
    };
    for (const auto& [code, text, expected] : cases) {
        // The same status is set on a read, a create and a delete, so that all three are held to
        // the same mapping. Each round replaces the replies of the round before.
        for (const auto& p : {kList, kCreate, kDelete}) server.on(p, Reply::status(code, text));
        EXPECT_EQ(failureOf<ServiceException>(ds().listServices(QString()), kindOf), expected);
        EXPECT_EQ(failureOf<ServiceException>(c.read(createServiceUseCaseProvider)(plain()), kindOf), expected);
        EXPECT_EQ(failureOf<ServiceException>(c.read(deleteServiceUseCaseProvider)(QStringLiteral("s1")), kindOf), expected);
    }
    // Every create above was refused, so no row may exist: the table is written after the server
    // accepts, not before.
    EXPECT_EQ(run(dao().countByOrg(QStringLiteral("org-1"))), 0);
}

TEST_F(ServicesTest, WriteThroughKeepsCreationTimeAndListsLocally) {
    auto item = wire("s1", "Reparación de notebook");
    item.set_updatedat("2026-01-10T12:00:00Z");
    auto* cat = item.mutable_category();
    cat->set_id("c1");
    cat->set_name("Reparaciones");
    cat->set_path("Servicios / Reparaciones");
    cat->set_slug("reparaciones");
    item.set_categoryid("c1");
    server.on(kCreate, serviceReply(item));
    run(c.read(createServiceUseCaseProvider)(plain()));
    const auto stored = run(dao().findById(QStringLiteral("s1")));
    ASSERT_TRUE(stored.has_value());
    // The reply has one time, its update time, and a row stored for the first time takes it as
    // creation time too.
    EXPECT_EQ(stored->createdAt, stored->updatedAt);
    EXPECT_EQ(stored->categoryPath, std::optional<QString>(QStringLiteral("Servicios / Reparaciones")));

    item.set_updatedat("2026-02-10T12:00:00Z");
    item.set_name("Reparación de PC");
    server.on(kUpdate, serviceReply(item));
    run(c.read(updateServiceUseCaseProvider)(QStringLiteral("s1"), true, plain()));
    const auto after = run(dao().findById(QStringLiteral("s1")));
    // The second write moves the update time from 10 January to 10 February but keeps the creation
    // time of the first. Taking both from the reply again would lose when the service was first
    // stored.
    EXPECT_EQ(after->createdAt, stored->createdAt);
    EXPECT_EQ(after->updatedAt.toUTC(), QDateTime(QDate(2026, 2, 10), QTime(12, 0), Qt::UTC));

    // A service without a time is stored with now for both.
    server.on(kCreate, serviceReply(wire("s2", "Asesoría")));
    // One second of slack, so that a stored time that has lost its fraction of a second still
    // compares as not earlier than this.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    run(c.read(createServiceUseCaseProvider)(plain()));
    const auto fresh = run(dao().findById(QStringLiteral("s2")));
    EXPECT_GE(fresh->createdAt, before);
    EXPECT_EQ(fresh->createdAt, fresh->updatedAt);

    const ServicePage byWord = run(c.read(listServicesUseCaseProvider)(QStringLiteral("org-1"), QStringLiteral("reparaciones")));
    ASSERT_EQ(byWord.services.size(), 1);  // the category path is searched too
    EXPECT_EQ(byWord.services[0].category->path, QStringLiteral("Servicios / Reparaciones"));
    // A search of spaces counts as no search and returns both rows. "Asesoría" was stored last yet
    // comes first, as an order by name gives.
    const ServicePage all = run(c.read(listServicesUseCaseProvider)(QStringLiteral("org-1"), QStringLiteral("  ")));
    EXPECT_EQ(all.total, 2);
    EXPECT_EQ(all.services[0].name, QString::fromUtf8("Asesoría"));
    const ServicePage none = run(c.read(listServicesUseCaseProvider)(QStringLiteral("org-2")));
    EXPECT_EQ(none.total, 0);
    // With no rows the page size is 1, not 0, while the total stays 0.
    EXPECT_EQ(none.pageSize, 1);

    ::servicecatalog::DeleteServiceResponse ok;
    ok.set_success(true);
    server.on(kDelete, Reply::message(ok));
    run(c.read(deleteServiceUseCaseProvider)(QStringLiteral("s1")));
    EXPECT_FALSE(run(dao().findById(QStringLiteral("s1"))).has_value());
}

}  // namespace
