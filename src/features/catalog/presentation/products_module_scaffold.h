#pragma once

#include "core/permissions/module_catalog.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace palvenor {

class AppRouter;
class AppShellPageBar;

// The sections of the products module, in menu order.
enum class ProductsTab { productos, servicios, precios, stock, inventarios, movimientos };

// The section of a tab (label, icon, route, key, description), as productsModuleSections lists it.
ModuleSection productsTabSection(ProductsTab tab);

// The frame the products module's section pages share: the shell's page bar titled with the
// tab's label and carrying the page's actions, the body, and an optional floating button placed
// by its owner (ListPrimaryAction::fab places itself over the body).
class ProductsModuleScaffold : public QWidget {
    Q_OBJECT
public:
    ProductsModuleScaffold(AppRouter& router, ProductsTab tab, QWidget* body, const QList<QWidget*>& actions = {},
                           QWidget* parent = nullptr);

    ProductsTab tab() const { return m_tab; }
    AppShellPageBar* pageBar() const { return m_bar; }
    QWidget* body() const { return m_body; }

private:
    ProductsTab m_tab;
    AppShellPageBar* m_bar;
    QWidget* m_body;
};

// The page of a section whose screen another part of the program provides: the scaffold with a
// short note naming the section.
QWidget* productsSectionPlaceholder(AppRouter& router, ProductsTab tab);

}  // namespace palvenor
