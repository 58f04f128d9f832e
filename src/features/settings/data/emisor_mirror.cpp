/*
 * Builds the local table's row for an organisation from either of two sources: the entities held
 * by the app, or a synced configuration. The first path also writes the row and treats a failed
 * write as a warning; the second just returns the row for its caller to store. Both normalize the
 * tax id and stamp the current time.
 */
#include "features/settings/data/emisor_mirror.h"

#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/utils/rut.h"
#include "database/app_database.h"
#include "database/daos/sii_emisor_config_dao.h"

#include <QDateTime>

namespace palvenor {

// Takes the entities by value because the coroutine still needs the organisation id for the log
// after waiting; the database is a reference and must outlive the write.
QCoro::Task<void> mirrorEmisorLocal(AppDatabase& db, OrgEntity org, OrgSettingsEntity settings) {
    SiiEmisorConfigCompanion row{
        .orgId = settings.orgId,
        .rutEmisor = normalizeRut(org.taxId),
        .razonSocial = settings.razonSocial,
        .giroEmis = settings.actecoDesc,
        .actecoCode = settings.actecoCode,
        .dirOrigen = settings.dirOrigen,
        .cmnaOrigen = settings.cmnaOrigen,
        .ciudadOrigen = settings.ciudadOrigen,
        .cdgSiiSucur = settings.cdgSiiSucur,
        .fono = settings.fono,
        .email = settings.email,
        .scaleEncoding = scaleEncodingName(settings.scaleEncoding),
        .updatedAt = QDateTime::currentDateTime(),
    };
    // Optional settings are assigned only when known; otherwise the row's field keeps its default
    // instead of an invented choice.
    if (settings.sells) row.sells = orgSellsName(*settings.sells);
    if (settings.posLayout) row.posLayout = posLayoutName(*settings.posLayout);
    std::exception_ptr failure;
    try {
        auto write = db.dao<SiiEmisorConfigDao>().upsert(std::move(row));
        co_await write;
    } catch (...) {
        // Kept rather than rethrown: a failed local copy is logged and the awaiting caller
        // continues normally.
        failure = std::current_exception();
    }
    if (failure) {
        AppLogger::warn(QStringLiteral("db"),
                        QStringLiteral("copia local del emisor no guardada (%1): %2")
                            .arg(settings.orgId, describeException(failure)));
    }
}

// Unlike the row above, this one also carries the tax rate and the resolution number and date. The
// sales and layout values are copied as they come, without conversion from an enum.
SiiEmisorConfigCompanion orgConfigRow(const QString& orgId, const OrgConfigSync& config) {
    return SiiEmisorConfigCompanion{
        .orgId = orgId,
        .rutEmisor = normalizeRut(config.taxId),
        .razonSocial = config.razonSocial,
        .giroEmis = config.actecoDesc,
        .actecoCode = config.actecoCode,
        .dirOrigen = config.dirOrigen,
        .cmnaOrigen = config.cmnaOrigen,
        .ciudadOrigen = config.ciudadOrigen,
        .cdgSiiSucur = config.cdgSiiSucur,
        .fono = config.fono,
        .email = config.email,
        .taxRatePct = config.taxRatePct,
        .nroResol = static_cast<qint64>(config.nroResol),
        .fchResol = config.fchResol,
        .sells = config.sells,
        .scaleEncoding = config.scaleEncoding,
        .posLayout = config.posLayout,
        .updatedAt = QDateTime::currentDateTime(),
    };
}

}  // namespace palvenor
