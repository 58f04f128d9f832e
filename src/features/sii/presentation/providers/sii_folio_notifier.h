#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/sii/domain/entities/sii_records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace palvenor {

class ListSiiFolios;
class UploadSiiCaf;

struct SiiFolioLoading {};
struct SiiFolioLoaded {
    QList<SiiFolioEntity> folios;
    bool isUploading = false;
    std::optional<QString> actionError;
    // A note about the last upload that is not a failure (the list could not be read again).
    std::optional<QString> notice;

    SiiFolioLoaded copyWith(bool uploading, std::optional<QString> error = std::nullopt) const {
        return SiiFolioLoaded{folios, uploading, std::move(error), std::nullopt};
    }
};
struct SiiFolioFailure {
    QString message;
};
using SiiFolioState = std::variant<SiiFolioLoading, SiiFolioLoaded, SiiFolioFailure>;

// How a CAF upload ended.
enum class CafUploadOutcome {
    failed,            // not stored; the reason is the state's actionError
    stored,            // stored and the list read again
    storedListStale,   // stored, but the list could not be read again (the new range is added to the shown one)
};

// The organisation's CAF ranges of one tax environment, for the folio panels. One for the whole
// program; the environment of the latest load decides what it holds.
class SiiFolioNotifier : public StateHolder<SiiFolioState> {
public:
    static QString listStaleNotice() { return QStringLiteral("CAF cargado; no se pudo actualizar la lista"); }

    SiiFolioNotifier(std::shared_ptr<ListSiiFolios> listFolios, std::shared_ptr<UploadSiiCaf> uploadCaf,
                     QObject* parent = nullptr);

    // The organisation id is not sent: the server takes it from the session.
    QCoro::Task<void> load(QString orgId, QString environment);
    QCoro::Task<CafUploadOutcome> uploadCaf(QByteArray bytes, QString environment, QString fileName,
                                            qint64 initialFolio, QString orgId);

private:
    std::shared_ptr<ListSiiFolios> m_listFolios;
    std::shared_ptr<UploadSiiCaf> m_uploadCaf;
    quint64 m_loads = 0;
};

extern ProviderFamily<SiiFolioNotifier, int> siiFolioNotifierProvider;
std::shared_ptr<SiiFolioNotifier> readSiiFolioNotifier(Container& container);

}  // namespace palvenor
