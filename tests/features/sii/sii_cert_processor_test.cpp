// The certificate-processing client against HTTPS endpoints on loopback: a scripted one (what each
// request carries, how answers and failures map) and the development server's own processing.

#include "dev_server.h"
#include "features/sii/data/datasources/sii_cert_processor_datasource.h"
#include "media_server.h"
#include "self_signed_certificate.h"
#include "sii_admin_support.h"
#include "support/test_env.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace palvenor::test {
namespace sii_cert_processor_test {

// Exercises a client that posts certificates and CAF files to a processing service, and checks
// both the bytes it sends and the result or exception it returns. Wire tests script an answer on a
// local endpoint, call the client with that endpoint's config, then read back the recorded
// request. The mapping test skips the network and feeds status and body straight to the static
// answer functions. The fixture at the end runs the same client against a development server that
// really opens the files. Failures are compared as a type name plus message, and this key is
// shared by client configs and server.
constexpr const char* kProcessorKey = "proc-test-key";

// Outcome of a call in comparable form: type "none" with an empty message stands for a call that
// threw nothing, so success and failure can share one table column.
struct ProcessFailure {
    std::string type;
    QString message;
};

// Runs the call and turns the four service exceptions into a name and message. An exception of
// another type is not caught here and fails the test that made the call.
ProcessFailure processFailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const InvalidCertPasswordException& e) {
        return {"InvalidCertPassword", e.message()};
    } catch (const InvalidCafException& e) {
        return {"InvalidCaf", e.message()};
    } catch (const CertProcessUnavailableException& e) {
        return {"Unavailable", e.message()};
    } catch (const UnknownCertProcessException& e) {
        return {"Unknown", e.message()};
    }
    return {"none", {}};
}

// An HTTPS endpoint on loopback answering what the test scripts, keeping every request.
class ScriptedProcessor {
public:
    // The certificate is self-signed, so the same PEM serves as the server's identity and as the
    // CA file the client is told to trust. The file has to be written before a client built from
    // config() connects.
    explicit ScriptedProcessor(const TempRoot& root) {
        const SelfSignedCertificate cert = SelfSignedCertificate::generate("localhost");
        caFile = root.file(QStringLiteral("processor-ca.pem"));
        QFile ca(caFile);
        if (ca.open(QIODevice::WriteOnly)) ca.write(QByteArray::fromStdString(cert.certificatePem));
        ca.close();
        // Port 0 leaves the choice of a free port to the system, which is why config() asks the
        // server for its address instead of building one. The handler records the request before
        // answering, under the mutex that script(), last() and count() also take.
        server = std::make_unique<devserver::MediaServer>(devserver::MediaServer::Options{
            root.file(QStringLiteral("processor")), 0, cert.certificatePem, cert.privateKeyPem, QString(),
            [this](const devserver::MediaRequest& r) -> std::optional<devserver::MediaResponse> {
                std::lock_guard lock(mutex);
                requests.push_back(r);
                return answer;
            }});
        server->start();
    }

    // Returns a working configuration by value, so a test can break one setting of its copy and
    // leave the next case unaffected.
    CertProcessorConfig config() const {
        CertProcessorConfig c;
        c.baseUrl = server->baseUrl();
        c.apiKey = QString::fromLatin1(kProcessorKey);
        c.caFile = caFile;
        c.timeout = std::chrono::milliseconds(5000);
        return c;
    }
    // The answer stays in force until the next call, so one script can serve several requests,
    // such as a certificate and a CAF sent in a row.
    void script(int status, const QByteArray& body) {
        std::lock_guard lock(mutex);
        answer = devserver::MediaResponse{status, "application/json", body};
    }
    // Copies the latest request under the lock, so the caller can inspect it while the endpoint
    // goes on recording. With nothing received it gives a default request, whose empty fields fail
    // the expectations instead of crashing.
    devserver::MediaRequest last() {
        std::lock_guard lock(mutex);
        return requests.empty() ? devserver::MediaRequest{} : requests.back();
    }
    // Taken before and after a call, this shows whether a request got through to the handler at
    // all.
    int count() {
        std::lock_guard lock(mutex);
        return int(requests.size());
    }

    QString caFile;
    std::unique_ptr<devserver::MediaServer> server;

private:
    std::mutex mutex;
    std::vector<devserver::MediaRequest> requests;
    // Answer in force until the first script() call.
    devserver::MediaResponse answer{200, "application/json", R"({"cert_pfx_b64":"UEZY"})"};
};

