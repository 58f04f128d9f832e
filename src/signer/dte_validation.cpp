#include "dte_validation.h"

#include "core/security/tax_material_checks.h"
#include "core/utils/rut.h"
#include "signer_internal.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <cstring>

namespace siidte {

namespace {

struct FieldLength {
    const char* tag;
    int length;
};

// The text elements the signer writes, with the format's lengths (factura and boleta layouts).
// Every cut at a word goes through this table; the stamp's copies RSR and IT1 are plain cuts.
constexpr FieldLength kFieldLengths[] = {
    {"RznSoc", 100},       {"RznSocEmisor", 100}, {"GiroEmis", 80},     {"GiroEmisor", 80},
    {"Telefono", 20},      {"CorreoEmisor", 80},  {"DirOrigen", 70},    {"CmnaOrigen", 20},
    {"CiudadOrigen", 20},  {"RznSocRecep", 100},  {"GiroRecep", 40},    {"DirRecep", 70},
    {"CmnaRecep", 20},     {"CiudadRecep", 20},   {"NmbItem", 80},      {"VlrCodigo", 35},
    {"UnmdItem", 4},       {"TpoDocRef", 3},      {"RazonRef", 90},
};

struct CertificateMemo {
    QByteArray digest;
    palvenor::SigningCertificateCheck check;
} g_lastCertificate;

}  // namespace

int dteFieldLength(QLatin1StringView tag) {
    for (const FieldLength& f : kFieldLengths) {
        if (tag == QLatin1StringView(f.tag)) return f.length;
    }
    return 0;
}

QString cutAtWord(const QString& latin1Text, int length) {
    QString text = latin1Text;
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    if (length <= 0 || text.size() <= length) return text;
    // A blank right after the cut ends a word too.
    const qsizetype blank = text.lastIndexOf(QLatin1Char(' '), length);
    QString cut = blank > 0 ? text.left(blank) : text.left(length);
    while (cut.endsWith(QLatin1Char(' '))) cut.chop(1);
    return cut;
}

QString checkedRut(const QString& rut, const QString& whose) {
    const QString normal = palvenor::normalizeRut(rut);
    if (!palvenor::isValidRut(normal)) {
        throw SignerError(QStringLiteral("el RUT %1 \"%2\" no es válido (revisa su dígito verificador)")
                              .arg(whose, toLatin1Safe(rut.trimmed())));
    }
    return normal;
}

void checkSigningCertificate(const QByteArray& pfx, const QByteArray& password) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(pfx);
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(password);
    const QByteArray digest = hash.result();
    if (g_lastCertificate.digest != digest) {
        g_lastCertificate.check = palvenor::checkSigningCertificate(pfx, password);
        g_lastCertificate.digest = digest;
    }
    const palvenor::SigningCertificateCheck& check = g_lastCertificate.check;
    if (!check.ok()) throw SignerError(check.problem);
    const QString dates =
        palvenor::certificateValidityProblem(check.validFrom, check.validUntil, QDateTime::currentDateTimeUtc());
    if (!dates.isEmpty()) throw SignerError(dates);
}

void checkCafShape(const QByteArray& cafXml) {
    const QString problem = palvenor::cafShapeProblem(cafXml);
    if (!problem.isEmpty()) throw SignerError(problem);
}

}  // namespace siidte
