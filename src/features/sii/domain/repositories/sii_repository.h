#pragma once

#include "features/sii/domain/entities/sii_records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

// The organisation's signing certificates and CAF ranges on the server. Failures arrive as
// CertProcessException (the file was not accepted) or SiiException (the server call failed).
class SiiRepository {
public:
    virtual ~SiiRepository() = default;

    virtual QCoro::Task<QList<SiiCertEntity>> listCerts() = 0;
    // The file goes through the processing service first; the server is not called when that fails.
    virtual QCoro::Task<SiiCertEntity> uploadCertificate(QByteArray bytes, QString fileName, QString password) = 0;
    virtual QCoro::Task<void> deactivateCertificate(QString certId) = 0;

    virtual QCoro::Task<QList<SiiFolioEntity>> listFolios(QString environment) = 0;
    virtual QCoro::Task<SiiFolioEntity> uploadCaf(QByteArray bytes, QString environment, QString fileName,
                                                  qint64 initialFolio) = 0;
};

}  // namespace palvenor
