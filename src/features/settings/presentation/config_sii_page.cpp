#include "features/settings/presentation/config_sii_page.h"

#include "core/router/app_router.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/auth/domain/session_notifier.h"
#include "features/settings/presentation/settings_views.h"
#include "features/sii/presentation/widgets/sii_certificate_section.h"
#include "features/sii/presentation/widgets/sii_folios_section.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

namespace palvenor {

namespace {

QString configSiiOrgId(Container& container) {
    const AuthSessionPtr session = container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

}  // namespace

ConfigSiiPage::ConfigSiiPage(Container& container, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("configSiiPage"));
    const QString orgId = configSiiOrgId(container);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(24);
    m_certificate = new SiiCertificateSection(container, orgId, column);
    layout->addWidget(m_certificate);
    auto* foliosCard = new QFrame(column);
    foliosCard->setProperty("pvRole", QStringLiteral("card"));
    auto* foliosLayout = new QVBoxLayout(foliosCard);
    foliosLayout->setContentsMargins(20, 20, 20, 20);
    m_folios = new SiiFoliosSection(container, orgId, QStringLiteral("production"), foliosCard);
    foliosLayout->addWidget(m_folios);
    layout->addWidget(foliosCard);
    layout->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(column);
    scroll->viewport()->setAutoFillBackground(false);
    column->setAutoFillBackground(false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsModuleScaffold(container.read(routerProvider), SettingsTab::sii, scroll, {}, nullptr, this));
    m_snack = new SnackBar(this);
    connect(m_certificate, &SiiCertificateSection::message, m_snack,
            [this](const QString& text, bool error) { m_snack->showMessage(text, error); });
    connect(m_folios, &SiiFoliosSection::message, m_snack,
            [this](const QString& text, bool error) { m_snack->showMessage(text, error); });
}

void registerConfigSiiPage(Container& container) {
    Container* c = &container;
    container.read(routerProvider).routes().setPage(QStringLiteral("/settings/sii"), [c](const RouteMatch&) -> QWidget* {
        return new ConfigSiiPage(*c);
    });
}

}  // namespace palvenor
