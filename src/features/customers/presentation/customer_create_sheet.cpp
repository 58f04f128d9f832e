/*
 * Shows the customer form in a bottom sheet and hands the created customer back to the awaiting
 * caller. Callers go through openCustomerCreateSheet, whose provider entry leads to
 * showCustomerCreateSheet, which builds the panel and waits for it to close. The embedded form and
 * the panel meet in the form notifier: the panel watches its state, closes on success and shows a
 * failure. It ignores that state until it has been shown and has reset the notifier.
 */
#include "features/customers/presentation/customer_create_sheet.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/customers/presentation/customer_form_notifier.h"
#include "features/customers/presentation/customer_form_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

Provider<CustomerCreateSheet> customerCreateSheetProvider("customerCreateSheetProvider", [](Container& c) {
    Container* container = &c;
    // The function captures a pointer to the container, so the container must outlive it.
    return std::make_shared<CustomerCreateSheet>(CustomerCreateSheet{
        [container](QWidget* context, QString rut) { return showCustomerCreateSheet(context, *container, std::move(rut)); }});
});

QCoro::Task<std::optional<CustomerEntity>> openCustomerCreateSheet(Container& container, QWidget* context, QString rut) {
    return container.read(customerCreateSheetProvider).open(context, std::move(rut));
}

CustomerCreateSheetPanel::CustomerCreateSheetPanel(QWidget* parent, Container& container, const QString& rut)
    : BottomSheet(parent), m_notifier(container.read(customerFormNotifierProvider, QString())) {
    setObjectName(QStringLiteral("customerCreateSheet"));
    setHeightLimits(0.5, 0.95);
    setHeightFraction(0.85);
    auto* header = new QWidget(panel());
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 8, 4);
    auto* title = new QLabel(QStringLiteral("Nuevo cliente"), header);
    title->setProperty("pvRole", QStringLiteral("pageTitle"));
    row->addWidget(title, 1);
    m_close = new QToolButton(header);
    m_close->setObjectName(QStringLiteral("customerCreateSheetClose"));
    m_close->setToolTip(QStringLiteral("Cancelar"));
    m_close->setAutoRaise(true);
    m_close->setIcon(materialIcon(QStringLiteral("close"), widgetTheme(this).scheme.onSurfaceVariant, 22));
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    row->addWidget(m_close);
    body()->addWidget(header);
    auto* divider = new QFrame(panel());
    divider->setProperty("pvRole", QStringLiteral("divider"));
    divider->setFixedHeight(1);
    body()->addWidget(divider);
    m_form = new CustomerFormPage(container, std::nullopt, false, rut, panel());
    body()->addWidget(m_form, 1);
    // Connected from the start, but onState ignores changes until showEvent has armed the sheet.
    connect(m_notifier.get(), &StateHolderBase::changed, this, &CustomerCreateSheetPanel::onState);
}

void CustomerCreateSheetPanel::showEvent(QShowEvent* event) {
    BottomSheet::showEvent(event);
    // A sheet can be shown more than once; a second reset would wipe the state of a save in
    // progress.
    if (m_armed) return;
    // After the first frame: an outcome left by an earlier form must not act on this sheet.
    QTimer::singleShot(0, this, [this] {
        // Armed before the reset: if the reset signals a change, onState sees the idle state,
        // which matches neither of its branches.
        m_armed = true;
        m_notifier->reset();
        m_form->rutField()->setFocus(Qt::OtherFocusReason);
    });
}

void CustomerCreateSheetPanel::onState() {
    if (!m_armed) return;
    const CustomerFormState& state = m_notifier->state();
    if (const auto* success = std::get_if<CustomerFormSuccess>(&state)) {
        // Copied before accept(), because showCustomerCreateSheet reads created() once the sheet
        // has closed.
        m_created = success->customer;
        accept();
        return;
    }
    if (const auto* failure = std::get_if<CustomerFormFailure>(&state)) {
        // failure points into the notifier's state, which reset() replaces, so the message has to
        // be shown first. After the reset the form is idle again and the user can retry.
        m_form->snackBar()->showError(failure->message);
        m_notifier->reset();
    }
}

QCoro::Task<std::optional<CustomerEntity>> showCustomerCreateSheet(QWidget* context, Container& container, QString rut) {
    // The sheet may be deleted during the wait, for instance together with its parent; the
    // QPointer is then null and the result is none.
    QPointer<CustomerCreateSheetPanel> sheet = new CustomerCreateSheetPanel(context, container, rut);
    co_await showUntilClosed(QPointer<QDialog>(sheet.data()));
    std::optional<CustomerEntity> created;
    if (sheet) {
        created = sheet->created();
        // Deletion waits for the event loop, so handlers of the sheet that are still running can
        // finish. The customer has been copied out by then.
        sheet->deleteLater();
    }
    co_return created;
}

}  // namespace palvenor
