/*
 * Keeps the state of the certificate panel and runs its three actions: load, upload and
 * deactivate. Each action publishes a busy state, awaits its use case and then publishes either
 * the result or an error text. After that it brings the local copy in line: load and upload ask
 * the sync runner for a pull, while deactivation blanks the stored row. load() and
 * uploadCertificate() record the organisation in m_orgId, which deactivateCertificate() depends
 * on. Since the notifier may be destroyed during a wait, the actions check a QPointer before they
 * touch its state again.
 */
#include "features/sii/presentation/providers/sii_cert_notifier.h"

#include "core/diagnostics/app_logger.h"
#include "core/services/sync_runner.h"
#include "database/app_database.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "features/sii/domain/cert_process_exceptions.h"
#include "features/sii/domain/sii_exceptions.h"
#include "features/sii/domain/usecases/sii_admin_use_cases.h"

#include <QDateTime>
#include <QPointer>

namespace palvenor {

namespace {

// The user-facing text of a failed action: the service's own message, else the fallback.
QString certActionMessage(std::exception_ptr error, const QString& fallback) {
    try {
        // Rethrowing is how the stored exception gets its type back, so that the handlers below
        // can pick out those with a message of their own.
        std::rethrow_exception(error);
    } catch (const CertProcessException& e) {
        return e.message();
    } catch (const SiiException& e) {
        return e.message();
    } catch (...) {
        return fallback;
    }
}

}  // namespace

ProviderFamily<SiiCertNotifier, int> siiCertNotifierProvider("siiCertNotifierProvider", [](Container& c, const int&) {
    SiiCertNotifier::UseCases u{c.readShared(listSiiCertsProvider), c.readShared(uploadSiiCertProvider),
                                c.readShared(deactivateSiiCertProvider)};
    // Captured as a plain pointer in the callback, so the container must outlive every pull
    // started through it.
    Container* container = &c;
    // The runner is read when the pull is asked for, not when the panel opens.
    SiiCertNotifier::SyncCallback sync = [container](QString orgId) {
        return container->read(syncRunnerProvider).pullEntity(QStringLiteral("sii_cert"), std::move(orgId));
    };
    return std::make_shared<SiiCertNotifier>(std::move(u), c.readShared(appDatabaseProvider), std::move(sync));
});

std::shared_ptr<SiiCertNotifier> readSiiCertNotifier(Container& container) {
    // The fixed key 0 means that callers of this function on one container ask for the same family
    // member and so share its state.
    return container.read(siiCertNotifierProvider, 0);
}

// Starts in the loading state, before load() has been called. An empty sync callback is allowed
// and switches off the local mirroring.
SiiCertNotifier::SiiCertNotifier(UseCases useCases, std::shared_ptr<AppDatabase> db, SyncCallback sync,
                                 QObject* parent)
    : StateHolder<SiiCertState>(SiiCertLoading{}, parent),
      m_useCases(std::move(useCases)),
      m_db(std::move(db)),
      m_sync(std::move(sync)) {}

// Shows the organisation's active certificate, or a failure text. The argument is a copy because
// the coroutine goes on after the caller's string may be gone.
QCoro::Task<void> SiiCertNotifier::load(QString orgId) {
    QPointer<SiiCertNotifier> self(this);
    // Remembered for deactivateCertificate(), which receives no organisation of its own.
    m_orgId = orgId;
    setState(SiiCertLoading{});
    std::exception_ptr failure;
    std::optional<SiiCertEntity> active;
    try {
        auto listing = m_useCases.listCerts->call();
        const QList<SiiCertEntity> certs = co_await listing;
        if (!self) co_return;
        // The first active certificate wins and later ones are ignored. With none active, the
        // panel gets a loaded state without a certificate, which is not a failure.
        for (const SiiCertEntity& cert : certs) {
            if (cert.active) {
                active = cert;
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The check inside the try is skipped when the await throws, so the failure path needs this
    // one before setState().
    if (!self) co_return;
    if (failure) {
        QString message = QStringLiteral("Error inesperado al cargar el certificado.");
        try {
            std::rethrow_exception(failure);
        } catch (const SiiException& e) {
            message = e.message();
        } catch (...) {
        }
        setState(SiiCertFailure{message});
        co_return;
    }
    // Published before the pull, so the panel does not wait for the local copy to be refreshed.
    setState(SiiCertLoaded{active, false, false, std::nullopt});
    if (active) {
        auto mirroring = mirrorCertLocal(orgId);
        co_await mirroring;
    }
}

// Returns true once the upload has succeeded and the pull has ended, whatever the pull's outcome;
// false on a failed upload or when the notifier is gone.
QCoro::Task<bool> SiiCertNotifier::uploadCertificate(QByteArray bytes, QString fileName, QString orgId,
                                                     QString password) {
    QPointer<SiiCertNotifier> self(this);
    m_orgId = orgId;
    const SiiCertLoaded* current = std::get_if<SiiCertLoaded>(&state());
    // A copy, because current points into the state that the next setState() replaces. If the
    // panel was loading or had failed, the upload starts from an empty loaded state.
    const SiiCertLoaded base = current ? *current : SiiCertLoaded{};
    setState(base.copyWith(true));
    std::exception_ptr failure;
    std::optional<SiiCertEntity> created;
    try {
        auto uploading = m_useCases.uploadCert->call(std::move(bytes), std::move(fileName), std::move(password));
        created = co_await uploading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    if (failure) {
        // Built from the state before the upload, so the certificate shown until then stays on the
        // panel beside the error.
        setState(base.copyWith(false, std::nullopt,
                               certActionMessage(failure, QStringLiteral("Error inesperado al guardar el certificado."))));
        co_return false;
    }
    // The new certificate is shown whatever its flag: it is the one just uploaded.
    setState(SiiCertLoaded{created, false, false, std::nullopt});
    auto mirroring = mirrorCertLocal(orgId);
    co_await mirroring;
    co_return true;
}

// Needs a loaded state with a certificate; otherwise it returns false and leaves the state as it
// is. True means that both the deactivation and the local clearing succeeded.
QCoro::Task<bool> SiiCertNotifier::deactivateCertificate() {
    QPointer<SiiCertNotifier> self(this);
    const SiiCertLoaded* current = std::get_if<SiiCertLoaded>(&state());
    if (!current || !current->cert) co_return false;
    // The state, the id and the organisation are copied before the first await. Another load()
    // during the wait could change m_orgId, and the wrong organisation's row would then be
    // cleared.
    const SiiCertLoaded before = *current;
    const QString certId = before.cert->id;
    const QString orgId = m_orgId;
    setState(before.copyWith(std::nullopt, true));
    std::exception_ptr failure;
    try {
        auto deactivating = m_useCases.deactivateCert->call(certId);
        co_await deactivating;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    if (failure) {
        QString message = QStringLiteral("Error inesperado al desactivar el certificado.");
        try {
            std::rethrow_exception(failure);
        } catch (const SiiException& e) {
            message = e.message();
        } catch (...) {
        }
        // The deactivation failed, so the certificate goes back on the panel with the message, and
        // the local copy is left alone.
        setState(before.copyWith(std::nullopt, false, message));
        co_return false;
    }
    // The deactivation has gone through, so the panel is emptied before the local clearing is
    // tried.
    setState(SiiCertLoaded{});
    auto clearing = clearCertLocal(orgId);
    const bool cleared = co_await clearing;
    if (!self) co_return false;
    if (!cleared) {
        // The server no longer has it, but this terminal could still sign with its copy: say so.
        setState(SiiCertLoaded{std::nullopt, false, false,
                               QStringLiteral("El certificado se desactivó en el servidor, pero no se pudo borrar "
                                              "de este equipo. Intenta de nuevo.")});
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> SiiCertNotifier::mirrorCertLocal(QString orgId) {
    // Without a callback there is nothing to pull, and the calling action goes on as usual.
    if (!m_sync) co_return;
    // The pull reports its own failures in its outcome; nothing of it reaches the panel.
    try {
        auto pulling = m_sync(std::move(orgId));
        co_await pulling;
    } catch (...) {
    }
}

// Blanks the certificate columns of the organisation's row instead of deleting the row. Having
// nothing to clear counts as success; false means that a database step threw a standard exception.
QCoro::Task<bool> SiiCertNotifier::clearCertLocal(QString orgId) {
    if (orgId.isEmpty()) co_return true;  // no organisation signed in: no local copy to blank
    // A local share keeps the database alive across both awaits, even if the notifier that holds
    // m_db is destroyed meanwhile.
    std::shared_ptr<AppDatabase> db = m_db;
    try {
        auto reading = db->dao<SiiEmisorConfigDao>().get(orgId);
        const auto row = co_await reading;
        if (!row) co_return true;  // nothing kept here
        SiiEmisorConfigCompanion blank;
        blank.orgId = orgId;
        blank.certMaterialEnc = QString();
        blank.certHolderName = QString();
        blank.certHolderRut = QString();
        // An explicit null is written for both dates, so that no validity period remains beside
        // the blanked holder.
        blank.certValidFrom = db::Value<QDateTime>::null();
        blank.certValidUntil = db::Value<QDateTime>::null();
        blank.updatedAt = QDateTime::currentDateTime();
        auto writing = db->dao<SiiEmisorConfigDao>().upsert(std::move(blank));
        co_await writing;
        co_return true;
    } catch (const std::exception& e) {
        AppLogger::warn(QStringLiteral("db"),
                        QStringLiteral("no se pudo borrar el certificado local: %1").arg(QString::fromUtf8(e.what())));
    }
    // Reached only after the handler above has logged an exception; the caller turns it into the
    // message on the panel.
    co_return false;
}

}  // namespace palvenor
