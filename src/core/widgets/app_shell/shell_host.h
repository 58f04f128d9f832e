#pragma once

#include "core/router/route_table.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace palvenor {

class Container;

// How the frame puts routed pages in their shells.
//
//   auto* host = new ShellHost(container, frame);
//   connect(&router, &AppRouter::locationChanged, host, [&] {
//       host->showPage(router.currentMatch(), router.buildCurrentPage());
//   });
//
// showPage() puts the page inside the shell of its route ("Productos", "Ventas", "Compras",
// "Compromisos", "Usuarios", "Configuración"), or shows it bare when the route has no shell
// (or did not match). Moving between sections of one shell keeps the shell (and so the menu
// and the drawer) and only swaps the page and the selection; the previous page is deleted
// later, never while its own click handler runs. The host owns what it shows.
//
// A shell is a ModuleShell unless a builder was set for its id (the settings feature sets
// one for its grouped menu). A builder's widget must be, or contain, an AppShell: the host
// moves between sections through it.
class ShellHost : public QWidget {
    Q_OBJECT
public:
    using ShellBuilder = std::function<QWidget*(const RouteMatch& match, QWidget* page, Container& container)>;

    explicit ShellHost(Container& container, QWidget* parent = nullptr);

    void setShellBuilder(ShellId id, ShellBuilder builder);

    void showPage(const std::optional<RouteMatch>& match, QWidget* page);

    // The shell shown, or null when the page stands bare.
    QWidget* currentShell() const { return m_shell; }
    QWidget* currentPage() const { return m_page; }
    ShellId currentShellId() const { return m_shellId; }

private:
    void setContent(QWidget* content);

    Container& m_container;
    QHash<ShellId, ShellBuilder> m_builders;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_shell;
    QPointer<QWidget> m_page;
    ShellId m_shellId = ShellId::None;
};

// A new shell around the page for the matched route: a ModuleShell with the shell's title
// and its sections filtered by the user's permissions, located at the match's path. Returns
// the page itself when the route has no shell. The caller owns the result.
QWidget* wrapInShell(const RouteMatch& match, QWidget* page, Container& container);

}  // namespace palvenor
