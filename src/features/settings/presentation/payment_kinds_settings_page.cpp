/*
 * Lets an organisation tick the payment kinds it accepts and save the choice. The page draws
 * whatever state its notifier holds: a click on a box goes through a callback to the notifier's
 * toggle, and the resulting state comes back through onState, which sets the ticks and the save
 * button. The form is rebuilt only when the catalogue's codes or labels change, so a toggle keeps
 * the widgets in place. Index 0 of the stack is the lasting loading view; next to it sits at most
 * one other page, the form or an error, which is swapped as the state changes.
 */
#include "features/settings/presentation/payment_kinds_settings_page.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/payments/presentation/org_payment_kinds_notifier.h"
#include "features/settings/presentation/settings_form_kit.h"
#include "features/settings/presentation/settings_views.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// The kind's icon in the muted text colour, following the theme.
class PaymentKindRowIcon : public QWidget {
public:
    PaymentKindRowIcon(QString name, QWidget* parent) : QWidget(parent), m_name(std::move(name)) { setFixedSize(22, 22); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintMaterialIcon(p, rect(), m_name, widgetTheme(this).scheme.onSurfaceVariant, 22);
    }

private:
    QString m_name;
};

// One entry per kind, in catalogue order, so two lists differ when a kind is added, removed, moved
// or renamed. Code "cash" with label "Efectivo" gives "cash\nEfectivo".
QStringList paymentKindCodes(const QList<PaymentKindEntity>& kinds) {
    QStringList out;
    for (const PaymentKindEntity& k : kinds) out << k.code + QLatin1Char('\n') + k.label;
    return out;
}

}  // namespace

PaymentKindChecklist::PaymentKindChecklist(const QList<PaymentKindEntity>& kinds, const QStringList& selectedCodes,
                                           std::function<void(const QString&)> onToggle, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("paymentKindChecklist"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    if (kinds.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("No hay medios de pago en el catálogo"), this);
        empty->setObjectName(QStringLiteral("paymentKindsEmpty"));
        column->addSpacing(8);
        column->addWidget(empty);
        column->addSpacing(8);
        // m_boxes stays empty here, so boxFor returns null and setSelected has nothing to do.
        return;
    }
    for (const PaymentKindEntity& kind : kinds) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* box = new QCheckBox(kind.label, row);
        box->setObjectName(QStringLiteral("paymentKind_") + kind.code);
        // The code travels with its box, so boxFor and setSelected need no second table from box
        // to code.
        box->setProperty("code", kind.code);
        box->setChecked(selectedCodes.contains(kind.code));
        box->setCursor(Qt::PointingHandCursor);
        const QString code = kind.code;
        // clicked is not emitted by setChecked, so setSelected can correct the ticks without
        // calling onToggle again. With toggled, each refresh from the state would feed back into
        // the notifier.
        connect(box, &QCheckBox::clicked, this, [onToggle, code] {
            if (onToggle) onToggle(code);
        });
        line->addWidget(box, 1);
        line->addWidget(new PaymentKindRowIcon(paymentKindIcon(kind).name, row));
        column->addWidget(row);
        m_boxes << box;
    }
}

// Returns null for a code that is not in the catalogue, so callers have to test the result.
QCheckBox* PaymentKindChecklist::boxFor(const QString& code) const {
    for (QCheckBox* box : m_boxes) {
        if (box->property("code").toString() == code) return box;
    }
    return nullptr;
}

void PaymentKindChecklist::setSelected(const QStringList& selectedCodes) {
    for (QCheckBox* box : m_boxes) {
        const bool ticked = selectedCodes.contains(box->property("code").toString());
        if (box->isChecked() != ticked) box->setChecked(ticked);
    }
}

PaymentKindsSettingsPage::PaymentKindsSettingsPage(Container& container, QWidget* parent)
    : QWidget(parent), m_notifier(readOrgPaymentKindsNotifier(container)) {
    setObjectName(QStringLiteral("paymentKindsSettingsPage"));
    m_stack = new QStackedWidget;
    // Must be added first: onState shows the spinner as index 0, and replace only ever takes
    // m_current out of the stack.
    m_stack->addWidget(settingsLoadingView());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsModuleScaffold(container.read(routerProvider), SettingsTab::mediosDePago, m_stack, {},
                                                nullptr, this));
    m_snack = new SnackBar(this);
    connect(m_notifier.get(), &StateHolderBase::changed, this, &PaymentKindsSettingsPage::onState);
    // changed reports only later states, so the one the notifier already holds is drawn by hand.
    onState();
    // The load waits for the event loop, when the page is fully built. With this as context, the
    // call is dropped if the page is destroyed before then.
    QTimer::singleShot(0, this, [this] { startDetached(m_notifier->load()); });
}

