#pragma once

#include "core/providers/container.h"
#include "features/sii/domain/cert_process_exceptions.h"
#include "features/sii/domain/entities/processed_files.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace palvenor {

// Where the certificate-processing service is: the environment (PALVENOR_CERT_PROCESSOR_BASE_URL,
// PALVENOR_CERT_PROCESSOR_TIMEOUT_S) over the per-user server.ini (group [server]:
// cert_processor_base_url, cert_processor_timeout_s). The API key and the development CA file are
// the server settings' (api::AppConfig). The key is a secret and is never logged.
struct CertProcessorConfig {
    static constexpr std::chrono::seconds kDefaultTimeout{60};

    QString baseUrl;  // "https://host[:port]", no trailing "/"
    QString apiKey;
    // The development CA (PEM), honoured only when the base address's host is this machine.
    QString caFile;
    // A request that has not finished by then fails as unreachable, so no dialog stays busy for ever.
    std::chrono::milliseconds timeout = kDefaultTimeout;

    static CertProcessorConfig load(const QProcessEnvironment& env, const QString& iniPath, QString apiKey,
                                    QString caFile);
    bool trustsCaFile() const;
};

extern Provider<CertProcessorConfig> certProcessorConfigProvider;

// The client of the certificate-processing service: one multipart POST per file, with the API key
// in "x-api-key" and nothing else of the session. Certificate files and passwords are never logged.
class SiiCertProcessorDatasource {
public:
    static constexpr const char* kCertPath = "/utils/procesar-cert";
    static constexpr const char* kCafPath = "/utils/procesar-caf";

    explicit SiiCertProcessorDatasource(CertProcessorConfig config);
    virtual ~SiiCertProcessorDatasource();

    // "cert_password" (as typed) and the file part "cert".
    virtual QCoro::Task<ProcessedCertificate> processCertificate(QByteArray bytes, QString fileName,
                                                                 QString password);
    // The file part "caf".
    virtual QCoro::Task<ProcessedCaf> processCaf(QByteArray bytes, QString fileName);

    // The file name as it goes between the quotes of the part's filename: '"', CR and LF
    // percent-encoded as browsers send them, so a name can neither end the parameter nor the header.
    static QByteArray quotedFileName(const QString& fileName);
    // An answer turned into the result or the exception the tables of the service give.
    static ProcessedCertificate certificateFromAnswer(int status, const QByteArray& body);
    static ProcessedCaf cafFromAnswer(int status, const QByteArray& body);

    const CertProcessorConfig& config() const { return m_config; }

private:
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    struct Part {
        QByteArray name;
        QByteArray value;
        bool isFile = false;
        QString fileName;
    };
    QCoro::Task<Answer> post(QString path, QList<Part> parts);

    CertProcessorConfig m_config;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

extern Provider<SiiCertProcessorDatasource> siiCertProcessorDatasourceProvider;

}  // namespace palvenor
