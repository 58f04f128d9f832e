#pragma once

// The certificate-processing service of the development server: it opens a PKCS#12 with its
// password and reads a CAF file, as the organisation's backend does, and answers JSON.

#include "media_server.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace palvenor::devserver {

// What a PKCS#12 opened with its password tells: the holder (subject CN), the holder's RUT (the
// subject's serialNumber, when it has one) and the validity. None when it does not open.
struct DevPkcs12Info {
    QString holderName;
    QString holderRut;
    QDateTime validFrom;   // UTC
    QDateTime validUntil;  // UTC
};
std::optional<DevPkcs12Info> devOpenPkcs12(const QByteArray& der, const QString& password);

// The authorisation data of a CAF file: issuer RUT, document code, folio range and date.
struct DevCafInfo {
    QString rut;
    int dteCode = 0;
    qint64 from = 0;
    qint64 to = 0;
    QString authDate;  // as the file writes it (yyyy-MM-dd)
};
// None when the bytes are not a CAF with a document code and a range from <= to.
std::optional<DevCafInfo> devReadCaf(const QByteArray& xml);

// POST "/utils/procesar-cert" (fields "cert_password", file "cert") and "/utils/procesar-caf"
// (file "caf"), each with the service's API key in "x-api-key" (401 otherwise). A certificate that
// does not open with its password and a file that is not a CAF answer 400 and 422.
MediaResponse processCertificateRequest(const MediaRequest& request, const QString& apiKey);
MediaResponse processCafRequest(const MediaRequest& request, const QString& apiKey);

}  // namespace palvenor::devserver
