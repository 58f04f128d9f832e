/*
 * Sends certificate and CAF files to an external processing service over https and turns its JSON
 * answers into typed results. Settings are loaded once into a config, which the datasource keeps
 * along with its own network manager. Both public operations build a list of form parts, pass it
 * to the same posting coroutine and give the status and body to a static parser. Failures to reach
 * the service are raised while posting; refusals and malformed answers are raised by the parsers,
 * which need no network.
 */
#include "features/sii/data/datasources/sii_cert_processor_datasource.h"

#include "core/diagnostics/app_logger.h"
#include "core/grpc/app_config.h"
#include "core/security/tax_material_checks.h"
#include "core/services/media_config.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <cmath>
#include <limits>
#include <optional>

namespace palvenor {

Provider<CertProcessorConfig> certProcessorConfigProvider("certProcessorConfigProvider", [](Container& c) {
    const api::AppConfig& app = c.read(api::appConfigProvider);
    return std::make_shared<CertProcessorConfig>(CertProcessorConfig::load(
        QProcessEnvironment::systemEnvironment(), api::AppConfig::defaultFilePath(), app.apiKey, app.caFile));
});

Provider<SiiCertProcessorDatasource> siiCertProcessorDatasourceProvider(
    "siiCertProcessorDatasourceProvider",
    [](Container& c) { return std::make_shared<SiiCertProcessorDatasource>(c.read(certProcessorConfigProvider)); });

CertProcessorConfig CertProcessorConfig::load(const QProcessEnvironment& env, const QString& iniPath, QString apiKey,
                                              QString caFile) {
    // The server settings refuse an ini file others may read before this runs (it holds the key).
    QSettings file(iniPath, QSettings::IniFormat);
    // The keys read below are relative to this group.
    file.beginGroup(QStringLiteral("server"));
    // A blank environment variable counts as unset, but any other text wins over the file, even if
    // it later proves unusable.
    auto pick = [&](const char* envName, const char* key) {
        const QString fromEnv = env.value(QString::fromLatin1(envName)).trimmed();
        if (!fromEnv.isEmpty()) return fromEnv;
        return file.value(QString::fromLatin1(key)).toString().trimmed();
    };
    CertProcessorConfig config;
    // Trailing slashes are dropped because the request address is made by plain concatenation and
    // the service paths start with their own slash. A base ending in "//" loses both.
    config.baseUrl = pick("PALVENOR_CERT_PROCESSOR_BASE_URL", "cert_processor_base_url");
    while (config.baseUrl.endsWith(QLatin1Char('/'))) config.baseUrl.chop(1);
    config.apiKey = std::move(apiKey);
    config.caFile = std::move(caFile);
    bool ok = false;
    const int seconds = pick("PALVENOR_CERT_PROCESSOR_TIMEOUT_S", "cert_processor_timeout_s").toInt(&ok);
    // "30" becomes 30000 ms, while "0", "-5" or "abc" leaves the default of 60 seconds. An
    // unusable environment value also ends at the default, not at the file's value.
    if (ok && seconds > 0) config.timeout = std::chrono::seconds(seconds);
    return config;
}

// Only the host is tested, so the port and path of the base address make no difference.
bool CertProcessorConfig::trustsCaFile() const {
    return !caFile.isEmpty() && isLoopbackHostName(QUrl(baseUrl).host());
}

namespace {

// Every failure to reach the service shares this text, whether the address is unusable or the
// network failed; the log tells the two apart.
const QString& certUnavailableText() {
    static const QString text = QStringLiteral("No se pudo conectar con el servicio de certificados.");
    return text;
}

// A text key that may be missing or null (empty text then); another type makes the answer invalid.
std::optional<QString> optionalProcessorText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    // Two kinds of empty are kept apart: empty text means the key was absent or null, while no
    // value at all means the answer must be rejected.
    if (value.isUndefined() || value.isNull()) return QString();
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// A required number, truncated toward zero; none when missing, not a number or out of range.
std::optional<qint64> requiredProcessorNumber(const QJsonObject& object, const char* key, qint64 min, qint64 max) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble()) return std::nullopt;
    const double truncated = std::trunc(value.toDouble());
    // The limits are compared while the number is still a double, because converting one outside
    // the range of qint64 is undefined. With int limits, 33.9 passes as 33 and 3000000000 is
    // refused.
    if (!std::isfinite(truncated) || truncated < double(min) || truncated > double(max)) return std::nullopt;
    return qint64(truncated);
}

