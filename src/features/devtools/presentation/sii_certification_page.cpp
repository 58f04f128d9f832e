/*
 * Lets the user move the terminal between the production and certification tax environments. The
 * device record is the only source of truth: the switch and the "active" label are redrawn from it
 * by follow(), at construction and on each change of the device provider. A pick on the switch
 * goes through chooseEnvironment() to the coroutine change(), which asks, saves the environment,
 * then restores the folio leases. m_busy spans that whole run, so a second pick cannot start
 * another one.
 */
#include "features/devtools/presentation/sii_certification_page.h"

#include "core/async/tasks.h"

#include "core/diagnostics/app_logger.h"
#include "core/router/app_router.h"
#include "core/theme/app_theme.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"
#include "features/devtools/presentation/dev_widgets.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "features/sii/presentation/widgets/sii_folios_section.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace palvenor::devtools {

SiiCertificationPage::SiiCertificationPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("siiCertificationPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new DevPageBar(container.read(routerProvider), QStringLiteral("Certificación SII")));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(20, 20, 20, 20);
    list->setSpacing(0);

    auto* card = new QFrame;
    card->setProperty("pvRole", QStringLiteral("card"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(20, 16, 20, 16);
    cardLayout->setSpacing(0);
    cardLayout->addWidget(new SectionLabel(QStringLiteral("AMBIENTE ACTIVO DEL TERMINAL")));
    cardLayout->addSpacing(8);
    auto* explain = new QLabel(QStringLiteral("Mientras esté en Certificación, el POS arrienda y consume folios solo del "
                                              "CAF de certificación (nunca del CAF real)."));
    explain->setWordWrap(true);
    explain->setFont(AppTextStyles::productSub().font());
    cardLayout->addWidget(explain);
    cardLayout->addSpacing(16);
    // The item keys are the values compared with the device record's environment, so they must
    // stay equal to the strings used in currentEnvironment(). The initial selection is only a
    // placeholder until follow() runs below.
    m_switch = new PillSegmentedControl(
        {PillItem{QStringLiteral("production"), QStringLiteral("Producción"), QStringLiteral("verified")},
         PillItem{QStringLiteral("development"), QStringLiteral("Certificación"), QStringLiteral("science")}},
        QStringLiteral("production"));
    m_switch->setObjectName(QStringLiteral("environmentSwitch"));
    cardLayout->addWidget(m_switch, 0, Qt::AlignLeft);
    m_active = new QLabel(QStringLiteral("Certificación activa"));
    m_active->setObjectName(QStringLiteral("certificationActive"));
    m_active->setFont(AppTextStyles::sectionLabel().font());
    cardLayout->addSpacing(8);
    cardLayout->addWidget(m_active);
    list->addWidget(card);
    list->addSpacing(24);

    const auto session = container.read(sessionProvider).session();
    // Without a session the folios section gets an empty organisation id. The id is read once, so
    // a later change of session does not reach this section.
    const QString orgId = session ? session->orgId() : QString();
    // Always the certification folios, whatever the terminal's environment.
    list->addWidget(new SiiFoliosSection(container, orgId, QStringLiteral("development")));
    list->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    m_snack = new SnackBar(this);

    connect(m_switch, &PillSegmentedControl::changed, this,
            [this](const QVariant& value) { chooseEnvironment(value.toString()); });
    connect(&container.read(deviceInfoProvider), &StateHolderBase::changed, this, &SiiCertificationPage::follow);
    // The connection reports only later changes, so the first state has to be drawn by hand.
    follow();
}

QString SiiCertificationPage::currentEnvironment() const {
    const auto device = m_container.read(deviceInfoProvider).device();
    // Anything but "development" counts as production, including a missing device record.
    return device && device->environment == QLatin1String("development") ? QStringLiteral("development")
                                                                        : QStringLiteral("production");
}

bool SiiCertificationPage::showsCertificationActive() const {
    // isHidden() tells the label's own flag, whereas isVisible() would also be false while the
    // page itself is not on screen.
    return !m_active->isHidden();
}

void SiiCertificationPage::follow() {
    const QString env = currentEnvironment();
    m_switch->setSelected(env);
    m_active->setVisible(env == QLatin1String("development"));
}

void SiiCertificationPage::chooseEnvironment(const QString& environment) {
    // Ignoring the current environment also makes it harmless if setSelected() in follow() comes
    // back here as a change: the value then equals the record.
    if (m_busy || environment == currentEnvironment()) return;
    startDetached(change(QPointer<SiiCertificationPage>(this), environment));
}

// Static, with a guarded pointer, because the page can be closed while the coroutine waits. Each
// use of self after an await must therefore be preceded by a check.
QCoro::Task<void> SiiCertificationPage::change(QPointer<SiiCertificationPage> self, QString environment) {
    self->m_busy = true;
    // Taken before the first await: the save and the lease restore go on through this pointer even
    // when the page has gone, so the container must outlive the run.
    Container* container = &self->m_container;
    const bool toCertification = environment == QLatin1String("development");
    auto ask = ConfirmDialog::ask(
        self, toCertification ? QStringLiteral("Pasar a Certificación") : QStringLiteral("Volver a Producción"),
        toCertification ? QStringLiteral("El terminal emitirá documentos de prueba con folios del CAF de certificación, "
                                         "sin valor tributario, hasta volver a Producción. ¿Continuar?")
                        : QStringLiteral("El terminal volverá a emitir documentos reales con folios del CAF de "
                                         "producción. ¿Continuar?"),
        toCertification ? QStringLiteral("Pasar a Certificación") : QStringLiteral("Volver a Producción"));
    const bool yes = co_await ask;
    if (!self) co_return;
    if (!yes) {
        self->m_busy = false;
        // The switch may already show the refused choice; follow() sets it back to what the record
        // holds.
        self->follow();
        co_return;
    }
    try {
        auto save = container->read(deviceInfoProvider).setEnvironment(environment);
        co_await save;
        AppLogger::info(QStringLiteral("dev"), QStringLiteral("ambiente tributario: ") + environment);
        // Runs only after the save has finished, so the leases are restored with the new
        // environment already stored. If the save throws, this step is skipped.
        auto restore = container->read(folioOrchestratorProvider).restoreLeases();
        co_await restore;
    } catch (const std::exception& e) {
        // The page may have closed during either await; the error is then dropped, as there is no
        // snack bar left to show it.
        if (self) self->m_snack->showError(QStringLiteral("Error: ") + QString::fromStdString(e.what()));
    }
    if (!self) co_return;
    self->m_busy = false;
    // Reached after success and failure alike, so the switch ends on the environment the record
    // really has, not on the one that was asked for.
    self->follow();
}

}  // namespace palvenor::devtools
