#pragma once

#include "core/permissions/module_catalog.h"

#include <QList>
#include <QWidget>

namespace palvenor {

class AppRouter;
class AppShellPageBar;

// The purchases module's sections, in menu order.
enum class PurchasesTab { ordenes, proveedores };

// The frame of the purchases module's section pages: the shell's page bar titled with the tab's
// label and carrying the page's actions, and the body. Transparent: the shell shows through.
class PurchasesModuleScaffold : public QWidget {
    Q_OBJECT
public:
    PurchasesModuleScaffold(AppRouter& router, PurchasesTab tab, QWidget* body, const QList<QWidget*>& actions = {},
                            QWidget* parent = nullptr);
    PurchasesTab tab() const { return m_tab; }
    AppShellPageBar* pageBar() const { return m_bar; }

private:
    PurchasesTab m_tab;
    AppShellPageBar* m_bar;
};

}  // namespace palvenor
