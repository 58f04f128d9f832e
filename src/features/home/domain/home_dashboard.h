#pragma once

#include "core/permissions/module_catalog.h"
#include "core/permissions/module_permissions.h"
#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace palvenor {

// What the home page shows about who works where; all texts, empty when unknown.
struct HomeDashboardData {
    QString firstName;
    QString orgName;
    QString orgAvatarPath;
    QString storeName;
    QString storeAddress;

    bool operator==(const HomeDashboardData&) const = default;
};

// The first word of a user name, blanks around it ignored ("  Ana María " gives "Ana").
QString homeFirstName(const QString& userName);
// "Buenos días, " before 12, "Buenas tardes, " from 12 to 18, "Buenas noches, " from 19; then the
// name and a waving hand.
QString homeGreeting(const QString& firstName, int hour);

// The current organisation as the home page needs it (name and picture path).
struct HomeOrgInfo {
    QString name;
    QString avatarPath;

    bool operator==(const HomeOrgInfo&) const = default;
};

// Where the home page learns the current organisation: it follows `currentOrgProvider` (none while
// that loads or fails); tests may set it directly.
class HomeOrgSource : public StateHolder<std::optional<HomeOrgInfo>> {
    Q_OBJECT
public:
    explicit HomeOrgSource(QObject* parent = nullptr) : StateHolder(std::nullopt, parent) {}
    using StateHolder::setState;
};
extern Provider<HomeOrgSource> homeOrgSourceProvider;

using HomeDashboardState = AsyncValue<HomeDashboardData>;

// The dashboard's data, rebuilt on every change of the session, the device record or the
// organisation. Loading while the session or the device record has no value (still loading,
// failed or absent). Made by the page that shows it and gone with it.
class HomeDashboardNotifier : public StateHolder<HomeDashboardState> {
    Q_OBJECT
public:
    explicit HomeDashboardNotifier(Container& container, QObject* parent = nullptr);
    // Computes the value again (the failure panel's "Reintentar").
    void refresh();

private:
    Container& m_container;
};

// ---- module cards ------------------------------------------------------------------------

// One module card of the home page.
struct HomeModuleDef {
    QString key;
    QString icon;  // Material Icons ligature
    QString label;
    QString description;
    QString route;
    QList<ModuleSection> sections;
    bool opensFirstSection = false;
};

QList<ModuleSection> productsSectionsForHome(const ModulePermissions& permissions);
QList<ModuleSection> salesSectionsForHome(const ModulePermissions& permissions);
QList<ModuleSection> purchasesSectionsForHome(const ModulePermissions& permissions);
QList<ModuleSection> commitmentsSectionsForHome(const ModulePermissions& permissions);
QList<ModuleSection> usersSectionsForHome(const ModulePermissions& permissions);
// The route of the first settings section the user may see.
QString settingsLandingRoute(const ModulePermissions& permissions);

// The module route without sections, the only section's route with one, none with several.
std::optional<QString> moduleCardDestination(const QList<ModuleSection>& sections, const QString& moduleRoute);
// Where a tap on the card goes; none when the section chooser must ask.
std::optional<QString> homeModuleDestination(const HomeModuleDef& module);
// A tap opens the section chooser: at least two sections and not opening the first.
bool showsSectionPicker(const HomeModuleDef& module);

// The cards the permissions grant, in catalogue order, in their two groups; the developer
// tools card ends the administration group when the tools are unlocked.
struct HomeCards {
    QList<HomeModuleDef> operations;
    QList<HomeModuleDef> administration;
};
HomeCards homeCardsFor(const ModulePermissions& permissions, bool devToolsUnlocked);

// Four columns from 600 logical pixels of width, else two.
inline int homeGridColumns(int availableWidth) {
    return availableWidth >= 600 ? 4 : 2;
}

}  // namespace palvenor
