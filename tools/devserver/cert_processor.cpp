/*
 * Answers the two upload requests of the certificate service. Each handler checks the method, then
 * the key, then the uploaded parts, and only then hands the bytes to a reader: OpenSSL for a
 * PKCS#12, a streaming XML pass for a CAF. The readers return nothing for input they cannot
 * accept, which the handlers turn into a JSON error with a status. On success the answer carries
 * the uploaded file back in base64 beside the data read from it. No state is kept between
 * requests.
 */
#include "cert_processor.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace palvenor::devserver {

namespace {

MediaResponse processorJson(int status, const QJsonObject& object) {
    return {status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

MediaResponse processorError(int status, const QString& message) {
    return processorJson(status, QJsonObject{{QStringLiteral("error"), message}});
}

// Finds the first subject entry of the given kind (the search starts after index -1, so at the
// beginning) and converts it to UTF-8 whatever its ASN.1 string type. Empty when the subject has
// no such entry or it cannot be converted.
QString subjectEntry(X509* cert, int nid) {
    X509_NAME* name = X509_get_subject_name(cert);
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0) return {};
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0) return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
    // ASN1_STRING_to_UTF8 allocated this buffer; the QString already holds its own copy.
    OPENSSL_free(utf8);
    return text;
}

// An unreadable time gives an invalid QDateTime. struct tm counts years from 1900 and months from
// 0, so tm_year 125 and tm_mon 0 become January 2025.
QDateTime asn1Time(const ASN1_TIME* time) {
    struct tm parts {};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return {};
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

// Requests carry the service's key; a constant-time comparison gives nothing away about it.
bool processorKeyMatches(const MediaRequest& request, const QString& apiKey) {
    const QByteArray sent = request.headers.value("x-api-key");
    const QByteArray expected = apiKey.toUtf8();
    // The order matters: an empty configured key refuses every request, and the sizes must agree
    // before CRYPTO_memcmp, which reads the same number of bytes from both sides.
    return !expected.isEmpty() && sent.size() == expected.size() &&
           CRYPTO_memcmp(sent.constData(), expected.constData(), size_t(sent.size())) == 0;
}

}  // namespace

std::optional<DevPkcs12Info> devOpenPkcs12(const QByteArray& der, const QString& password) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(der.size()));
    if (!p12) {
        // OpenSSL queues errors per thread; a failed read must not leave its entries for a later,
        // unrelated call to find.
        ERR_clear_error();
        return std::nullopt;
    }
    const QByteArray pass = password.toUtf8();
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    const bool opened = PKCS12_parse(p12, pass.constData(), &key, &cert, &chain) == 1;
    // The key, certificate and chain are separate objects from here on, so the container can go
    // before they are read.
    PKCS12_free(p12);
    std::optional<DevPkcs12Info> info;
    // A file with a certificate but no private key counts as not opened.
    if (opened && key && cert) {
        info = DevPkcs12Info{subjectEntry(cert, NID_commonName), subjectEntry(cert, NID_serialNumber),
                             asn1Time(X509_get0_notBefore(cert)), asn1Time(X509_get0_notAfter(cert))};
    }
    EVP_PKEY_free(key);
    X509_free(cert);
    // Frees the stack and each certificate in it; the chain is parsed but not used for the result.
    sk_X509_pop_free(chain, X509_free);
    ERR_clear_error();
    return info;
}

