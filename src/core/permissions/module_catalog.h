#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace palvenor {

// One section of a module: its page, the key that grants it and how menus show it.
struct ModuleSection {
    QString label;
    QString icon;  // Material Icons ligature name
    QString route;
    QString permissionKey;
    QString description;

    bool operator==(const ModuleSection&) const = default;
};

// One module of the back office and its sections (empty for modules without sections).
struct ModuleDef {
    QString key;
    QString label;
    QList<ModuleSection> sections;

    bool operator==(const ModuleDef&) const = default;
};

// Section lists of each module, in menu order; every call builds a new list.
QList<ModuleSection> productsModuleSections();
QList<ModuleSection> salesModuleSections();
QList<ModuleSection> purchasesModuleSections();
QList<ModuleSection> commitmentsModuleSections();
QList<ModuleSection> usersModuleSections();
QList<ModuleSection> settingsPermissionSections();

// The module catalogue, in the order the home page and the role editor show it.
QList<ModuleDef> appModules();

// The first module of the catalogue with that key, or none.
std::optional<ModuleDef> moduleDefFor(const QString& moduleKey);

// Every key of the catalogue: each module's key followed by its sections' keys.
QStringList allKnownPermissionKeys();

}  // namespace palvenor
