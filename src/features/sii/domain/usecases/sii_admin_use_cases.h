/*
 * Wraps each certificate and CAF operation of the repository in a small callable class and
 * declares a provider for each of them and for the repository itself. A class holds a shared
 * repository and its call() returns the repository's own task, so results and exceptions reach the
 * awaiting caller unchanged.
 */
#pragma once

#include "core/providers/container.h"
#include "features/sii/domain/repositories/sii_repository.h"

#include <memory>

namespace palvenor {

// One operation each over the repository.
class ListSiiCerts {
public:
    // repo must not be null: call() dereferences it without a check.
    explicit ListSiiCerts(std::shared_ptr<SiiRepository> repo) : m_repo(std::move(repo)) {}
    QCoro::Task<QList<SiiCertEntity>> call() { return m_repo->listCerts(); }

private:
    std::shared_ptr<SiiRepository> m_repo;
};

class UploadSiiCert {
public:
    explicit UploadSiiCert(std::shared_ptr<SiiRepository> repo) : m_repo(std::move(repo)) {}
    // The arguments are moved on to the repository, so this object keeps neither the file nor the
    // password after the call.
    QCoro::Task<SiiCertEntity> call(QByteArray bytes, QString fileName, QString password) {
        return m_repo->uploadCertificate(std::move(bytes), std::move(fileName), std::move(password));
    }

private:
    std::shared_ptr<SiiRepository> m_repo;
};

class DeactivateSiiCert {
public:
    explicit DeactivateSiiCert(std::shared_ptr<SiiRepository> repo) : m_repo(std::move(repo)) {}
    QCoro::Task<void> call(QString certId) { return m_repo->deactivateCertificate(std::move(certId)); }

private:
    std::shared_ptr<SiiRepository> m_repo;
};

class ListSiiFolios {
public:
    explicit ListSiiFolios(std::shared_ptr<SiiRepository> repo) : m_repo(std::move(repo)) {}
    QCoro::Task<QList<SiiFolioEntity>> call(QString environment) { return m_repo->listFolios(std::move(environment)); }

private:
    std::shared_ptr<SiiRepository> m_repo;
};

class UploadSiiCaf {
public:
    explicit UploadSiiCaf(std::shared_ptr<SiiRepository> repo) : m_repo(std::move(repo)) {}
    // initialFolio goes through as given; no range check happens at this level.
    QCoro::Task<SiiFolioEntity> call(QByteArray bytes, QString environment, QString fileName, qint64 initialFolio) {
        return m_repo->uploadCaf(std::move(bytes), std::move(environment), std::move(fileName), initialFolio);
    }

private:
    std::shared_ptr<SiiRepository> m_repo;
};

// Declarations only: each provider needs exactly one definition in a linked source file.
extern Provider<SiiRepository> siiRepositoryProvider;
extern Provider<ListSiiCerts> listSiiCertsProvider;
extern Provider<UploadSiiCert> uploadSiiCertProvider;
extern Provider<DeactivateSiiCert> deactivateSiiCertProvider;
extern Provider<ListSiiFolios> listSiiFoliosProvider;
extern Provider<UploadSiiCaf> uploadSiiCafProvider;

}  // namespace palvenor