TEST(SiiCertProcessorWire, SendsOneMultipartPostWithTheKeyAndTheFileNameEscaped) {
    TempRoot root;
    ScriptedProcessor endpoint(root);
    SiiCertProcessorDatasource processor(endpoint.config());
    struct Case {
        QString fileName;
        QByteArray sentName;
    };
    // Only the characters that could end the quoted name or the header line are escaped: a quote
    // becomes %22, CR %0D and LF %0A. Spaces, colons and accented letters stay, the latter as
    // UTF-8, so "año" is not percent-encoded.
    const QList<Case> cases{
        {QStringLiteral("firma.pfx"), "firma.pfx"},
        {QStringLiteral("mi \"firma\".p12"), "mi %22firma%22.p12"},
        {QStringLiteral("a\r\nx-api-key: robada\r\n.pfx"), "a%0D%0Ax-api-key: robada%0D%0A.pfx"},
        {QStringLiteral("año ñandú.pfx"), QStringLiteral("año ñandú.pfx").toUtf8()},
    };
    // The content holds a zero byte and ends in CR LF and two dashes, the way a multipart
    // delimiter begins. A client that treats it as text or splits it on that sequence would change
    // it.
    static constexpr char kBinaryPfx[] = "\x30\x82\x01\x00 binario \r\n--";
    // The length is given explicitly because a plain C string conversion would stop at the zero
    // byte and keep 3 of the 17 bytes; the 1 subtracted is the literal's own terminator.
    const QByteArray pfx(kBinaryPfx, sizeof(kBinaryPfx) - 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName.toStdString());
        endpoint.script(200, R"({"cert_pfx_b64":"UEZY","holder_name":"Ana","holder_rut":"1-9"})");
        const ProcessedCertificate cert = run(processor.processCertificate(pfx, c.fileName, QStringLiteral(" clave ")));
        EXPECT_EQ(cert.certPfxB64, "UEZY");
        const devserver::MediaRequest r = endpoint.last();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/utils/procesar-cert");
        EXPECT_EQ(r.headers.value("x-api-key"), kProcessorKey);
        EXPECT_FALSE(r.headers.contains("x-session-token"));
        const QByteArray type = r.headers.value("content-type");
        EXPECT_TRUE(type.startsWith("multipart/form-data")) << type.toStdString();
        // The password exactly as typed, blanks included; the file's bytes untouched.
        const auto password = devserver::MediaServer::partOf(type, r.body, "cert_password");
        // Stops the test here when the part is missing, since the next line dereferences it.
        ASSERT_TRUE(password);
        EXPECT_EQ(password->bytes, " clave ");
        const auto file = devserver::MediaServer::partOf(type, r.body, "cert");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->bytes, pfx);
        // The CR LF after the closing quote is part of the match: the header line must end right
        // there, with nothing after the file name.
        EXPECT_TRUE(r.body.contains("name=\"cert\"; filename=\"" + c.sentName + "\"\r\n")) << r.body.left(600).toStdString();
        // Nothing of the name became a header line of its own.
        EXPECT_FALSE(r.body.contains("\r\nx-api-key: robada"));
    }

    endpoint.script(200, R"({"caf_b64":"Q0FG","dte_code":39,"start_num":1,"end_num":50})");
    const ProcessedCaf caf = run(processor.processCaf(QByteArray("<AUTORIZACION/>"), QStringLiteral("caf \"39\".xml")));
    EXPECT_EQ(caf.dteCode, 39);
    const devserver::MediaRequest r = endpoint.last();
    EXPECT_EQ(r.target, "/utils/procesar-caf");
    EXPECT_EQ(r.headers.value("x-api-key"), kProcessorKey);
    const auto file = devserver::MediaServer::partOf(r.headers.value("content-type"), r.body, "caf");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->bytes, "<AUTORIZACION/>");
    EXPECT_TRUE(r.body.contains("name=\"caf\"; filename=\"caf %2239%22.xml\""));
    // A CAF has no password, so the form must not carry that part even though both calls go
    // through the same client.
    EXPECT_FALSE(devserver::MediaServer::partOf(r.headers.value("content-type"), r.body, "cert_password"));
}

