// The tax-document service client against a real TLS server on loopback: what each
// operation sends, what it makes of the answers, and which exception each failure becomes.

#include "core/grpc/app_config.h"
#include "core/providers/container.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "sii.pb.h"
#include "support/loopback_grpc_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace palvenor::test {
namespace sii_grpc_datasource_test {

// A gRPC call path is the full service name followed by the method, so appending a bare method
// name to this prefix gives the key under which a reply is registered and a recorded call is
// looked up.
const std::string kPath = "/sii.SiiService/";

// GoogleTest builds a new fixture for each test, so replies registered in one test, or a server
// shut down in it, do not carry over to the next.
class SiiGrpcDatasourceTest : public ::testing::Test {
protected:
    // The body runs after the members below are built, so the root path and the server already
    // exist, and the override is in place before a test can first read the datasource.
    SiiGrpcDatasourceTest() { c.overrideWithValue(api::appConfigProvider, server.appConfig(root.path())); }
    SiiGrpcDatasource& sii() { return c.read(siiGrpcDatasourceProvider); }

    // Declaration order matters: members are destroyed in reverse, so the container goes first,
    // then the server it was configured to talk to, then the directory whose path went into the
    // configuration.
    TempRoot root;
    LoopbackGrpcServer server;
    Container c;
};

// The exception type is held as text so that a table row can state it and a mismatch prints
// readably.
struct Failure {
    std::string type;
    QString message;
};

// Only SiiException and classes derived from it are turned into a Failure. Any other exception
// passes through and fails the test, and a call that throws nothing gives "none", which matches no
// expected type.
Failure failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const SiiException& e) {
        // The text of name() is implementation-defined and usually mangled, with the namespace
        // mixed in, hence the substring search below instead of an equality test. No listed name
        // contains another, so their order does not affect the result.
        const std::string name = typeid(e).name();
        for (const char* known : {"SiiUnavailableException", "SiiTimeoutException", "SiiDocumentNotFoundException",
                                  "SiiDeviceNotAllowedException", "SiiFoliosExhaustedException",
                                  "SiiRejectedException", "UnknownSiiException"}) {
            if (name.find(known) != std::string::npos) return {known, e.message()};
        }
        // A type that is not in the list keeps its raw name, so the failed comparison shows what
        // was really thrown.
        return {name, e.message()};
    }
    return {"none", {}};
}

