/*
 * Stacks the shell's page bar above a page body, with the bar's label taken from the section that
 * matches the tab.
 */
#include "features/purchases/presentation/purchases_module_scaffold.h"

#include "core/widgets/app_shell/app_shell_page_bar.h"

#include <QVBoxLayout>

namespace palvenor {

// The tab's enum value is the index into purchasesModuleSections(), so both must keep the same
// order and length.
PurchasesModuleScaffold::PurchasesModuleScaffold(AppRouter& router, PurchasesTab tab, QWidget* body,
                                                 const QList<QWidget*>& actions, QWidget* parent)
    : QWidget(parent),
      m_tab(tab),
      m_bar(new AppShellPageBar(router, purchasesModuleSections().at(static_cast<int>(tab)).label, actions, this)) {
    setObjectName(QStringLiteral("purchasesModuleScaffold"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_bar);
    // A null body leaves just the bar; otherwise the scaffold becomes its parent.
    if (body) {
        body->setParent(this);
        column->addWidget(body, 1);
    }
}

}  // namespace palvenor
