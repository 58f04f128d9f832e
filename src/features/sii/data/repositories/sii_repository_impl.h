#pragma once

#include "features/sii/domain/repositories/sii_repository.h"

namespace palvenor {

class Container;

// Over the tax-document service client and the processing service client, both read from the
// container at each call (tests put fakes there).
class SiiRepositoryImpl : public SiiRepository {
public:
    explicit SiiRepositoryImpl(Container& container) : m_container(container) {}

    QCoro::Task<QList<SiiCertEntity>> listCerts() override;
    QCoro::Task<SiiCertEntity> uploadCertificate(QByteArray bytes, QString fileName, QString password) override;
    QCoro::Task<void> deactivateCertificate(QString certId) override;
    QCoro::Task<QList<SiiFolioEntity>> listFolios(QString environment) override;
    QCoro::Task<SiiFolioEntity> uploadCaf(QByteArray bytes, QString environment, QString fileName,
                                          qint64 initialFolio) override;

private:
    Container& m_container;
};

}  // namespace palvenor
