#pragma once

#include "core/permissions/module_catalog.h"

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

// The frame the sales module's section pages share (reports, customers, promotions): the shell's
// page bar titled with the tab's label and carrying the page's actions, the body below it, and an
// optional floating button kept at the body's bottom-right corner. The page background stays
// transparent so the shell behind it shows through.
class SalesModuleScaffold : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFabInset = 16;

    SalesModuleScaffold(AppRouter& router, SalesTab tab, QWidget* body, const QList<QWidget*>& actions = {},
                        QWidget* floatingButton = nullptr, QWidget* parent = nullptr);

    SalesTab tab() const { return m_tab; }
    AppShellPageBar* pageBar() const { return m_bar; }
    QWidget* body() const { return m_body; }
    QWidget* floatingButton() const { return m_fab; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeFloatingButton();

    SalesTab m_tab;
    AppShellPageBar* m_bar;
    QWidget* m_body;
    QPointer<QWidget> m_fab;
};

}  // namespace palvenor
