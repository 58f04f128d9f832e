/*
 * Computes what the home page shows: the greeting, the organisation and store texts, and the
 * module cards the user's permissions grant. HomeDashboardNotifier listens to the session, the
 * device record and the organisation source, and rebuilds its whole value from all three whenever
 * one changes. The session and device are required, while the organisation only fills in texts.
 * The card functions are separate and hold no state: homeCardsFor() builds the cards from the
 * permissions, and homeModuleDestination() and showsSectionPicker() decide what a tap on one does.
 */
#include "features/home/domain/home_dashboard.h"

#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"
#include "features/settings/presentation/org_config_providers.h"

#include <QRegularExpression>

namespace palvenor {

QString homeFirstName(const QString& userName) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Trimming and skipping empty parts leave no empty words, so a name made only of blanks gives
    // an empty list and then an empty result.
    const QStringList words = userName.trimmed().split(blanks, Qt::SkipEmptyParts);
    return words.isEmpty() ? QString() : words.first();
}

// Expects an hour from 0 to 23 and does not check it. The hours after midnight count as morning: 3
// gives "Buenos días, ".
QString homeGreeting(const QString& firstName, int hour) {
    QString opening;
    if (hour < 12) {
        opening = QStringLiteral("Buenos días, ");
    } else if (hour < 19) {
        opening = QStringLiteral("Buenas tardes, ");
    } else {
        opening = QStringLiteral("Buenas noches, ");
    }
    return opening + firstName + QStringLiteral(" 👋");
}

// Follows the organisation settings' current organisation; none while it loads or fails.
Provider<HomeOrgSource> homeOrgSourceProvider("homeOrgSourceProvider", [](Container& c) {
    auto source = std::make_shared<HomeOrgSource>();
    std::shared_ptr<CurrentOrgNotifier> org = c.readShared(currentOrgProvider);
    // Captures raw pointers on purpose: a shared pointer to the source inside its own connection
    // would keep the source alive. The source is also the connection's context, so the link ends
    // when it is destroyed.
    auto follow = [target = source.get(), org = org.get()] {
        const std::optional<OrgEntity>* value = org->state().valueOrNull();
        if (value && value->has_value()) {
            target->setState(HomeOrgInfo{(*value)->name, (*value)->avatarPath});
        } else if (!org->state().isLoading()) {
            // Reached when loading has ended without an organisation, by failure or because there
            // is none. While a load without a value is running, neither branch applies and the
            // source keeps what it had, which at the start is none.
            target->setState(std::nullopt);
        }
    };
    QObject::connect(org.get(), &StateHolderBase::changed, source.get(), follow);
    follow();
    return source;
});

HomeDashboardNotifier::HomeDashboardNotifier(Container& container, QObject* parent)
    : StateHolder(HomeDashboardState::loading(), parent), m_container(container) {
    connect(&container.read(sessionProvider), &StateHolderBase::changed, this, &HomeDashboardNotifier::refresh);
    connect(&container.read(deviceInfoProvider), &StateHolderBase::changed, this, &HomeDashboardNotifier::refresh);
    connect(&container.read(homeOrgSourceProvider), &StateHolderBase::changed, this, &HomeDashboardNotifier::refresh);
    // The signals tell only of later changes; without this call the state would stay loading even
    // if the session and device are already known.
    refresh();
}

void HomeDashboardNotifier::refresh() {
    const SessionState& session = m_container.read(sessionProvider).state();
    const DeviceInfoState& device = m_container.read(deviceInfoProvider).state();
    const AuthSessionPtr* s = session.valueOrNull();
    const std::optional<DeviceInfoEntity>* d = device.valueOrNull();
    // Two levels are tested for each source: no value at all (still loading or failed), and a
    // value that is itself empty, such as a null session pointer. The dereferences below rely on
    // this check.
    if (!s || !*s || !d || !d->has_value()) {
        setState(HomeDashboardState::loading());
        return;
    }
    const std::optional<HomeOrgInfo>& org = m_container.read(homeOrgSourceProvider).state();
    HomeDashboardData data;
    data.firstName = homeFirstName((*s)->userName());
    // A missing organisation does not hold back the dashboard; its name and picture path stay
    // empty until the source changes and refresh() runs again.
    data.orgName = org ? org->name : QString();
    data.orgAvatarPath = org ? org->avatarPath : QString();
    data.storeName = (*d)->storeName;
    data.storeAddress = (*d)->storeAddress;
    setState(HomeDashboardState::data(std::move(data)));
}

// ---- module cards ------------------------------------------------------------------------

