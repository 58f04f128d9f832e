#pragma once

#include "core/permissions/module_catalog.h"
#include "features/users/domain/user_entities.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace palvenor {

// What the role form lets an administrator choose, over the module catalogue read once.
// A module is on while `selectedKeys` holds its key; a partial module grants only its chosen
// sections. Keys the catalogue does not know are kept aside and never change.
class RoleAccess {
public:
    explicit RoleAccess(QList<ModuleDef> catalogue = appModules());

    // Loads a role's keys: trimmed, lower-cased, empty ones skipped; known keys are chosen (a
    // section key makes its module partial), unknown ones kept aside. An empty list starts with
    // "every module" on; a new role (none) starts with it off.
    void load(const QList<PermissionEntity>& permissions);

    void toggleModule(const QString& moduleKey, bool on);
    void setPartial(const QString& moduleKey, bool partial);
    void toggleSection(const QString& moduleKey, const QString& sectionKey, bool ticked);
    // "Todos los módulos": while on, saving sends the empty list (no restriction).
    void setAllModules(bool on) { m_allModules = on; }

    bool allModules() const { return m_allModules; }
    bool isOn(const QString& moduleKey) const { return m_selected.contains(moduleKey); }
    bool isPartial(const QString& moduleKey) const { return m_partial.contains(moduleKey); }
    // The module's chosen section keys, in the order they were chosen.
    QStringList chosenSections(const QString& moduleKey) const;
    // On, with sections, partial and none chosen.
    bool isInvalid(const QString& moduleKey) const;
    bool hasInvalid() const;
    // The keys to send, before "every module" is considered: catalogue order, each module key
    // then its chosen sections when partial, canonicalised; then the unknown keys whose module
    // the catalogue does not know.
    QStringList flatKeys() const;
    // What saving sends: the empty list while "every module" is on, else flatKeys() as "view".
    QList<PermissionEntity> flatPerms() const;
    // Saving would send no key by accident: "every module" is off and flatKeys() is empty.
    bool isEmptyChoice() const { return !m_allModules && flatKeys().isEmpty(); }
    bool canSave() const { return !hasInvalid() && !isEmptyChoice(); }

    const QList<ModuleDef>& catalogue() const { return m_catalogue; }
    const QStringList& selectedKeys() const { return m_selected; }
    const QStringList& unknownKeys() const { return m_unknown; }

private:
    const ModuleDef* module(const QString& key) const;
    void add(const QString& key);

    QList<ModuleDef> m_catalogue;
    QStringList m_selected;  // ordered set: the order keys were added in
    QSet<QString> m_partial;
    QStringList m_unknown;
    bool m_allModules = false;
};

// The role card's summary: "Todos los módulos", or "2 módulos · 3 páginas".
QString roleAccessSummary(const QList<PermissionEntity>& permissions);

}  // namespace palvenor
