/*
 * Builds the frame of the sales module's pages by looking up a tab's section and passing its label
 * to the base scaffold as the title.
 */
#include "features/reports/presentation/sales_module_scaffold.h"


namespace palvenor {

ModuleSection salesTabSection(SalesTab tab) {
    // The enum value is the list position: promociones is 2 and takes the third section, so both
    // orders must match.
    return salesModuleSections().at(static_cast<int>(tab));
}

SalesModuleScaffold::SalesModuleScaffold(AppRouter& router, SalesTab tab, QWidget* body,
                                         const QList<QWidget*>& actions, QWidget* floatingButton,
                                         QWidget* parent)
    : ModuleSectionScaffold(router, salesTabSection(tab).label, body, actions, floatingButton, parent), m_tab(tab) {
    setObjectName(QStringLiteral("salesModuleScaffold"));
}

}  // namespace palvenor
