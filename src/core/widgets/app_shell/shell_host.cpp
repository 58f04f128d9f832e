/*
 * Puts the current page on screen, inside the shell its route asks for. showPage() keeps the
 * present shell when the next route has the same shell id and only swaps its page and location;
 * otherwise it builds new content and setContent() replaces the old.
 */
#include "core/widgets/app_shell/shell_host.h"

#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/widgets/app_shell/app_shell.h"
#include "core/widgets/app_shell/module_shell.h"

#include <QVBoxLayout>

namespace palvenor {

// Gives back the page itself when there is nothing to wrap it in; showPage() relies on that
// identity to tell whether a shell was made.
QWidget* wrapInShell(const RouteMatch& match, QWidget* page, Container& container) {
    if (match.shell == ShellId::None) return page;
    const ShellDef* def = container.read(routerProvider).routes().shell(match.shell);
    if (!def) return page;
    const QList<ModuleSection> sections = def->sections ? def->sections() : QList<ModuleSection>();
    return new ModuleShell(container, def->title, sections, match.path, page);
}

ShellHost::ShellHost(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void ShellHost::setShellBuilder(ShellId id, ShellBuilder builder) {
    m_builders.insert(id, std::move(builder));
}

namespace {
// The shell may be an AppShell itself or, like ModuleShell, a widget that holds one.
AppShell* appShellIn(QWidget* shell) {
    if (!shell) return nullptr;
    if (auto* own = qobject_cast<AppShell*>(shell)) return own;
    return shell->findChild<AppShell*>();
}
}  // namespace

void ShellHost::showPage(const std::optional<RouteMatch>& match, QWidget* page) {
    const ShellId id = match ? match->shell : ShellId::None;
    // Without an AppShell inside, this falls through and the shell is built anew.
    if (id != ShellId::None && id == m_shellId) {
        if (AppShell* shell = appShellIn(m_shell)) {
            shell->setLocation(match->path);
            shell->setPage(page);
            m_page = page;
            return;
        }
    }
    QWidget* content = page;
    if (match && id != ShellId::None) {
        const ShellBuilder builder = m_builders.value(id);
        content = builder ? builder(*match, page, m_container) : wrapInShell(*match, page, m_container);
        if (!content) content = page;
    }
    // The id is kept only if a shell was really made, so a bare page is never taken for one to
    // reuse.
    m_shellId = content != page ? id : ShellId::None;
    m_shell = content != page ? content : nullptr;
    m_page = page;
    setContent(content);
}

void ShellHost::setContent(QWidget* content) {
    if (m_content == content) return;
    if (m_content) {
        m_content->hide();
        // Deleted later, since the call may come from a handler inside the old content.
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        layout()->addWidget(content);
        content->show();
    }
}

}  // namespace palvenor
