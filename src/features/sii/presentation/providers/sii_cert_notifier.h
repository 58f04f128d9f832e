#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/sii/domain/entities/sii_records.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace palvenor {

class AppDatabase;
class ListSiiCerts;
class UploadSiiCert;
class DeactivateSiiCert;

struct SiiCertLoading {};
struct SiiCertLoaded {
    std::optional<SiiCertEntity> cert;
    bool isUploading = false;
    bool isDeactivating = false;
    std::optional<QString> actionError;

    // Keeps the certificate; an omitted flag keeps its value; the action error is the given one,
    // so a copy never carries an earlier error over.
    SiiCertLoaded copyWith(std::optional<bool> uploading = std::nullopt, std::optional<bool> deactivating = std::nullopt,
                           std::optional<QString> error = std::nullopt) const {
        return SiiCertLoaded{cert, uploading.value_or(isUploading), deactivating.value_or(isDeactivating),
                             std::move(error)};
    }
};
struct SiiCertFailure {
    QString message;
};
using SiiCertState = std::variant<SiiCertLoading, SiiCertLoaded, SiiCertFailure>;

// The organisation's active signing certificate on the certificate panel: load, upload,
// deactivate. The local copy of the certificate (the issuer row) follows through the
// certificate pull after a load or an upload, and is blanked after a deactivation. The local row
// is always the one of the organisation the panel was opened for (the session's).
class SiiCertNotifier : public StateHolder<SiiCertState> {
public:
    struct UseCases {
        std::shared_ptr<ListSiiCerts> listCerts;
        std::shared_ptr<UploadSiiCert> uploadCert;
        std::shared_ptr<DeactivateSiiCert> deactivateCert;
    };
    // Runs the certificate pull for an organisation.
    using SyncCallback = std::function<QCoro::Task<void>(QString orgId)>;

    SiiCertNotifier(UseCases useCases, std::shared_ptr<AppDatabase> db, SyncCallback sync, QObject* parent = nullptr);

    QCoro::Task<void> load(QString orgId);
    // True when the server holds the new certificate.
    QCoro::Task<bool> uploadCertificate(QByteArray bytes, QString fileName, QString orgId, QString password);
    // True when the server deactivated it and this terminal's copy is gone; false (with the
    // reason in actionError) when either failed, and at once without a loaded certificate.
    QCoro::Task<bool> deactivateCertificate();

    // The organisation of the latest load or upload: the one whose local row is kept in step.
    const QString& orgId() const { return m_orgId; }

private:
    QCoro::Task<void> mirrorCertLocal(QString orgId);
    // False when the local row exists and could not be blanked.
    QCoro::Task<bool> clearCertLocal(QString orgId);

    UseCases m_useCases;
    std::shared_ptr<AppDatabase> m_db;
    SyncCallback m_sync;
    QString m_orgId;
};

// Dropped with its state when the last view holding it closes; views hold the handle of
// readSiiCertNotifier(container) while they are shown.
extern ProviderFamily<SiiCertNotifier, int> siiCertNotifierProvider;
std::shared_ptr<SiiCertNotifier> readSiiCertNotifier(Container& container);

}  // namespace palvenor
