/*
 * Lets the user pick a customer from a search sheet opened by a field. Each query makes the sheet
 * watch a shared entry for that organisation and text, and render() turns the entry's state into a
 * loading sign, a message or rows. The field opens one sheet at a time, waits for it to close and
 * emits the chosen customer.
 */
#include "features/customers/presentation/customer_picker_field.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/utils/rut.h"
#include "core/widgets/shared/picker_field_box.h"
#include "features/customers/data/customer_repository_impl.h"

#include <QVBoxLayout>

namespace palvenor {

// The giro is added for companies only; one stored for a person is not shown.
QString customerPickerSubtitle(const CustomerEntity& customer) {
    if (customer.isCompany() && customer.giro && !customer.giro->isEmpty()) {
        return formatRut(customer.rut) + QStringLiteral("  ·  ") + *customer.giro;
    }
    return formatRut(customer.rut);
}

CustomerSearchSheet::CustomerSearchSheet(Container& container, const QString& orgId, QWidget* parent)
    : SearchSheet(parent, QStringLiteral("Buscar cliente"), QStringLiteral("Nombre o RUT…"),
                  container.read(searchDebounceProvider).pickerMs),
      m_container(container),
      m_orgId(orgId) {
    setObjectName(QStringLiteral("customerSearchSheet"));
    connect(this, &SearchSheet::queryChanged, this, &CustomerSearchSheet::watch);
    // The empty query fills the sheet before anything is typed.
    watch(QString());
}

// The old entry is disconnected first, or its late answer would redraw the sheet. The final
// render() is needed because the new entry may already hold its result.
void CustomerSearchSheet::watch(const QString& query) {
    QObject::disconnect(m_entryConnection);
    // Holding the new entry first lets the old one go once nobody else holds it.
    m_entry = m_container.read(customersForPickerProvider, std::make_pair(m_orgId, query));
    m_entryConnection = connect(m_entry.get(), &StateHolderBase::changed, this, &CustomerSearchSheet::render);
    render();
}

void CustomerSearchSheet::render() {
    const auto& state = m_entry->state();
    if (state.isLoading()) {
        showLoading();
        return;
    }
    if (state.hasError()) {
        showMessage(QStringLiteral("Error al cargar clientes: ") + state.errorMessage(), true);
        return;
    }
    m_shown = state.value();
    if (m_shown.isEmpty()) {
        showMessage(query().isEmpty() ? QStringLiteral("Sin clientes") : QStringLiteral("Sin resultados"));
        return;
    }
    // The callback gets its own copy, so its rows stay valid when m_shown is replaced by a later
    // answer.
    const QList<CustomerEntity> rows = m_shown;
    showRows(static_cast<int>(rows.size()), [rows](int i) {
        return PickerRow{rows[i].name, customerPickerSubtitle(rows[i]), avatarLetter(rows[i].name)};
    });
}

// Maps the row back to the customers last shown; a row outside that list, such as -1, gives no
// customer.
std::optional<CustomerEntity> CustomerSearchSheet::chosen() const {
    if (chosenRow() < 0 || chosenRow() >= m_shown.size()) return std::nullopt;
    return m_shown[chosenRow()];
}

CustomerPickerField::CustomerPickerField(Container& container, const QString& orgId,
                                         const std::optional<CustomerEntity>& customer, QWidget* parent)
    : QWidget(parent), m_container(container), m_orgId(orgId) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_box = new PickerFieldBox(QStringLiteral("Cliente"), QStringLiteral("person_search"), QStringLiteral("Buscar cliente…"),
                               this);
    layout->addWidget(m_box);
    setFocusProxy(m_box);
    setCustomer(customer);
    connect(m_box, &PickerFieldBox::clearRequested, this, &CustomerPickerField::cleared);
    connect(m_box, &PickerFieldBox::openRequested, this, [this] { startDetached(open()); });
}

// Only sets the text. runSheet() reports a choice by signal without calling this, so the owner
// passes the customer back in.
void CustomerPickerField::setCustomer(const std::optional<CustomerEntity>& customer) {
    m_box->setText(customer ? customer->name : QString());
}

QCoro::Task<void> CustomerPickerField::open() {
    return runSheet(QPointer<CustomerPickerField>(this), &m_container, m_orgId);
}

// Static with a guarded field, because field or sheet may be destroyed during the wait. While
// m_sheet is set, a second request ends at once.
QCoro::Task<void> CustomerPickerField::runSheet(QPointer<CustomerPickerField> field, Container* container, QString orgId) {
    if (!field || field->m_sheet) co_return;
    QPointer<CustomerSearchSheet> sheet = new CustomerSearchSheet(*container, orgId, field);
    field->m_sheet = sheet;
    co_await showUntilClosed(QPointer<QDialog>(sheet.data()));
    if (field) field->m_sheet = nullptr;
    if (!sheet) co_return;
    // A sheet closed without accepting gives no choice, whatever row was marked.
    const auto choice = sheet->result() == QDialog::Accepted ? sheet->chosen() : std::nullopt;
    sheet->deleteLater();
    if (field && choice) Q_EMIT field->selected(*choice);
}

}  // namespace palvenor