QList<ModuleSection> productsSectionsForHome(const ModulePermissions& p) {
    return p.filterSections(productsModuleSections());
}
QList<ModuleSection> salesSectionsForHome(const ModulePermissions& p) {
    return p.filterSections(salesModuleSections());
}
QList<ModuleSection> purchasesSectionsForHome(const ModulePermissions& p) {
    return p.filterSections(purchasesModuleSections());
}
QList<ModuleSection> commitmentsSectionsForHome(const ModulePermissions& p) {
    return p.filterSections(commitmentsModuleSections());
}
QList<ModuleSection> usersSectionsForHome(const ModulePermissions& p) {
    return p.filterSections(usersModuleSections());
}

QString settingsLandingRoute(const ModulePermissions& p) {
    const QList<ModuleSection> sections = p.filterSections(settingsPermissionSections());
    // With no settings section granted, the general settings route is used.
    return sections.isEmpty() ? QStringLiteral("/settings") : sections.first().route;
}

std::optional<QString> moduleCardDestination(const QList<ModuleSection>& sections, const QString& moduleRoute) {
    if (sections.isEmpty()) return moduleRoute;
    if (sections.size() == 1) return sections.first().route;
    // With several sections there is no single answer, so the caller has to let the user choose.
    return std::nullopt;
}

std::optional<QString> homeModuleDestination(const HomeModuleDef& module) {
    // Such a card never asks: with three sections granted it goes to the first one's route, and
    // with none it falls back to the module's own route.
    if (module.opensFirstSection) return module.sections.isEmpty() ? module.route : module.sections.first().route;
    return moduleCardDestination(module.sections, module.route);
}

bool showsSectionPicker(const HomeModuleDef& module) {
    // True exactly when homeModuleDestination() gives no route, so the two must be changed
    // together.
    return module.sections.size() >= 2 && !module.opensFirstSection;
}

HomeCards homeCardsFor(const ModulePermissions& p, bool devToolsUnlocked) {
    // Keys and icon names are read as Latin-1 and must stay plain ASCII; the texts with accents
    // come in as QString.
    auto def = [](const char* key, const char* icon, const QString& label, const QString& description,
                  const QString& route, QList<ModuleSection> sections, bool opensFirst) {
        return HomeModuleDef{QString::fromLatin1(key), QString::fromLatin1(icon), label, description, route,
                             std::move(sections), opensFirst};
    };
    const QList<HomeModuleDef> operations{
        def("pos", "point_of_sale", QStringLiteral("Punto de Venta"), QStringLiteral("Carrito y cobro"),
            QStringLiteral("/pos"), {}, false),
        def("catalog", "inventory_2", QStringLiteral("Productos"), QStringLiteral("Catálogo, servicios y stock"),
            QStringLiteral("/catalog"), productsSectionsForHome(p), true),
        def("sales", "insights", QStringLiteral("Ventas"), QStringLiteral("Reportes, clientes y promociones"),
            QStringLiteral("/sales"), salesSectionsForHome(p), true),
        def("purchases", "receipt_long", QStringLiteral("Compras"), QStringLiteral("Órdenes, recepciones y proveedores"),
            QStringLiteral("/purchases"), purchasesSectionsForHome(p), true),
        def("commitments", "event_note", QStringLiteral("Compromisos"),
            QStringLiteral("Vencimientos y cuentas por pagar"), QStringLiteral("/commitments"),
            commitmentsSectionsForHome(p), true),
    };
    // The settings card gets its landing route directly and an empty section list, so
    // homeModuleDestination() returns that route unchanged.
    const QList<HomeModuleDef> administration{
        def("users", "manage_accounts", QStringLiteral("Usuarios"), QStringLiteral("Personas y roles"),
            QStringLiteral("/users"), usersSectionsForHome(p), true),
        def("settings", "settings", QStringLiteral("Configuración"), QStringLiteral("Preferencias del sistema"),
            settingsLandingRoute(p), {}, false),
    };
    HomeCards cards;
    for (const HomeModuleDef& m : operations) {
        // The card's key is what the permissions are asked about, so it must match the module key
        // they use. A granted module stays even when its section list is empty.
        if (p.allowsModule(m.key)) cards.operations << m;
    }
    for (const HomeModuleDef& m : administration) {
        if (p.allowsModule(m.key)) cards.administration << m;
    }
    // This card depends on the unlock alone and is not checked against the permissions.
    if (devToolsUnlocked) {
        cards.administration << def("dev", "developer_mode", QStringLiteral("Dev Tools"),
                                    QStringLiteral("Herramientas de desarrollo"), QStringLiteral("/dev"), {}, false);
    }
    return cards;
}

}  // namespace palvenor
