#pragma once

#include "core/permissions/module_catalog.h"
#include "core/widgets/app_shell/app_shell_destination.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace palvenor {

class AppShell;
class Container;
class ModulePermissions;

// A module's shell: an AppShell whose menu holds the module's sections that the user may
// open (all of them when none is granted), following changes of the permissions.
class ModuleShell : public QWidget {
    Q_OBJECT
public:
    ModuleShell(Container& container, const QString& title, const QList<ModuleSection>& sections,
                const QString& location, QWidget* page, QWidget* parent = nullptr);

    AppShell* shell() const { return m_shell; }
    QString title() const { return m_title; }
    void setLocation(const QString& location);
    void setPage(QWidget* page);

    // The menu entries for the sections the permissions keep, in the sections' order.
    static QList<AppShellDestination> destinationsFor(const ModulePermissions& permissions,
                                                      const QList<ModuleSection>& sections);

private:
    void refreshDestinations();

    Container& m_container;
    QString m_title;
    QList<ModuleSection> m_sections;
    AppShell* m_shell;
};

}  // namespace palvenor