// The same status code can mean different things per operation. Code 9 is a rejection for
// RenderBoletaPdf but unknown for ListFolios, and code 8 means exhausted folios for LeaseFolios
// and GetBoletaTimbre but is unknown for CreateFolio.
TEST_F(SiiGrpcDatasourceTest, EachFailureBecomesTheExceptionOfItsOperationsMap) {
    const QString rejected = QStringLiteral("El servidor rechazó la boleta.");
    const QString exhausted = QStringLiteral("No hay folios disponibles. Carga un nuevo CAF.");
    const QString notAllowed = QStringLiteral("Este terminal no está autorizado para firmar documentos.");
    const QString unavailable = QStringLiteral("No se pudo conectar con el servidor.");
    struct Case {
        std::string method;
        // Numeric gRPC status: 4 deadline exceeded, 5 not found, 7 permission denied, 8 resource
        // exhausted, 9 failed precondition, 13 internal, 14 unavailable.
        int code;
        // Status text sent by the server. For rejected and unknown failures a non-empty text
        // becomes the message; an empty one gives way to a fixed sentence or, for unknown codes,
        // to one carrying the number, as in "Error desconocido (9)".
        std::string text;
        std::string type;
        QString message;
    } cases[] = {
        {"RenderBoletaPdf", 9, "", "SiiRejectedException", rejected},
        {"RenderBoletaPdf", 9, "Boleta duplicada", "SiiRejectedException", QStringLiteral("Boleta duplicada")},
        {"ListFolios", 9, "Rango inválido", "UnknownSiiException", QStringLiteral("Rango inválido")},
        {"ListFolios", 9, "", "UnknownSiiException", QStringLiteral("Error desconocido (9)")},
        {"LeaseFolios", 8, "", "SiiFoliosExhaustedException", exhausted},
        {"GetBoletaTimbre", 8, "", "SiiFoliosExhaustedException", exhausted},
        {"CreateFolio", 8, "Cuota agotada", "UnknownSiiException", QStringLiteral("Cuota agotada")},
        {"ListCerts", 5, "", "UnknownSiiException", QStringLiteral("Error desconocido (5)")},
        {"GetSigningMaterial", 7, "", "SiiDeviceNotAllowedException", notAllowed},
        {"IssueBoletaOnline", 5, "", "SiiDocumentNotFoundException", QStringLiteral("La venta aún no tiene boleta emitida.")},
        {"IssueBoletaOnline", 7, "", "SiiDeviceNotAllowedException", notAllowed},
        {"IssueBoletaOnline", 14, "", "SiiUnavailableException", unavailable},
        {"ListDeviceLeases", 14, "", "SiiUnavailableException", unavailable},
        {"ListDeviceLeases", 4, "", "SiiTimeoutException", QStringLiteral("La solicitud tardó demasiado. Intenta de nuevo.")},
        {"ReportFolioConsumption", 13, "falla interna", "UnknownSiiException", QStringLiteral("falla interna")},
    };
    // Keys must equal the method names in the cases, because one string selects both the server
    // path and the client call. The calls are wrapped in lambdas so that they run, and throw,
    // inside failureOf.
    const std::map<std::string, std::function<void()>> operations = {
        {"RenderBoletaPdf", [&] { run(sii().renderBoletaPdf("v1", 39)); }},
        {"ListFolios", [&] { run(sii().listFolios("production")); }},
        {"LeaseFolios", [&] { run(sii().leaseFolios("d1", 39, "production", 50)); }},
        {"GetBoletaTimbre", [&] { run(sii().getBoletaTimbre("v1", 39, 12)); }},
        {"CreateFolio", [&] { run(sii().createFolio("2026-01-01", "Q0FG", 39, 1, 100, 1, "production")); }},
        {"ListCerts", [&] { run(sii().listCerts()); }},
        {"GetSigningMaterial", [&] { run(sii().getSigningMaterial("d1")); }},
        {"IssueBoletaOnline", [&] { run(sii().issueBoletaOnline("d1", "v1", "production", {})); }},
        {"ListDeviceLeases", [&] { run(sii().listDeviceLeases("d1", "production")); }},
        {"ReportFolioConsumption", [&] { run(sii().reportFolioConsumption({})); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.method + " " + std::to_string(k.code));
        // Methods such as RenderBoletaPdf appear in several rows, so each registration has to take
        // the place of the one before it on the same path.
        server.on(kPath + k.method, Reply::status(k.code, k.text));
        const Failure f = failureOf(operations.at(k.method));
        EXPECT_EQ(f.type, k.type);
        EXPECT_EQ(f.message, k.message);
    }
}

// Not found is an ordinary result for this operation and comes back as an empty optional, while
// the same code 5 makes IssueBoletaOnline and ListCerts throw.
TEST_F(SiiGrpcDatasourceTest, NoSigningMaterialIsAnAnswerNotAFailure) {
    server.on(kPath + "GetSigningMaterial", Reply::status(5));
    EXPECT_FALSE(run(sii().getSigningMaterial("d1")).has_value());

    ::sii::GetSigningMaterialResponse material;
    material.set_certid("c1");
    material.set_certpfxb64("UEZY");
    material.set_certpassword("secreto");
    material.set_updatedat("2026-01-01T00:00:00Z");
    server.on(kPath + "GetSigningMaterial", Reply::message(material));
    const auto got = run(sii().getSigningMaterial("d1"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->certId, "c1");
    EXPECT_EQ(got->certPfxB64, "UEZY");
    EXPECT_EQ(got->certPassword, "secreto");
    EXPECT_EQ(server.lastCall().as<::sii::GetSigningMaterialRequest>().deviceid(), "d1");
    // Comparing against an optional makes an absent header show up as a mismatch.
    EXPECT_EQ(server.lastCall().header("x-api-key"), std::optional<std::string>("test-api-key"));
}

TEST_F(SiiGrpcDatasourceTest, DeviceLeasesAskForEveryDocumentCodeAndKeepTheServersOrder) {
    ::sii::ListDeviceLeasesResponse reply;
    // The codes are deliberately not ascending: a client that sorted them upwards would put 33
    // first, and the index checks below would fail.
    for (int code : {61, 39, 33}) {
        auto* lease = reply.add_leases();
        lease->set_leaseid("l" + std::to_string(code));
        lease->set_dtecode(code);
        lease->set_leasestart(10);
        lease->set_leaseend(19);
        lease->set_nextfolio(12);
        lease->set_cafb64("Q0FG");
        lease->set_status("active");
        lease->set_environment("production");
    }
    server.on(kPath + "ListDeviceLeases", Reply::message(reply));
    // The request asks for "development" while the canned leases say "production". All three still
    // come back, so the client does not filter the answer by environment.
    const auto leases = run(sii().listDeviceLeases("d1", "development"));
    ASSERT_EQ(leases.size(), 3);
    EXPECT_EQ(leases[0].dteCode, 61);
    EXPECT_EQ(leases[2].leaseId, "l33");
    EXPECT_EQ(leases[1].nextFolio, 12);
    EXPECT_EQ(leases[1].status, "active");
    const auto sent = server.lastCall().as<::sii::ListDeviceLeasesRequest>();
    // Presence is checked apart from the value because an unset field also reads as 0. Here the
    // client must send the 0 explicitly, whereas ListFolios leaves its document code out.
    EXPECT_TRUE(sent.has_dtecode());
    EXPECT_EQ(sent.dtecode(), 0);
    EXPECT_EQ(sent.environment(), "development");
}

TEST_F(SiiGrpcDatasourceTest, RequestsCarryExactlyTheirFields) {
    // Default-constructed responses are enough, since this test looks only at what was sent. The
    // client still has to accept them without throwing.
    server.on(kPath + "GetBoletaTimbre", Reply::message(::sii::GetBoletaTimbreResponse()));
    server.on(kPath + "RenderBoletaPdf", Reply::message(::sii::RenderBoletaPdfResponse()));
    server.on(kPath + "ListFolios", Reply::message(::sii::ListSiiFoliosResponse()));
    server.on(kPath + "IssueBoletaOnline", Reply::message(::sii::IssueBoletaOnlineResponse()));
    run(sii().getBoletaTimbre("v1", 39, 12));
    run(sii().renderBoletaPdf("v1", 39));
    run(sii().listFolios("production"));
    ::sii::OnlineBoletaLine line;
    line.set_name("Pan");
    run(sii().issueBoletaOnline("d1", "v1", "production", {line, line}));

    // Four calls have been made by now, so each request is fetched by its path; the plain
    // lastCall() would give only the latest.
    const auto timbre = server.lastCall(kPath + "GetBoletaTimbre").as<::sii::GetBoletaTimbreRequest>();
    EXPECT_EQ(timbre.columns(), 12);
    // The test passes 12 for the columns but no module sizes, so 2 and 6 are filled in by the
    // client, as are the "80mm" format and the document code 39 checked below.
    EXPECT_EQ(timbre.modulepxx(), 2);
    EXPECT_EQ(timbre.modulepxy(), 6);
    EXPECT_EQ(server.lastCall(kPath + "RenderBoletaPdf").as<::sii::RenderBoletaPdfRequest>().format(), "80mm");
    EXPECT_FALSE(server.lastCall(kPath + "ListFolios").as<::sii::ListSiiFoliosRequest>().has_dtecode());
    const auto online = server.lastCall(kPath + "IssueBoletaOnline").as<::sii::IssueBoletaOnlineRequest>();
    EXPECT_EQ(online.dtecode(), 39);
    EXPECT_EQ(online.lines_size(), 2);
}

TEST_F(SiiGrpcDatasourceTest, DocumentLookupIsNoneUnlessFound) {
    ::sii::GetDteByInternalCodeResponse notFound;
    // The folio and the detail line are filled in on purpose: the found flag alone decides, and a
    // populated message with the flag false still yields an empty result.
    notFound.set_found(false);
    notFound.set_folio(55);
    notFound.add_detalle()->set_nombre("x");
    server.on(kPath + "GetDteByInternalCode", Reply::message(notFound));
    // The code is far beyond the 32-bit range, so narrowing it anywhere on the way to the request
    // would change the value compared below.
    EXPECT_FALSE(run(sii().getDteByInternalCode(1234567890123456)).has_value());
    EXPECT_EQ(server.lastCall().as<::sii::GetDteByInternalCodeRequest>().internalcode(), 1234567890123456);

    ::sii::GetDteByInternalCodeResponse found;
    found.set_found(true);
    found.set_dtecode(33);
    found.set_folio(55);
    found.set_receptorrut("11111111-1");
    found.set_totalcents(119000);
    server.on(kPath + "GetDteByInternalCode", Reply::message(found));
    auto result = run(sii().getDteByInternalCode(1));
    ASSERT_TRUE(result.has_value());
    // Fields the server left unset arrive as protobuf defaults and become an empty list and an
    // empty string, not a failure.
    EXPECT_TRUE(result->detalle.isEmpty());
    EXPECT_EQ(result->receptorRazonSocial, "");

    // The message owns the new item, so the pointer needs no release. The other fields of found
    // keep their values, which is why the total and folio can be checked again at the end.
    auto* item = found.add_detalle();
    item->set_nombre("Taladro");
    item->set_cantidad(1.5);
    item->set_precio(1000);
    item->set_descuentomonto(50);
    item->set_exento(true);
    item->set_productid("p1");
    server.on(kPath + "GetDteByInternalCode", Reply::message(found));
    result = run(sii().getDteByInternalCode(1));
    ASSERT_EQ(result->detalle.size(), 1);
    // 1.5 is exactly representable in binary, so plain equality holds; a value such as 0.1 would
    // need more care if it passed through a narrower type.
    EXPECT_EQ(result->detalle[0].cantidad, 1.5);
    EXPECT_EQ(result->detalle[0].descuentoMonto, 50);
    EXPECT_TRUE(result->detalle[0].exento);
    EXPECT_EQ(result->totalCents, 119000);
    EXPECT_EQ(result->folio, 55);
}

TEST_F(SiiGrpcDatasourceTest, UnreadableCertificateDatesAreLeftOutAndTheCertificateKept) {
    ::sii::ListSiiCertsResponse reply;
    auto* cert = reply.add_certs();
    cert->set_id("c1");
    cert->set_holdername(std::string("José Muñoz"));
    // An empty date and an unparsable one are treated alike: the optional stays empty and the
    // certificate remains in the list.
    cert->set_validfrom("");
    cert->set_validuntil("no es fecha");
    cert->set_active(true);
    cert->set_updatedat("2026-03-01T10:15:00Z");
    auto* dated = reply.add_certs();
    dated->set_id("c2");
    dated->set_validfrom("2026-01-01");
    server.on(kPath + "ListCertsSync", Reply::message(reply));
    const auto certs = run(sii().listCertsSync(""));
    ASSERT_EQ(certs.size(), 2);
    EXPECT_EQ(certs[0].holderName, QStringLiteral("José Muñoz"));
    EXPECT_FALSE(certs[0].validFrom.has_value());
    EXPECT_FALSE(certs[0].validUntil.has_value());
    ASSERT_TRUE(certs[0].updatedAt.has_value());
    // Converting to UTC before comparing keeps the check independent of the time zone of the
    // machine running it.
    EXPECT_EQ(certs[0].updatedAt->toUTC(), QDateTime(QDate(2026, 3, 1), QTime(10, 15), Qt::UTC));
    ASSERT_TRUE(certs[1].validFrom.has_value());
    // The source text has no time or zone, so only the calendar date is compared.
    EXPECT_EQ(certs[1].validFrom->date(), QDate(2026, 1, 1));
    EXPECT_FALSE(certs[1].updatedAt.has_value());
    // Even an empty sync mark is set on the request, so the server sees the field as present.
    EXPECT_TRUE(server.lastCall().as<::sii::ListSiiCertsSyncRequest>().has_lastupdatedat());
}

TEST_F(SiiGrpcDatasourceTest, DeactivatingACertificateDoesNotReadTheSuccessFlag) {
    ::sii::DeleteSiiResponse reply;
    // The call itself succeeds at gRPC level while the body says false. The client reports failure
    // only through the status, so nothing is thrown.
    reply.set_success(false);
    server.on(kPath + "DeleteCert", Reply::message(reply));
    EXPECT_NO_THROW(run(sii().deactivateCert("c1")));
    EXPECT_EQ(server.lastCall().as<::sii::DeleteSiiCertRequest>().id(), "c1");
}

TEST_F(SiiGrpcDatasourceTest, AnUnreachableServerIsUnavailableForEveryKindOfOperation) {
    // The configuration still points at the server's old address, so calls fail at the connection
    // and not through a status reply.
    server.shutdown();
    // The argument values are irrelevant because no request is answered. getSigningMaterial is
    // included to show that its empty result is kept for not found and does not swallow a
    // connection failure.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { run(sii().renderBoletaPdf("v1", 39)); }, [&] { run(sii().leaseFolios("d1", 39, "p", 1)); },
             [&] { run(sii().getSigningMaterial("d1")); }, [&] { run(sii().listCerts()); }}) {
        const Failure f = failureOf(call);
        EXPECT_EQ(f.type, "SiiUnavailableException");
        EXPECT_EQ(f.message, QStringLiteral("No se pudo conectar con el servidor."));
    }
}

}  // namespace
}  // namespace palvenor::test