// Calls the static mapping functions directly, so each status and body pair is checked without a
// connection.
TEST(SiiCertProcessorAnswers, BecomeTheResultOrTheServicesError) {
    const QString certInvalid = QStringLiteral("La respuesta del servicio de certificados no es válida.");
    const QString cafInvalid = QStringLiteral("La respuesta del servicio de CAF no es válida.");
    struct Case {
        const char* what;
        bool caf;
        int status;
        QByteArray body;
        std::string type;
        QString message;
    };
    // With status 200 the body decides: required fields must be present with the right type, while
    // optional ones may be absent or null but not of another type. A CAF also needs a positive
    // code, a start of at least 1 and an end not below it, so 5 to 5 passes and 10 to 5 fails.
    // Statuses 400 and 422 blame the file or password. The other statuses listed, even 201 with a
    // good body, give an unknown error that quotes the number.
    const QList<Case> cases{
        {"cert full", false, 200, R"({"cert_pfx_b64":"P","holder_name":"Ana","holder_rut":"1-9","valid_from":"2026-01-01","valid_until":"2027-01-01","x":1})", "none", {}},
        {"cert only pfx", false, 200, R"({"cert_pfx_b64":"P"})", "none", {}},
        {"cert nulls", false, 200, R"({"cert_pfx_b64":"P","holder_name":null,"holder_rut":null,"valid_from":null,"valid_until":null})", "none", {}},
        {"cert holder number", false, 200, R"({"cert_pfx_b64":"P","holder_name":7})", "Unknown", certInvalid},
        {"cert pfx missing", false, 200, R"({"holder_name":"Ana"})", "Unknown", certInvalid},
        {"cert pfx null", false, 200, R"({"cert_pfx_b64":null})", "Unknown", certInvalid},
        {"cert array", false, 200, R"(["cert_pfx_b64"])", "Unknown", certInvalid},
        {"cert not json", false, 200, "<html>ok</html>", "Unknown", certInvalid},
        {"cert 400", false, 400, R"({"error":"x"})", "InvalidCertPassword", QStringLiteral("El certificado o la contraseña son incorrectos.")},
        {"cert 422", false, 422, "", "InvalidCertPassword", QStringLiteral("El certificado o la contraseña son incorrectos.")},
        {"cert 201", false, 201, R"({"cert_pfx_b64":"P"})", "Unknown", QStringLiteral("Error al procesar el certificado (201).")},
        {"cert 401", false, 401, "", "Unknown", QStringLiteral("Error al procesar el certificado (401).")},
        {"caf fractions", true, 200, R"({"caf_b64":"C","dte_code":39,"start_num":1.0,"end_num":100.9,"auth_date":null})", "none", {}},
        {"caf no code", true, 200, R"({"caf_b64":"C","start_num":1,"end_num":2})", "Unknown", cafInvalid},
        {"caf code text", true, 200, R"({"caf_b64":"C","dte_code":"39","start_num":1,"end_num":2})", "Unknown", cafInvalid},
        {"caf date number", true, 200, R"({"caf_b64":"C","dte_code":39,"start_num":1,"end_num":2,"auth_date":5})", "Unknown", cafInvalid},
        {"caf huge", true, 200, R"({"caf_b64":"C","dte_code":39,"start_num":1,"end_num":1e300})", "Unknown", cafInvalid},
        {"caf inverted range", true, 200, R"({"caf_b64":"C","dte_code":39,"start_num":10,"end_num":5})", "Unknown", cafInvalid},
        {"caf range from 0", true, 200, R"({"caf_b64":"C","dte_code":39,"start_num":0,"end_num":5})", "Unknown", cafInvalid},
        {"caf code 0", true, 200, R"({"caf_b64":"C","dte_code":0,"start_num":1,"end_num":5})", "Unknown", cafInvalid},
        {"caf code negative", true, 200, R"({"caf_b64":"C","dte_code":-33,"start_num":1,"end_num":5})", "Unknown", cafInvalid},
        {"caf single folio", true, 200, R"({"caf_b64":"C","dte_code":33,"start_num":5,"end_num":5})", "none", {}},
        {"caf 422", true, 422, "", "InvalidCaf", QStringLiteral("El archivo CAF no es válido.")},
        {"caf 400", true, 400, "", "InvalidCaf", QStringLiteral("El archivo CAF no es válido.")},
        {"caf 503", true, 503, "", "Unknown", QStringLiteral("Error al procesar el CAF (503).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The returned value is dropped here, as only the failure matters; the converted fields
        // are checked after the loop.
        const ProcessFailure failure = processFailureOf([&] {
            if (c.caf) {
                SiiCertProcessorDatasource::cafFromAnswer(c.status, c.body);
            } else {
                SiiCertProcessorDatasource::certificateFromAnswer(c.status, c.body);
            }
        });
        EXPECT_EQ(failure.type, c.type);
        EXPECT_EQ(failure.message, c.message);
    }

    // Fractions are cut, not rounded: an end of 100.9 becomes 100, not 101. The missing date reads
    // as an empty string.
    const ProcessedCaf caf = SiiCertProcessorDatasource::cafFromAnswer(
        200, R"({"caf_b64":"C","dte_code":39,"start_num":1.0,"end_num":100.9})");
    EXPECT_EQ(caf.startNum, 1);
    EXPECT_EQ(caf.endNum, 100);
    EXPECT_EQ(caf.authDate, QString());
    // Covers both ways an optional field can be empty: holder_name is null and valid_until is
    // absent.
    const ProcessedCertificate bare =
        SiiCertProcessorDatasource::certificateFromAnswer(200, R"({"cert_pfx_b64":"P","holder_name":null})");
    EXPECT_EQ(bare.holderName, QString());
    EXPECT_EQ(bare.validUntil, QString());
}

TEST(SiiCertProcessorWire, UnreachableSlowOrUntrustedServiceIsUnavailable) {
    TempRoot root;
    ScriptedProcessor endpoint(root);
    // A port nobody listens on: taken and released.
    QTcpServer probe;
    // Listening without a port number makes the system pick a free one, so the closed port is not
    // a fixed number that another program might hold.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();

    struct Case {
        const char* what;
        std::function<void(CertProcessorConfig&)> change;
        int status;  // what the endpoint does (0: never answers)
    };
    // Each entry spoils one setting of a configuration that otherwise works, or keeps the endpoint
    // silent, so the failure can be put down to that one cause.
    const QList<Case> cases{
        {"closed port", [&](CertProcessorConfig& c) { c.baseUrl = QStringLiteral("https://127.0.0.1:%1").arg(closedPort); }, 200},
        {"untrusted certificate", [](CertProcessorConfig& c) { c.caFile.clear(); }, 200},
        {"no answer within the time-out", [](CertProcessorConfig& c) { c.timeout = std::chrono::milliseconds(300); }, 0},
        {"plain http", [](CertProcessorConfig& c) { c.baseUrl.replace(QStringLiteral("https:"), QStringLiteral("http:")); }, 200},
        {"no address", [](CertProcessorConfig& c) { c.baseUrl.clear(); }, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, so changes do not pile up from one to the next.
        CertProcessorConfig config = endpoint.config();
        c.change(config);
        // The body satisfies both the certificate and the CAF mapping. If a broken configuration
        // did get through, the outcome would be "none" and not some other error that hides it.
        endpoint.script(c.status, R"({"cert_pfx_b64":"P","caf_b64":"C","dte_code":1,"start_num":1,"end_num":2})");
        SiiCertProcessorDatasource processor(config);
        const int before = endpoint.count();
        const ProcessFailure cert = processFailureOf(
            [&] { run(processor.processCertificate("pfx", QStringLiteral("f.pfx"), QStringLiteral("secreta"))); });
        EXPECT_EQ(cert.type, "Unavailable");
        EXPECT_EQ(cert.message, "No se pudo conectar con el servicio de certificados.");
        const ProcessFailure caf =
            processFailureOf([&] { run(processor.processCaf("<x/>", QStringLiteral("f.xml"))); });
        EXPECT_EQ(caf.type, "Unavailable");
        // The count is checked for these two cases only; in the time-out case, for one, the
        // request may well reach the endpoint before the client gives up.
        if (QByteArray(c.what) == "plain http" || QByteArray(c.what) == "untrusted certificate") {
            // Nothing with the password travelled in the clear or to an unverified peer.
            EXPECT_EQ(endpoint.count(), before);
        }
    }
    // The same endpoint with an unspoiled configuration: a 422 is an answer, so it must map to the
    // CAF error and not to an unavailable service.
    endpoint.script(422, "");
    SiiCertProcessorDatasource processor(endpoint.config());
    EXPECT_EQ(processFailureOf([&] { run(processor.processCaf("<x/>", QStringLiteral("f.xml"))); }).type, "InvalidCaf");
}

// Starts a development server per test in a folder of its own. The root is declared before the
// server, so it is created first and destroyed last, and the folder's owner outlives the server
// using it.
class DevProcessorTest : public ::testing::Test {
protected:
    DevProcessorTest() {
        devserver::DevServerOptions options;
        options.folder = root.file(QStringLiteral("devserver"));
        options.apiKey = QString::fromLatin1(kProcessorKey);
        // Empty callbacks discard the server's console lines and reset codes, which these tests do
        // not look at.
        options.console = [](const QString&) {};
        options.deliverResetCode = [](const QString&, const QString&) {};
        server = std::make_unique<devserver::DevServer>(std::move(options));
        server->start();
    }
    // Takes the key as a parameter so a test can present a wrong one while address and CA file
    // stay right. The time-out is left at the configuration's default.
    CertProcessorConfig config(const char* key = kProcessorKey) const {
        CertProcessorConfig c;
        c.baseUrl = server->mediaBaseUrl();
        c.apiKey = QString::fromLatin1(key);
        c.caFile = server->caFile();
        return c;
    }

    TempRoot root;
    std::unique_ptr<devserver::DevServer> server;
};

TEST_F(DevProcessorTest, OpensTheCertificateAndReadsTheCaf) {
    SiiCertProcessorDatasource processor(config());
    const QByteArray pfx = makeTestPkcs12(QStringLiteral("María Pérez"), QStringLiteral("12345678-5"),
                                          QStringLiteral("clave-firma"), -3600, 730);
    const ProcessedCertificate cert =
        run(processor.processCertificate(pfx, QStringLiteral("firma.pfx"), QStringLiteral("clave-firma")));
    EXPECT_EQ(cert.holderName, QStringLiteral("María Pérez"));
    EXPECT_EQ(cert.holderRut, "12345678-5");
    // The service hands back the uploaded file itself in base64, byte for byte, and not a
    // re-encoded certificate.
    EXPECT_EQ(QByteArray::fromBase64(cert.certPfxB64.toLatin1()), pfx);
    const QDateTime from = QDateTime::fromString(cert.validFrom, Qt::ISODate);
    const QDateTime until = QDateTime::fromString(cert.validUntil, Qt::ISODate);
    // Checked first because a day count between unparsed dates would say nothing about the
    // certificate's validity.
    ASSERT_TRUE(from.isValid() && until.isValid());
    EXPECT_EQ(from.daysTo(until), 730);

    const ProcessedCaf caf = run(processor.processCaf(sampleCafXml(), QStringLiteral("caf33.xml")));
    EXPECT_EQ(caf.dteCode, 33);
    EXPECT_EQ(caf.startNum, 101);
    EXPECT_EQ(caf.endNum, 600);
    EXPECT_EQ(caf.authDate, "2026-03-05");
    EXPECT_EQ(QByteArray::fromBase64(caf.cafB64.toLatin1()), sampleCafXml());
}

TEST_F(DevProcessorTest, RefusesWrongPasswordsFilesAndKeys) {
    SiiCertProcessorDatasource processor(config());
    // One file serves the whole test: refused with "mala", accepted with "buena", so the first
    // refusal can only come from the password.
    const QByteArray pfx = makeTestPkcs12(QStringLiteral("Ana"), QString(), QStringLiteral("buena"));
    EXPECT_EQ(processFailureOf([&] {
                  run(processor.processCertificate(pfx, QStringLiteral("f.pfx"), QStringLiteral("mala")));
              }).type,
              "InvalidCertPassword");
    EXPECT_EQ(processFailureOf([&] {
                  // A file that is no PKCS#12 at all gives the same error type as a wrong
                  // password, so callers cannot tell the two apart by type.
                  run(processor.processCertificate("no es pkcs12", QStringLiteral("f.pfx"), QStringLiteral("buena")));
              }).type,
              "InvalidCertPassword");
    EXPECT_EQ(processFailureOf([&] { run(processor.processCaf("<AUTORIZACION/>", QStringLiteral("f.xml"))); }).type,
              "InvalidCaf");
    // Without a RUT in the certificate the service answers null, read as empty.
    EXPECT_EQ(run(processor.processCertificate(pfx, QStringLiteral("f.pfx"), QStringLiteral("buena"))).holderRut,
              QString());

    // File and password are the ones accepted just above, so the 401 comes from the key alone. It
    // maps to the unknown error with its status and does not send the user to check the password.
    SiiCertProcessorDatasource wrongKey(config("otra-clave"));
    const ProcessFailure refused = processFailureOf(
        [&] { run(wrongKey.processCertificate(pfx, QStringLiteral("f.pfx"), QStringLiteral("buena"))); });
    EXPECT_EQ(refused.type, "Unknown");
    EXPECT_EQ(refused.message, "Error al procesar el certificado (401).");
}

}  // namespace
}  // namespace palvenor::test