// Keeps only elements met between the start and end of DA, so the same short names elsewhere in
// the file are ignored. Malformed XML, a missing number or an impossible range gives nothing,
// while an absent RE or FA just leaves its field empty.
std::optional<DevCafInfo> devReadCaf(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    DevCafInfo info;
    QString td, from, to;
    bool inDa = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            if (name == QLatin1String("DA")) {
                inDa = true;
            } else if (inDa && name == QLatin1String("RE")) {
                // readElementText moves the reader to the element's end tag, and raises a reader
                // error if it meets a child element; the check after the loop catches that.
                info.rut = reader.readElementText().trimmed();
            } else if (inDa && name == QLatin1String("TD")) {
                td = reader.readElementText().trimmed();
            } else if (inDa && name == QLatin1String("D")) {
                from = reader.readElementText().trimmed();
            } else if (inDa && name == QLatin1String("H")) {
                to = reader.readElementText().trimmed();
            } else if (inDa && name == QLatin1String("FA")) {
                info.authDate = reader.readElementText().trimmed();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("DA")) {
            inDa = false;
        }
    }
    // A parse error also makes atEnd true, so the loop ends normally and the error has to be asked
    // for.
    if (reader.hasError()) return std::nullopt;
    bool okCode = false, okFrom = false, okTo = false;
    info.dteCode = td.toInt(&okCode);
    info.from = from.toLongLong(&okFrom);
    info.to = to.toLongLong(&okTo);
    // A field that was never seen is an empty string, whose conversion fails. Folios 1 to 100
    // pass, and so does 5 to 5, a single folio; 0 to 10 and 10 to 9 are refused.
    if (!okCode || !okFrom || !okTo || info.dteCode <= 0 || info.from < 1 || info.from > info.to) return std::nullopt;
    return info;
}

MediaResponse processCertificateRequest(const MediaRequest& request, const QString& apiKey) {
    if (request.method != "POST") return processorError(405, QStringLiteral("usa POST"));
    if (!processorKeyMatches(request, apiKey)) return processorError(401, QStringLiteral("clave de API inválida"));
    const QByteArray type = request.headers.value("content-type");
    const auto file = MediaServer::partOf(type, request.body, "cert");
    const auto password = MediaServer::partOf(type, request.body, "cert_password");
    // The password part must be present but may be empty, since a PKCS#12 can have an empty
    // password; the file may not.
    if (!file || file->bytes.isEmpty() || !password) {
        return processorError(400, QStringLiteral("faltan el archivo o la contraseña"));
    }
    const auto info = devOpenPkcs12(file->bytes, QString::fromUtf8(password->bytes));
    if (!info) return processorError(400, QStringLiteral("el certificado o la contraseña son incorrectos"));
    QJsonObject answer{{QStringLiteral("cert_pfx_b64"), QString::fromLatin1(file->bytes.toBase64())},
                       {QStringLiteral("holder_name"), info->holderName},
                       {QStringLiteral("valid_from"), info->validFrom.toString(Qt::ISODate)},
                       {QStringLiteral("valid_until"), info->validUntil.toString(Qt::ISODate)}};
    // A certificate without a serialNumber answers an explicit null, so the field is present in
    // every successful answer.
    answer.insert(QStringLiteral("holder_rut"),
                  info->holderRut.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(info->holderRut));
    return processorJson(200, answer);
}

MediaResponse processCafRequest(const MediaRequest& request, const QString& apiKey) {
    if (request.method != "POST") return processorError(405, QStringLiteral("usa POST"));
    if (!processorKeyMatches(request, apiKey)) return processorError(401, QStringLiteral("clave de API inválida"));
    const auto file = MediaServer::partOf(request.headers.value("content-type"), request.body, "caf");
    if (!file || file->bytes.isEmpty()) return processorError(400, QStringLiteral("falta el archivo"));
    const auto caf = devReadCaf(file->bytes);
    if (!caf) return processorError(422, QStringLiteral("el archivo no es un CAF"));
    // The folios go out as doubles, which hold whole numbers exactly up to 2^53.
    return processorJson(200, QJsonObject{{QStringLiteral("caf_b64"), QString::fromLatin1(file->bytes.toBase64())},
                                          {QStringLiteral("dte_code"), caf->dteCode},
                                          {QStringLiteral("start_num"), double(caf->from)},
                                          {QStringLiteral("end_num"), double(caf->to)},
                                          {QStringLiteral("auth_date"), caf->authDate}});
}

}  // namespace palvenor::devserver
