#pragma once

#include <QByteArray>
#include <QString>

namespace palvenor {

// A certificate as the processing service read it. certPfxB64 is secret material: never logged.
struct ProcessedCertificate {
    QString certPfxB64;
    QString holderName;
    QString holderRut;
    QString validFrom;   // as the service wrote it
    QString validUntil;  // as the service wrote it
};

// A CAF file as the processing service read it.
struct ProcessedCaf {
    QString authDate;
    QString cafB64;
    int dteCode = 0;
    qint64 startNum = 0;
    qint64 endNum = 0;
};

// What the certificate dialog hands back. The password is secret: never logged.
struct CertificateUploadInput {
    QString fileName;
    QByteArray bytes;
    QString password;
};

// What the CAF dialog hands back; initialFolio 0 means the range is used from its start.
struct CafUploadInput {
    QString fileName;
    QByteArray bytes;
    qint64 initialFolio = 0;
};

}  // namespace palvenor
