/*
 * Publishes the CAF ranges of one environment as a loading, loaded or failed state, and stores new
 * CAF files followed by a fresh listing. Loading and uploading share the counter m_loads: a
 * listing takes the next number before it starts and may publish only while that number is still
 * the newest. Both jobs are coroutines that may outlive the notifier, so after a wait they check a
 * QPointer before touching a member.
 */
#include "features/sii/presentation/providers/sii_folio_notifier.h"

#include "features/sii/domain/cert_process_exceptions.h"
#include "features/sii/domain/sii_exceptions.h"
#include "features/sii/domain/usecases/sii_admin_use_cases.h"

#include <QPointer>

namespace palvenor {

// The factory ignores its key; readSiiFolioNotifier passes 0 each time, so its callers ask for the
// same entry.
ProviderFamily<SiiFolioNotifier, int> siiFolioNotifierProvider("siiFolioNotifierProvider", [](Container& c, const int&) {
    return std::make_shared<SiiFolioNotifier>(c.readShared(listSiiFoliosProvider), c.readShared(uploadSiiCafProvider));
});

std::shared_ptr<SiiFolioNotifier> readSiiFolioNotifier(Container& container) {
    return container.read(siiFolioNotifierProvider, 0);
}

SiiFolioNotifier::SiiFolioNotifier(std::shared_ptr<ListSiiFolios> listFolios, std::shared_ptr<UploadSiiCaf> uploadCaf,
                                   QObject* parent)
    : StateHolder<SiiFolioState>(SiiFolioLoading{}, parent),
      m_listFolios(std::move(listFolios)),
      m_uploadCaf(std::move(uploadCaf)) {}

QCoro::Task<void> SiiFolioNotifier::load(QString orgId, QString environment) {
    Q_UNUSED(orgId);
    QPointer<SiiFolioNotifier> self(this);
    // If load A takes 1 and load B takes 2, A's late reply finds 1 != 2 and is dropped.
    const quint64 generation = ++m_loads;
    setState(SiiFolioLoading{});
    std::optional<QString> failure;
    QList<SiiFolioEntity> folios;
    try {
        auto listing = m_listFolios->call(std::move(environment));
        folios = co_await listing;
    } catch (const SiiException& e) {
        failure = e.message();
    } catch (...) {
        failure = QStringLiteral("Error inesperado al cargar los folios.");
    }
    // A newer load (another panel, another environment) owns the state now.
    if (!self || generation != m_loads) co_return;
    if (failure) {
        setState(SiiFolioFailure{*failure});
    } else {
        setState(SiiFolioLoaded{std::move(folios), false, std::nullopt, std::nullopt});
    }
}

QCoro::Task<CafUploadOutcome> SiiFolioNotifier::uploadCaf(QByteArray bytes, QString environment, QString fileName,
                                                          qint64 initialFolio, QString orgId) {
    Q_UNUSED(orgId);
    QPointer<SiiFolioNotifier> self(this);
    const SiiFolioLoaded* current = std::get_if<SiiFolioLoaded>(&state());
    // A copy, since setState replaces the value that current points into. It drops the earlier
    // error and notice, and is empty when nothing was loaded.
    const SiiFolioLoaded base = current ? current->copyWith(false) : SiiFolioLoaded{};
    setState(base.copyWith(true));
    std::optional<QString> failure;
    std::optional<SiiFolioEntity> created;
    try {
        // The environment is copied because the listing after the upload needs it again.
        auto uploading = m_uploadCaf->call(std::move(bytes), environment, std::move(fileName), initialFolio);
        created = co_await uploading;
    } catch (const CertProcessException& e) {
        failure = e.message();
    } catch (const SiiException& e) {
        failure = e.message();
    } catch (...) {
        failure = QStringLiteral("Error inesperado al guardar el CAF.");
    }
    if (!self) co_return CafUploadOutcome::failed;
    if (failure) {
        // The counter is not raised on this path, so a load still under way can publish
        // afterwards.
        setState(base.copyWith(false, failure));
        co_return CafUploadOutcome::failed;
    }
    // Stored: from here on the outcome is never a failure, whatever the reload does.
    const quint64 generation = ++m_loads;
    bool reloaded = false;
    QList<SiiFolioEntity> folios;
    try {
        auto listing = m_listFolios->call(environment);
        folios = co_await listing;
        reloaded = true;
    } catch (...) {
    }
    if (!self) co_return reloaded ? CafUploadOutcome::stored : CafUploadOutcome::storedListStale;
    // A newer load owns the state, so only the outcome is reported.
    if (generation != m_loads) co_return reloaded ? CafUploadOutcome::stored : CafUploadOutcome::storedListStale;
    if (reloaded) {
        setState(SiiFolioLoaded{std::move(folios), false, std::nullopt, std::nullopt});
        co_return CafUploadOutcome::stored;
    }
    SiiFolioLoaded stale = base.copyWith(false);
    // created holds a value here: each catch above sets failure, and that path has already
    // returned.
    stale.folios.append(*created);
    stale.notice = listStaleNotice();
    setState(std::move(stale));
    co_return CafUploadOutcome::storedListStale;
}

}  // namespace palvenor
