/*
 * Decides whether a signing certificate and a CAF file can be used, answering with a Spanish text
 * for the user that is empty when nothing is wrong. The certificate path opens the PKCS#12 first,
 * which yields either a problem or the validity dates, and only then compares those dates with the
 * moment the caller gives. The CAF path walks the XML once to collect its fields and judges them
 * afterwards, through a range rule that also serves callers who already hold the numbers. Apart
 * from OpenSSL providers loaded once per process, nothing is kept between calls.
 */
#include "core/security/tax_material_checks.h"

#include <QXmlStreamReader>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <ctime>
#include <mutex>

namespace palvenor {

namespace {

QDateTime certificateTime(const ASN1_TIME* time) {
    struct tm parts {};
    // The null test comes first because ASN1_TIME_to_tm takes a null time to mean the current
    // time. A failure gives an invalid QDateTime, which checkSigningCertificate detects with
    // isValid().
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return {};
    // struct tm counts years from 1900 and months from 0, while QDate wants calendar values:
    // tm_year 125 and tm_mon 0 become January 2025.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

QString certificateDateText(const QDateTime& utc) {
    return utc.toLocalTime().toString(QStringLiteral("dd-MM-yyyy HH:mm"));
}

void loadPkcs12Providers() {
    static std::once_flag once;
    // Older certificates are sealed with ciphers of the legacy provider; loading it explicitly
    // stops the default one from loading by itself, so both are named.
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
    });
}

}  // namespace

SigningCertificateCheck checkSigningCertificate(const QByteArray& pfx, const QByteArray& password) {
    loadPkcs12Providers();
    SigningCertificateCheck check;
    const auto* p = reinterpret_cast<const unsigned char*>(pfx.constData());
    // d2i_PKCS12 moves the pointer it is given past what it read, so it works on the local p.
    PKCS12* p12 = pfx.isEmpty() ? nullptr : d2i_PKCS12(nullptr, &p, long(pfx.size()));
    if (!p12) {
        // OpenSSL keeps its errors in a per-thread queue; entries left here could be taken for the
        // failure of a later, unrelated call.
        ERR_clear_error();
        check.problem = QStringLiteral("El archivo no es un certificado PKCS#12 válido.");
        return check;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* others = nullptr;
    const QByteArray pass = password;  // a NUL-terminated copy
    // A successful parse can still leave key or cert null, so the branches below test each one
    // before using it.
    const bool opened = PKCS12_parse(p12, pass.constData(), &key, &cert, &others) == 1;
    // The order matters: X509_check_private_key needs both objects, so the missing ones are sorted
    // out before it. sk_X509_num gives -1 for a null stack, so a file with no certificates at all
    // falls through to the later "no certificate" text.
    if (!opened) {
        check.problem = QStringLiteral("El certificado o la contraseña son incorrectos.");
    } else if (!key) {
        check.problem = QStringLiteral("El archivo del certificado no trae la clave privada.");
    } else if (!cert && sk_X509_num(others) > 0) {
        // The reader pairs the key with its certificate; one left unpaired belongs to another key.
        check.problem = QStringLiteral("El certificado del archivo no corresponde a su clave privada.");
    } else if (!cert) {
        check.problem = QStringLiteral("El archivo no trae el certificado de la firma.");
    } else if (X509_check_private_key(cert, key) != 1) {
        check.problem = QStringLiteral("El certificado del archivo no corresponde a su clave privada.");
    } else if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        check.problem = QStringLiteral("La clave del certificado debe ser RSA.");
    } else {
        // The get0 calls return pointers into cert, so the dates are converted before cert is
        // freed below.
        check.validFrom = certificateTime(X509_get0_notBefore(cert));
        check.validUntil = certificateTime(X509_get0_notAfter(cert));
        if (!check.validFrom.isValid() || !check.validUntil.isValid()) {
            check.problem = QStringLiteral("El certificado no indica su vigencia.");
        }
    }
    // Every outcome of the parse ends here, which is why the branches above set a problem instead
    // of returning. The free functions accept null, so a partly filled result needs no tests.
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(others, X509_free);
    PKCS12_free(p12);
    ERR_clear_error();
    return check;
}

