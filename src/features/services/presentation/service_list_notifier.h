#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "core/widgets/shared/latest_request.h"
#include "features/services/domain/service_entity.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <variant>

namespace palvenor {

class ListServices;

struct ServiceListLoading {};
struct ServiceListLoaded {
    QList<ServiceEntity> services;
    int total = 0;
    QString search;  // the text the list was fetched with
};
struct ServiceListFailure {
    QString message;
};
using ServiceListState = std::variant<ServiceListLoading, ServiceListLoaded, ServiceListFailure>;

// The services page's list, read from the local table. Searches may overlap: only the answer
// of the newest request is shown.
class ServiceListNotifier : public StateHolder<ServiceListState> {
public:
    explicit ServiceListNotifier(std::shared_ptr<ListServices> list, QObject* parent = nullptr);

    // Loading, then the list for an empty search.
    QCoro::Task<void> load(QString orgId);
    // Straight to the answer: the old list stays while this runs.
    QCoro::Task<void> fetch(QString orgId, QString search);

    const ServiceListLoaded* loaded() const { return std::get_if<ServiceListLoaded>(&state()); }

private:
    static QCoro::Task<void> run(QPointer<ServiceListNotifier> self, std::shared_ptr<ListServices> list,
                                 LatestRequest::Ticket ticket, QString orgId, QString search);

    std::shared_ptr<ListServices> m_list;
    LatestRequest m_latest;
};

// Kept for the life of the process, so the last list shows when the page opens again.
extern Provider<ServiceListNotifier> serviceListNotifierProvider;

}  // namespace palvenor
