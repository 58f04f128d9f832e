/*
 * Decides what a user's granted keys open. fromKeys normalises them into a list that keeps their
 * order and a set for quick lookup, which must hold the same keys. The checks then go from wide to
 * narrow: unrestricted first, then the module, then its marked sections.
 */
#include "core/permissions/module_permissions.h"

namespace palvenor {

QString permissionModuleOf(const QString& key) {
    const qsizetype dot = key.indexOf(QLatin1Char('.'));
    return dot < 0 ? key : key.left(dot);
}

bool isSectionPermission(const QString& key) {
    return key.contains(QLatin1Char('.'));
}

// Collects the input first, so a module key may follow its sections: "catalog.stock", "catalog"
// becomes "catalog", "catalog.stock". Keys are compared as given, without trimming or
// lower-casing.
QStringList canonicalizePermissionKeys(const QStringList& keys) {
    const QSet<QString> input(keys.cbegin(), keys.cend());
    QStringList out;
    auto add = [&out](const QString& key) {
        if (!out.contains(key)) out << key;
    };
    for (const QString& key : keys) {
        if (key.trimmed().isEmpty()) continue;
        if (!isSectionPermission(key)) {
            add(key);
            continue;
        }
        const QString module = permissionModuleOf(key);
        if (!input.contains(module)) continue;
        add(module);
        add(key);
    }
    return out;
}

ModulePermissions ModulePermissions::fromKeys(const QStringList& keys) {
    ModulePermissions p;
    for (const QString& raw : keys) {
        const QString key = raw.trimmed().toLower();
        if (key.isEmpty() || p.m_set.contains(key)) continue;
        p.m_set.insert(key);
        p.m_keys << key;
    }
    return p.isUnrestricted() ? unrestricted() : p;
}

const ModulePermissions& ModulePermissions::unrestricted() {
    static const ModulePermissions value;
    return value;
}

bool ModulePermissions::allowsModule(const QString& moduleKey) const {
    return isUnrestricted() || m_set.contains(moduleKey);
}

QStringList ModulePermissions::markedSectionsOf(const QString& moduleKey) const {
    // The dot keeps "users" from matching a key such as "users2.people".
    const QString prefix = moduleKey + QLatin1Char('.');
    QStringList marked;
    for (const QString& key : m_keys) {
        if (key.startsWith(prefix)) marked << key;
    }
    return marked;
}

bool ModulePermissions::allowsSection(const QString& sectionKey) const {
    if (isUnrestricted()) return true;
    const QString module = permissionModuleOf(sectionKey);
    if (!allowsModule(module)) return false;
    // One marked section is enough to narrow the module, even if the catalogue does not list it.
    if (!markedSectionsOf(module).isEmpty()) return m_set.contains(sectionKey);
    return true;
}

bool ModulePermissions::allows(const QString& key) const {
    return isSectionPermission(key) ? allowsSection(key) : allowsModule(key);
}

// A non-empty input gives a non-empty result, which permissionFallbackRoute relies on when it
// takes the first element.
QList<ModuleSection> ModulePermissions::filterSections(const QList<ModuleSection>& sections) const {
    if (isUnrestricted() || sections.isEmpty()) return sections;
    QList<ModuleSection> kept;
    for (const auto& section : sections) {
        if (allowsSection(section.permissionKey)) kept << section;
    }
    return kept.isEmpty() ? sections : kept;
}

}  // namespace palvenor
