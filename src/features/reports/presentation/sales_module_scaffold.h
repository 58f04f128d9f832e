#pragma once

#include "core/permissions/module_catalog.h"
#include "core/widgets/app_shell/module_section_scaffold.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace palvenor {

class AppRouter;
class AppShellPageBar;

// The sections of the sales module, in menu order.
enum class SalesTab { reportes, clientes, promociones };

// The section of a tab (label, icon, route, key, description), as salesModuleSections lists it.
ModuleSection salesTabSection(SalesTab tab);

// The frame the sales module's section pages share (reports, customers, promotions), titled with the
// tab's label.
class SalesModuleScaffold : public ModuleSectionScaffold {
    Q_OBJECT
public:
    SalesModuleScaffold(AppRouter& router, SalesTab tab, QWidget* body, const QList<QWidget*>& actions = {},
                        QWidget* floatingButton = nullptr, QWidget* parent = nullptr);

    SalesTab tab() const { return m_tab; }

private:
    SalesTab m_tab;
};

}  // namespace palvenor
