#include "features/catalog/presentation/products_module_scaffold.h"

#include "core/widgets/app_shell/app_shell_page_bar.h"

#include <QLabel>
#include <QVBoxLayout>

namespace palvenor {

ModuleSection productsTabSection(ProductsTab tab) {
    // The enumerator is used as an index, so ProductsTab and the list must keep the same order:
    // precios reads entry 2.
    return productsModuleSections().at(static_cast<int>(tab));
}

ProductsModuleScaffold::ProductsModuleScaffold(AppRouter& router, ProductsTab tab, QWidget* body,
                                               const QList<QWidget*>& actions, QWidget* parent)
    : QWidget(parent),
      m_tab(tab),
      m_bar(new AppShellPageBar(router, productsTabSection(tab).label, actions, this)),
      m_body(body) {
    setObjectName(QStringLiteral("productsModuleScaffold"));
    setAttribute(Qt::WA_TranslucentBackground);  // the shell's page colour shows through
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_bar);
    // A null body leaves the bar alone; otherwise the scaffold becomes its parent and gives it the
    // remaining height.
    if (m_body) {
        m_body->setParent(this);
        column->addWidget(m_body, 1);
    }
}

QWidget* productsSectionPlaceholder(AppRouter& router, ProductsTab tab) {
    auto* note = new QLabel(productsTabSection(tab).label + QStringLiteral(": esta sección se muestra aquí."));
    note->setProperty("pvRole", QStringLiteral("muted"));
    note->setAlignment(Qt::AlignCenter);
    return new ProductsModuleScaffold(router, tab, note);
}

}  // namespace palvenor
