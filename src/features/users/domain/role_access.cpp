/*
 * Keeps an administrator's choice of modules and pages and converts it from and to a role's
 * permission keys. Module and section keys share one flat list, and a section is tied to its
 * module by the "module." prefix. Loading sorts the keys into chosen, partial and unknown, the
 * toggles edit the first two, and flatKeys and flatPerms read the result back for saving.
 */
#include "features/users/domain/role_access.h"

#include "core/permissions/module_permissions.h"

namespace palvenor {

RoleAccess::RoleAccess(QList<ModuleDef> catalogue) : m_catalogue(std::move(catalogue)) {}

// The pointer leads into m_catalogue, which no method changes after construction. It is null for a
// key that is not a module of the catalogue.
const ModuleDef* RoleAccess::module(const QString& key) const {
    for (const ModuleDef& m : m_catalogue) {
        if (m.key == key) return &m;
    }
    return nullptr;
}

void RoleAccess::add(const QString& key) {
    if (!m_selected.contains(key)) m_selected.append(key);
}

void RoleAccess::load(const QList<PermissionEntity>& permissions) {
    QSet<QString> known;
    for (const ModuleDef& m : m_catalogue) {
        known.insert(m.key);
        for (const ModuleSection& s : m.sections) known.insert(s.permissionKey);
    }
    m_selected.clear();
    m_partial.clear();
    m_unknown.clear();
    // Judged on the raw list, not on the keys that survive: a list holding one blank key leaves
    // "every module" off and nothing chosen.
    m_allModules = permissions.isEmpty();
    for (const PermissionEntity& p : permissions) {
        const QString key = p.module.trimmed().toLower();
        if (key.isEmpty()) continue;
        if (known.contains(key)) {
            add(key);
            if (isSectionPermission(key)) m_partial.insert(permissionModuleOf(key));
        } else if (!m_unknown.contains(key)) {
            m_unknown.append(key);
        }
    }
}

void RoleAccess::toggleModule(const QString& moduleKey, bool on) {
    if (on) {
        add(moduleKey);
    } else {
        // The dot keeps a module from catching a longer name: "cat." matches "cat.a" but not
        // "catalog.a".
        const QString prefix = moduleKey + QLatin1Char('.');
        m_selected.removeIf([&](const QString& k) { return k.startsWith(prefix); });
        m_selected.removeAll(moduleKey);
    }
    m_partial.remove(moduleKey);
}

void RoleAccess::setPartial(const QString& moduleKey, bool partial) {
    const ModuleDef* m = module(moduleKey);
    if (partial) {
        m_partial.insert(moduleKey);
        // A module turned partial with no page chosen starts with its first one, so the switch
        // itself does not make the form invalid.
        if (m && !m->sections.isEmpty() && chosenSections(moduleKey).isEmpty()) add(m->sections.first().permissionKey);
    } else {
        m_partial.remove(moduleKey);
        const QString prefix = moduleKey + QLatin1Char('.');
        m_selected.removeIf([&](const QString& k) { return k.startsWith(prefix); });
    }
}

void RoleAccess::toggleSection(const QString& moduleKey, const QString& sectionKey, bool ticked) {
    if (ticked) {
        add(moduleKey);
        add(sectionKey);
    } else {
        // The module stays on and partial even when its last page goes, which is the state
        // isInvalid reports.
        m_selected.removeAll(sectionKey);
    }
}

QStringList RoleAccess::chosenSections(const QString& moduleKey) const {
    const QString prefix = moduleKey + QLatin1Char('.');
    QStringList out;
    for (const QString& k : m_selected) {
        if (k.startsWith(prefix)) out.append(k);
    }
    return out;
}

bool RoleAccess::isInvalid(const QString& moduleKey) const {
    const ModuleDef* m = module(moduleKey);
    return m && isOn(moduleKey) && !m->sections.isEmpty() && isPartial(moduleKey) && chosenSections(moduleKey).isEmpty();
}

bool RoleAccess::hasInvalid() const {
    for (const ModuleDef& m : m_catalogue) {
        if (isInvalid(m.key)) return true;
    }
    return false;
}

QStringList RoleAccess::flatKeys() const {
    QStringList keys;
    for (const ModuleDef& m : m_catalogue) {
        if (!isOn(m.key)) continue;
        keys.append(m.key);
        if (isPartial(m.key)) keys.append(chosenSections(m.key));
    }
    keys = canonicalizePermissionKeys(keys);
    for (const QString& k : m_unknown) {
        // An unknown page of a known module is dropped: with "catalog" in the catalogue, an
        // unlisted "catalog.old" goes, while "legacy.old" stays if "legacy" is not there.
        if (!module(permissionModuleOf(k)) && !keys.contains(k)) keys.append(k);
    }
    return keys;
}

QList<PermissionEntity> RoleAccess::flatPerms() const {
    QList<PermissionEntity> out;
    // The choices themselves are left alone, so turning "every module" off again brings them back.
    if (m_allModules) return out;
    for (const QString& k : flatKeys()) out.append(PermissionEntity{k, QStringLiteral("view")});
    return out;
}

QString roleAccessSummary(const QList<PermissionEntity>& permissions) {
    QSet<QString> modules;
    int sections = 0;
    for (const PermissionEntity& p : permissions) {
        // The set counts a module once however many keys it has: "catalog", "catalog.products" and
        // "catalog.brands" give "1 módulo · 2 páginas".
        modules.insert(permissionModuleOf(p.module));
        if (isSectionPermission(p.module)) ++sections;
    }
    if (modules.isEmpty()) return QStringLiteral("Todos los módulos");
    QString text = QString::number(modules.size()) +
                   (modules.size() == 1 ? QStringLiteral(" módulo") : QStringLiteral(" módulos"));
    if (sections > 0) {
        text += QStringLiteral(" · ") + QString::number(sections) +
                (sections == 1 ? QStringLiteral(" página") : QStringLiteral(" páginas"));
    }
    return text;
}

}  // namespace palvenor
