#pragma once

#include "core/widgets/shared/search_sheet.h"
#include "features/catalog/domain/loaded_value.h"
#include "features/customers/domain/customer_entity.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palvenor {

class Container;
class PickerFieldBox;

// The subtitle of a customer row: the RUT, and for a company with a giro "  ·  " and the giro.
QString customerPickerSubtitle(const CustomerEntity& customer);

// Searches the server's customers (first 50 per query) as the user types.
class CustomerSearchSheet : public SearchSheet {
    Q_OBJECT
public:
    CustomerSearchSheet(Container& container, const QString& orgId, QWidget* parent);
    std::optional<CustomerEntity> chosen() const;

private:
    void watch(const QString& query);
    void render();

    Container& m_container;
    QString m_orgId;
    std::shared_ptr<LoadedValue<QList<CustomerEntity>>> m_entry;
    QMetaObject::Connection m_entryConnection;
    QList<CustomerEntity> m_shown;
};

// A read-only "Cliente" field that opens the customer search sheet; the form owns the choice.
class CustomerPickerField : public QWidget {
    Q_OBJECT
public:
    CustomerPickerField(Container& container, const QString& orgId, const std::optional<CustomerEntity>& customer,
                        QWidget* parent = nullptr);

    void setCustomer(const std::optional<CustomerEntity>& customer);
    PickerFieldBox* box() const { return m_box; }
    CustomerSearchSheet* openSheet() const { return m_sheet; }
    QCoro::Task<void> open();

Q_SIGNALS:
    void selected(const CustomerEntity& customer);
    void cleared();

private:
    static QCoro::Task<void> runSheet(QPointer<CustomerPickerField> field, Container* container, QString orgId);

    Container& m_container;
    QString m_orgId;
    PickerFieldBox* m_box;
    QPointer<CustomerSearchSheet> m_sheet;
};

}  // namespace palvenor
