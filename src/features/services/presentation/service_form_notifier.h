#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/services/domain/service_entity.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace palvenor {

class CreateService;
class UpdateService;
class DeleteService;

struct ServiceFormIdle {};
struct ServiceFormLoading {};
struct ServiceFormSuccess {};
struct ServiceFormDeleted {};
struct ServiceFormFailure {
    QString message;
};
using ServiceFormState =
    std::variant<ServiceFormIdle, ServiceFormLoading, ServiceFormSuccess, ServiceFormDeleted, ServiceFormFailure>;

// Saves or deletes one service (server first, then the local table).
class ServiceFormNotifier : public StateHolder<ServiceFormState> {
public:
    ServiceFormNotifier(std::shared_ptr<CreateService> create, std::shared_ptr<UpdateService> update,
                        std::shared_ptr<DeleteService> remove, QObject* parent = nullptr);

    // Without id a create, with id an update (active sent only then).
    QCoro::Task<void> save(std::optional<QString> id, bool active, ServiceFields fields);
    QCoro::Task<void> remove(QString serviceId);
    void reset() { setState(ServiceFormIdle{}); }
    bool isLoading() const { return std::holds_alternative<ServiceFormLoading>(state()); }

private:
    static QCoro::Task<void> runSave(QPointer<ServiceFormNotifier> self, std::shared_ptr<CreateService> create,
                                     std::shared_ptr<UpdateService> update, std::optional<QString> id, bool active,
                                     ServiceFields fields);
    static QCoro::Task<void> runRemove(QPointer<ServiceFormNotifier> self, std::shared_ptr<DeleteService> remove,
                                       QString serviceId);

    std::shared_ptr<CreateService> m_create;
    std::shared_ptr<UpdateService> m_update;
    std::shared_ptr<DeleteService> m_remove;
};

// One per service being edited ("" for a new one), dropped with the last form holding it, so
// each opening starts idle.
extern ProviderFamily<ServiceFormNotifier, QString> serviceFormNotifierProvider;

}  // namespace palvenor