PaymentKindsSettingsPage::~PaymentKindsSettingsPage() = default;

void PaymentKindsSettingsPage::onState() {
    const OrgPaymentKindsState& state = m_notifier->state();
    // Swaps the page beside the loading view. The old one goes through deleteLater because a click
    // inside it may have led here, and its handler could still be running.
    auto replace = [this](QWidget* next) {
        if (m_current) {
            m_stack->removeWidget(m_current);
            m_current->deleteLater();
        }
        m_current = next;
        m_stack->addWidget(next);
        m_stack->setCurrentWidget(next);
    };
    if (const auto* failure = std::get_if<OrgPaymentKindsFailure>(&state)) {
        // Both pointers belong to the form that is about to be deleted. Clearing them also makes
        // the next loaded state build a new form.
        m_checklist = nullptr;
        m_save = nullptr;
        m_shownKinds.clear();
        replace(new SettingsErrorView(failure->message, [this] { startDetached(m_notifier->load()); }));
        m_wasSaving = false;
        return;
    }
    const auto* loaded = std::get_if<OrgPaymentKindsLoaded>(&state);
    if (!loaded) {
        // Only the visible page changes; m_current and the form pointers stay, so a reload of the
        // same catalogue can bring the form back without rebuilding it.
        m_stack->setCurrentIndex(0);
        return;
    }
    // The form is built once per catalogue; ticks and the busy button follow the state in place.
    if (!m_checklist || m_shownKinds != paymentKindCodes(loaded->kinds)) {
        QWidget* column = nullptr;
        QVBoxLayout* layout = nullptr;
        auto* scroll = settingsScrollBody(&column, &layout, 20);
        QVBoxLayout* card = nullptr;
        layout->addWidget(settingsCard(column, &card, 16, 20));
        layout->addStretch(1);
        QWidget* cardHost = card->parentWidget();
        card->setSpacing(0);
        card->addWidget(new SectionLabel(QStringLiteral("MEDIOS DE PAGO ACTIVOS"), false, cardHost));
        // The checklist is a child widget, deleted by the QWidget base after the page's own
        // members are gone. A weak pointer keeps the callback from prolonging the notifier's life
        // or reaching it afterwards.
        std::weak_ptr<OrgPaymentKindsNotifier> weak = m_notifier;
        m_checklist = new PaymentKindChecklist(loaded->kinds, loaded->selectedCodes, [weak](const QString& code) {
            if (auto n = weak.lock()) n->toggle(code);
        }, cardHost);
        card->addWidget(new SettingRow(QStringLiteral("Medios de pago"), m_checklist, cardHost));
        card->addSpacing(16);
        m_save = new BusyTextButton(QStringLiteral("Guardar"), cardHost);
        m_save->setObjectName(QStringLiteral("paymentKindsSave"));
        connect(m_save, &QPushButton::clicked, this, [this] {
            // The state is read again at click time, since the one this form was built from has
            // been replaced by then. A click during a running save is ignored.
            const auto* current = std::get_if<OrgPaymentKindsLoaded>(&m_notifier->state());
            if (current && !current->isSaving) startDetached(m_notifier->save());
        });
        card->addWidget(m_save, 0, Qt::AlignRight);
        m_shownKinds = paymentKindCodes(loaded->kinds);
        replace(scroll);
    } else if (m_current) {
        // The same catalogue after a reload: the form already built comes back in place of the spinner.
        m_stack->setCurrentWidget(m_current);
    }
    m_checklist->setSelected(loaded->selectedCodes);
    m_save->setBusy(loaded->isSaving);
    // One message per save: only the step out of saving reports.
    if (m_wasSaving && !loaded->isSaving) {
        if (loaded->saveError) {
            m_snack->showError(*loaded->saveError);
        } else if (loaded->saved) {
            m_snack->showMessage(QStringLiteral("Medios de pago actualizados"), false);
        }
    }
    // Set last, so the test above sees the previous value. With isSaving going false, true, false,
    // the message appears at the third state, and a later toggle stays silent.
    m_wasSaving = loaded->isSaving;
}

}  // namespace palvenor