// Both ends count as valid: a `now` equal to validFrom or validUntil gives no problem. QDateTime
// compares instants, so `now` may be in local time while the limits are in UTC.
QString certificateValidityProblem(const QDateTime& validFrom, const QDateTime& validUntil, const QDateTime& now) {
    if (now < validFrom) {
        return QStringLiteral("El certificado aún no es válido: rige desde el %1 hasta el %2.")
            .arg(certificateDateText(validFrom), certificateDateText(validUntil));
    }
    if (now > validUntil) {
        return QStringLiteral("El certificado venció: era válido hasta el %1.").arg(certificateDateText(validUntil));
    }
    return {};
}

QString signingCertificateProblem(const QByteArray& pfx, const QByteArray& password, const QDateTime& now) {
    const SigningCertificateCheck check = checkSigningCertificate(pfx, password);
    // The dates are only filled in once the earlier checks pass, so they must not be compared when
    // there is a problem.
    if (!check.ok()) return check.problem;
    return certificateValidityProblem(check.validFrom, check.validUntil, now);
}

QString cafRangeProblem(int dteCode, qint64 start, qint64 end) {
    // The code is judged before the range; cafShapeProblem relies on this when it passes 0 for a
    // code it could not read.
    if (dteCode <= 0) return QStringLiteral("El archivo CAF no indica un tipo de documento válido.");
    // A range of one folio is valid: 5 to 5 passes, while 0 to 10 and 11 to 10 are refused.
    if (start < 1 || start > end) {
        return QStringLiteral("El archivo CAF tiene un rango de folios inválido (desde %1 hasta %2).").arg(start).arg(end);
    }
    return {};
}

QString cafShapeProblem(const QByteArray& cafXml) {
    QXmlStreamReader reader(cafXml);
    // inCaf and inDa follow the reader's position, while sawDa and sealed stay set after their
    // elements close, for the checks after the loop.
    bool inCaf = false, inDa = false, sawDa = false, sealed = false;
    QString td, from, to;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            if (name == QLatin1String("CAF")) {
                inCaf = true;
            } else if (inCaf && name == QLatin1String("DA")) {
                inDa = sawDa = true;
            } else if (inDa && name == QLatin1String("TD")) {
                // readElementText consumes the element's end tag too, and raises a reader error if
                // it meets a child element; hasError() reports that after the loop.
                td = reader.readElementText().trimmed();
            } else if (inDa && name == QLatin1String("D")) {
                // D and H are accepted at any depth inside DA, so an element wrapped around them
                // makes no difference.
                from = reader.readElementText().trimmed();
            } else if (inDa && name == QLatin1String("H")) {
                to = reader.readElementText().trimmed();
            } else if (inCaf && !inDa && name == QLatin1String("FRMA")) {
                // Only an FRMA inside CAF but outside DA counts, and one holding just whitespace
                // leaves the file unsealed. Its presence is tested here, not its signature.
                sealed = !reader.readElementText().trimmed().isEmpty();
            }
        } else if (reader.isEndElement()) {
            if (reader.name() == QLatin1String("DA")) inDa = false;
            if (reader.name() == QLatin1String("CAF")) inCaf = false;
        }
    }
    // This comes first because a document that breaks off midway leaves the fields partly
    // collected.
    if (reader.hasError()) return QStringLiteral("El archivo CAF no es un XML válido.");
    if (!sawDa) return QStringLiteral("El archivo CAF no trae su autorización (DA).");
    bool okCode = false, okFrom = false, okTo = false;
    const int code = td.toInt(&okCode);
    const qint64 start = from.toLongLong(&okFrom);
    const qint64 end = to.toLongLong(&okTo);
    // A missing or non-numeric TD becomes code 0, which is refused before the range is looked at,
    // so start and end may be the zeros of failed conversions here.
    if (!okCode) return cafRangeProblem(0, start, end);
    if (!okFrom || !okTo) return QStringLiteral("El archivo CAF no trae su rango de folios.");
    if (const QString problem = cafRangeProblem(code, start, end); !problem.isEmpty()) return problem;
    if (!sealed) return QStringLiteral("El archivo CAF no trae la firma del SII (FRMA).");
    return {};
}

}  // namespace palvenor
