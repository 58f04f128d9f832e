/*
 * Registers the SII repository and its use cases in the container, and implements the repository
 * over two clients. Listing and deactivating go straight to the service client. The two uploads
 * take three steps in order: a local check of the raw bytes, processing by the processing client,
 * and creation of the record by the service client from the processed result. A failure in one
 * step keeps the later ones from running.
 */
#include "features/sii/data/repositories/sii_repository_impl.h"

#include "core/security/tax_material_checks.h"
#include "features/sii/data/datasources/sii_cert_processor_datasource.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "features/sii/domain/cert_process_exceptions.h"
#include "features/sii/domain/usecases/sii_admin_use_cases.h"

#include <QDateTime>

namespace palvenor {

Provider<SiiRepository> siiRepositoryProvider("siiRepositoryProvider", [](Container& c) {
    // The repository keeps a reference to the container, so the container must outlive it.
    return std::make_shared<SiiRepositoryImpl>(c);
});
Provider<ListSiiCerts> listSiiCertsProvider("listSiiCertsProvider", [](Container& c) {
    return std::make_shared<ListSiiCerts>(c.readShared(siiRepositoryProvider));
});
Provider<UploadSiiCert> uploadSiiCertProvider("uploadSiiCertProvider", [](Container& c) {
    return std::make_shared<UploadSiiCert>(c.readShared(siiRepositoryProvider));
});
Provider<DeactivateSiiCert> deactivateSiiCertProvider("deactivateSiiCertProvider", [](Container& c) {
    return std::make_shared<DeactivateSiiCert>(c.readShared(siiRepositoryProvider));
});
Provider<ListSiiFolios> listSiiFoliosProvider("listSiiFoliosProvider", [](Container& c) {
    return std::make_shared<ListSiiFolios>(c.readShared(siiRepositoryProvider));
});
Provider<UploadSiiCaf> uploadSiiCafProvider("uploadSiiCafProvider", [](Container& c) {
    return std::make_shared<UploadSiiCaf>(c.readShared(siiRepositoryProvider));
});

QCoro::Task<QList<SiiCertEntity>> SiiRepositoryImpl::listCerts() {
    // Not a coroutine: the client's task is handed to the caller, who awaits it directly.
    return m_container.read(siiGrpcDatasourceProvider).listCerts();
}

// The arguments are taken by value because they must live in the coroutine frame across the awaits
// below.
QCoro::Task<SiiCertEntity> SiiRepositoryImpl::uploadCertificate(QByteArray bytes, QString fileName, QString password) {
    // Checked here with the signer's own rules: a file the terminals could not sign with is
    // refused now, with its reason, instead of at the first sale.
    const QString problem = signingCertificateProblem(bytes, password.toUtf8(), QDateTime::currentDateTimeUtc());
    if (!problem.isEmpty()) throw InvalidCertPasswordException(problem);
    // The bytes and the name are moved out, so the check above has to come first; the password is
    // copied because createCert needs it again.
    auto processing = m_container.read(siiCertProcessorDatasourceProvider)
                          .processCertificate(std::move(bytes), std::move(fileName), password);
    const ProcessedCertificate cert = co_await processing;
    // What is stored is the processed certificate with the holder and validity read from it, not
    // the uploaded file; the password goes along as it was typed.
    auto creating = m_container.read(siiGrpcDatasourceProvider)
                        .createCert(cert.certPfxB64, password, cert.holderName, cert.holderRut, cert.validFrom,
                                    cert.validUntil);
    co_return co_await creating;
}

QCoro::Task<void> SiiRepositoryImpl::deactivateCertificate(QString certId) {
    return m_container.read(siiGrpcDatasourceProvider).deactivateCert(std::move(certId));
}

QCoro::Task<QList<SiiFolioEntity>> SiiRepositoryImpl::listFolios(QString environment) {
    return m_container.read(siiGrpcDatasourceProvider).listFolios(std::move(environment));
}

QCoro::Task<SiiFolioEntity> SiiRepositoryImpl::uploadCaf(QByteArray bytes, QString environment, QString fileName,
                                                         qint64 initialFolio) {
    // Runs before the bytes are moved into processCaf, and a refusal here contacts no service.
    const QString problem = cafShapeProblem(bytes);
    if (!problem.isEmpty()) throw InvalidCafException(problem);
    auto processing =
        m_container.read(siiCertProcessorDatasourceProvider).processCaf(std::move(bytes), std::move(fileName));
    const ProcessedCaf caf = co_await processing;
    // The document code and the folio range come from the processed CAF, while the initial folio
    // and the environment are passed on as the caller gave them.
    auto creating = m_container.read(siiGrpcDatasourceProvider)
                        .createFolio(caf.authDate, caf.cafB64, caf.dteCode, caf.startNum, caf.endNum, initialFolio,
                                     environment);
    co_return co_await creating;
}

}  // namespace palvenor
