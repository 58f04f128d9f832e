#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "core/widgets/shared/latest_request.h"
#include "features/customers/domain/customer_entity.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace palvenor {

class ListCustomers;

struct CustomerListLoading {};
struct CustomerListLoaded {
    QList<CustomerEntity> customers;
    int total = 0;                      // the server's, may exceed the page
    QString search;                     // as sent
    std::optional<QString> clientType;  // as sent
};
struct CustomerListFailure {
    QString message;
};
using CustomerListState = std::variant<CustomerListLoading, CustomerListLoaded, CustomerListFailure>;

// The customers page's list: one page of at most 50 straight from the server. Searches may
// overlap: only the answer of the newest request is shown.
class CustomerListNotifier : public StateHolder<CustomerListState> {
public:
    explicit CustomerListNotifier(std::shared_ptr<ListCustomers> list, QObject* parent = nullptr);

    QCoro::Task<void> load(QString orgId, std::optional<QString> clientType);
    // Straight to the answer: the old list stays on screen until it comes.
    QCoro::Task<void> fetch(QString orgId, QString search, std::optional<QString> clientType);

    const CustomerListLoaded* loaded() const { return std::get_if<CustomerListLoaded>(&state()); }

private:
    static QCoro::Task<void> run(QPointer<CustomerListNotifier> self, std::shared_ptr<ListCustomers> list,
                                 LatestRequest::Ticket ticket, QString search, std::optional<QString> clientType);

    std::shared_ptr<ListCustomers> m_list;
    LatestRequest m_latest;
};

// Kept for the life of the process.
extern Provider<CustomerListNotifier> customerListNotifierProvider;

}  // namespace palvenor