std::optional<QJsonObject> processorObjectOf(const QByteArray& body) {
    QJsonParseError error{};
    // Decoding and encoding again replaces malformed UTF-8 with the replacement character, so a
    // stray byte inside a string does not make the whole answer unparsable. A valid array is still
    // refused, since the callers look up keys.
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

}  // namespace

SiiCertProcessorDatasource::SiiCertProcessorDatasource(CertProcessorConfig config)
    : m_config(std::move(config)), m_network(std::make_unique<QNetworkAccessManager>()) {
    // Only the warning is given here; the CA file is actually left out in post, which asks the
    // same question for each request. Without a base address there is no warning, as post refuses
    // that case itself.
    if (!m_config.caFile.isEmpty() && !m_config.baseUrl.isEmpty() && !m_config.trustsCaFile()) {
        AppLogger::warn(QStringLiteral("config"), QStringLiteral("certificados: el archivo de CA solo se usa con un "
                                                                 "servicio en este equipo; se ignora"));
    }
}

// Defined here because the header only forward-declares QNetworkAccessManager, and unique_ptr
// needs the complete type to delete it.
SiiCertProcessorDatasource::~SiiCertProcessorDatasource() = default;

QByteArray SiiCertProcessorDatasource::quotedFileName(const QString& fileName) {
    QByteArray out;
    // Working byte by byte is fine for accented names, since no byte of a multi-byte UTF-8
    // character equals a quote, CR or LF. A name a"b.pfx becomes a%22b.pfx; an existing percent
    // sign passes unchanged.
    for (const char ch : fileName.toUtf8()) {
        switch (ch) {
        case '"': out.append("%22"); break;
        case '\r': out.append("%0D"); break;
        case '\n': out.append("%0A"); break;
        default: out.append(ch);
        }
    }
    return out;
}

// The status is judged before the body, so an error page that is not JSON still gives the right
// exception. A 503 ends as an unknown failure naming 503, and so would a 201.
ProcessedCertificate SiiCertProcessorDatasource::certificateFromAnswer(int status, const QByteArray& body) {
    if (status == 400 || status == 422) {
        throw InvalidCertPasswordException(QStringLiteral("El certificado o la contraseña son incorrectos."));
    }
    if (status != 200) {
        throw UnknownCertProcessException(QStringLiteral("Error al procesar el certificado (%1).").arg(status));
    }
    const QString invalid = QStringLiteral("La respuesta del servicio de certificados no es válida.");
    const auto object = processorObjectOf(body);
    if (!object) throw UnknownCertProcessException(invalid);
    // Unlike the four texts below, this one is required: a missing or null value is not a string
    // and is refused. It is passed on still in base64.
    const QJsonValue pfx = object->value(QLatin1String("cert_pfx_b64"));
    const auto holderName = optionalProcessorText(*object, "holder_name");
    const auto holderRut = optionalProcessorText(*object, "holder_rut");
    const auto validFrom = optionalProcessorText(*object, "valid_from");
    const auto validUntil = optionalProcessorText(*object, "valid_until");
    if (!pfx.isString() || !holderName || !holderRut || !validFrom || !validUntil) {
        throw UnknownCertProcessException(invalid);
    }
    return ProcessedCertificate{pfx.toString(), *holderName, *holderRut, *validFrom, *validUntil};
}

// Follows the same order as the certificate parser: refusal, unexpected status, then the shape of
// the body.
ProcessedCaf SiiCertProcessorDatasource::cafFromAnswer(int status, const QByteArray& body) {
    if (status == 400 || status == 422) throw InvalidCafException(QStringLiteral("El archivo CAF no es válido."));
    if (status != 200) throw UnknownCertProcessException(QStringLiteral("Error al procesar el CAF (%1).").arg(status));
    const QString invalid = QStringLiteral("La respuesta del servicio de CAF no es válida.");
    const auto object = processorObjectOf(body);
    if (!object) throw UnknownCertProcessException(invalid);
    // These bounds make the later narrowing of the document code to int lossless.
    constexpr qint64 kIntMax = std::numeric_limits<int>::max();
    constexpr qint64 kIntMin = std::numeric_limits<int>::min();
    const QJsonValue caf = object->value(QLatin1String("caf_b64"));
    const auto authDate = optionalProcessorText(*object, "auth_date");
    const auto code = requiredProcessorNumber(*object, "dte_code", kIntMin, kIntMax);
    const auto start = requiredProcessorNumber(*object, "start_num", kIntMin, kIntMax);
    const auto end = requiredProcessorNumber(*object, "end_num", kIntMin, kIntMax);
    // All fields must be present before the range check dereferences them.
    if (!caf.isString() || !authDate || !code || !start || !end) throw UnknownCertProcessException(invalid);
    // A range no CAF can have would lease folios that do not exist.
    if (!cafRangeProblem(int(*code), *start, *end).isEmpty()) throw UnknownCertProcessException(invalid);
    return ProcessedCaf{*authDate, caf.toString(), int(*code), *start, *end};
}

