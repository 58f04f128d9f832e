#pragma once

#include "core/permissions/module_catalog.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace palvenor {

// The module of a key: the text before its first "." (the whole key when it has none).
QString permissionModuleOf(const QString& key);

// True for a section key ("catalog.stock"), false for a module key ("catalog").
bool isSectionPermission(const QString& key);

// The keys a role may be saved with: module keys, and section keys only when their module key
// is in the input too (placed after it). Each key once, blank keys dropped.
QStringList canonicalizePermissionKeys(const QStringList& keys);

// The keys granted to the signed-in user. No key at all means unrestricted (no session, or
// a session without restriction); a module key alone grants all of its sections; a module key
// with some of its section keys grants only those sections; a section key without its module
// key grants nothing.
class ModulePermissions {
public:
    // The unrestricted value.
    ModulePermissions() = default;

    // Trimmed, lower-cased, blank keys dropped, each key once, in the order first seen.
    static ModulePermissions fromKeys(const QStringList& keys);
    static const ModulePermissions& unrestricted();

    bool isUnrestricted() const { return m_keys.isEmpty(); }
    // Exact and case-sensitive: granted keys are already lower-case.
    bool allowsModule(const QString& moduleKey) const;
    bool allowsSection(const QString& sectionKey) const;
    // A section key or a module key.
    bool allows(const QString& key) const;
    // The granted keys that name sections of the module, in the order first seen.
    QStringList markedSectionsOf(const QString& moduleKey) const;
    // The allowed sections in their order; the whole list when none is allowed (a shell
    // never shows an empty menu) or when unrestricted.
    QList<ModuleSection> filterSections(const QList<ModuleSection>& sections) const;

    const QStringList& keys() const { return m_keys; }

    bool operator==(const ModulePermissions& other) const { return m_keys == other.m_keys; }

private:
    QStringList m_keys;  // order first seen
    QSet<QString> m_set;
};

}  // namespace palvenor
