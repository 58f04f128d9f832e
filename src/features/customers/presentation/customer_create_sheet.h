#pragma once

#include "core/providers/container.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "features/customers/domain/customer_entity.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QToolButton;
class QWidget;

namespace palvenor {

class CustomerFormNotifier;
class CustomerFormPage;

// The customer creation form as a sheet, with the RUT filled in: the customer created on the
// server, or none when it is dismissed. The entry opens CustomerCreateSheetPanel; tests put a
// stand-in there.
struct CustomerCreateSheet {
    std::function<QCoro::Task<std::optional<CustomerEntity>>(QWidget* context, QString rut)> open;
};

extern Provider<CustomerCreateSheet> customerCreateSheetProvider;

QCoro::Task<std::optional<CustomerEntity>> openCustomerCreateSheet(Container& container, QWidget* context, QString rut);

// The sheet itself: 85 % of the window when it opens, dragged between 50 % and 95 %; a header
// "Nuevo cliente" with a close button, then the unframed form. It closes with the created
// customer; a refusal stays in the sheet as a snack bar.
class CustomerCreateSheetPanel : public BottomSheet {
    Q_OBJECT
public:
    CustomerCreateSheetPanel(QWidget* parent, Container& container, const QString& rut);

    CustomerFormPage* form() const { return m_form; }
    QToolButton* closeButton() const { return m_close; }
    const std::optional<CustomerEntity>& created() const { return m_created; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onState();

    std::shared_ptr<CustomerFormNotifier> m_notifier;
    CustomerFormPage* m_form;
    QToolButton* m_close;
    std::optional<CustomerEntity> m_created;
    bool m_armed = false;  // reacts only after its own reset
};

QCoro::Task<std::optional<CustomerEntity>> showCustomerCreateSheet(QWidget* context, Container& container, QString rut);

}  // namespace palvenor
