/*
 * Turns the problem texts found by the program's own certificate and CAF checks into SignerError,
 * remembering the last certificate's result in a global shared by all calls.
 */
#include "dte_validation.h"

#include "core/security/tax_material_checks.h"
#include "signer_internal.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace siidte {

namespace {

struct CertificateMemo {
    QByteArray digest;
    palvenor::SigningCertificateCheck check;
} g_lastCertificate;

}  // namespace

void checkSigningCertificate(const QByteArray& pfx, const QByteArray& password) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(pfx);
    // The zero byte marks where the file ends and the password begins, so moving bytes from one to
    // the other changes the digest.
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(password);
    const QByteArray digest = hash.result();
    if (g_lastCertificate.digest != digest) {
        g_lastCertificate.check = palvenor::checkSigningCertificate(pfx, password);
        g_lastCertificate.digest = digest;
    }
    const palvenor::SigningCertificateCheck& check = g_lastCertificate.check;
    if (!check.ok()) throw SignerError(check.problem);
    // The dates are compared with the clock on each call, so a remembered certificate is still
    // refused once it expires.
    const QString dates =
        palvenor::certificateValidityProblem(check.validFrom, check.validUntil, QDateTime::currentDateTimeUtc());
    if (!dates.isEmpty()) throw SignerError(dates);
}

void checkCafShape(const QByteArray& cafXml) {
    const QString problem = palvenor::cafShapeProblem(cafXml);
    if (!problem.isEmpty()) throw SignerError(problem);
}

}  // namespace siidte