// Path and parts are held by value because the coroutine outlives the caller's expressions.
// Exceptions, even those raised before anything is sent, reach the caller when it awaits the task.
QCoro::Task<SiiCertProcessorDatasource::Answer> SiiCertProcessorDatasource::post(QString path, QList<Part> parts) {
    // A plain http address is refused even for this machine; being local only affects which CA is
    // used.
    const QUrl base(m_config.baseUrl);
    // The password and the certificate travel in this request: never in the clear.
    if (m_config.baseUrl.isEmpty() || !base.isValid() || base.scheme() != QLatin1String("https") ||
        base.host().isEmpty()) {
        AppLogger::warn(QStringLiteral("config"),
                        QStringLiteral("certificados: falta la dirección https del servicio de certificados"));
        throw CertProcessUnavailableException(certUnavailableText());
    }
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const Part& p : parts) {
        QHttpPart part;
        // Part names go in unescaped because the callers below pass fixed ones; only the file name
        // comes from outside and needs quoting.
        QByteArray disposition = "form-data; name=\"" + p.name + '"';
        if (p.isFile) {
            disposition += "; filename=\"" + quotedFileName(p.fileName) + '"';
            part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        }
        part.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
        part.setBody(p.value);
        multipart->append(part);
    }
    QNetworkRequest request(QUrl(m_config.baseUrl + path));
    request.setRawHeader("x-api-key", m_config.apiKey.toUtf8());
    // Qt takes milliseconds, so the default is passed as 60000, and it aborts the transfer when no
    // bytes move for that long.
    request.setTransferTimeout(static_cast<int>(m_config.timeout.count()));
    if (m_config.trustsCaFile()) {
        // The development service's own root instead of the system's, as the server channel does.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(m_config.caFile, QSsl::Pem));
        request.setSslConfiguration(tls);
    }
    QPointer<QNetworkReply> reply = m_network->post(request, multipart);
    // Qt does not take ownership of the multipart, yet reads from it while sending. As a child of
    // the reply it lasts long enough and is freed with it.
    multipart->setParent(reply.data());
    co_await reply.data();
    // The reply belongs to the network manager and may be destroyed during the wait; the guarded
    // pointer then reads null.
    if (!reply) throw CertProcessUnavailableException(certUnavailableText());
    // Deletion waits for the event loop, so the reply can still be read below, where nothing
    // suspends again.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer came at all, as with a refused connection or a failed TLS
    // handshake. Any real status, even 500, goes on to the parsers.
    if (!status.isValid()) {
        AppLogger::warn(QStringLiteral("sii"),
                        QStringLiteral("certificados: sin respuesta del servicio (%1)").arg(reply->errorString()));
        throw CertProcessUnavailableException(certUnavailableText());
    }
    co_return Answer{status.toInt(), reply->readAll()};
}

QCoro::Task<ProcessedCertificate> SiiCertProcessorDatasource::processCertificate(QByteArray bytes, QString fileName,
                                                                                 QString password) {
    QList<Part> parts;
    // The password is a plain form field, so it carries neither a file name nor a content type.
    parts.append(Part{"cert_password", password.toUtf8(), false, {}});
    parts.append(Part{"cert", std::move(bytes), true, std::move(fileName)});
    auto sending = post(QString::fromLatin1(kCertPath), std::move(parts));
    const Answer answer = co_await sending;
    co_return certificateFromAnswer(answer.status, answer.body);
}

// The same path as for a certificate, without a password, ending in the CAF parser.
QCoro::Task<ProcessedCaf> SiiCertProcessorDatasource::processCaf(QByteArray bytes, QString fileName) {
    QList<Part> parts;
    parts.append(Part{"caf", std::move(bytes), true, std::move(fileName)});
    auto sending = post(QString::fromLatin1(kCafPath), std::move(parts));
    const Answer answer = co_await sending;
    co_return cafFromAnswer(answer.status, answer.body);
}

}  // namespace palvenor
