/*
 * Wraps a content widget with a busy bar and an action that run one asynchronous refresh at a
 * time. The action and direct callers both go through refresh(), which marks the area running and
 * starts runRefresh() detached; that coroutine clears the mark and emits the outcome.
 */
#include "core/widgets/shared/refresh_area.h"

#include "core/async/tasks.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"

#include <QAction>
#include <QProgressBar>
#include <QVBoxLayout>

namespace palvenor {

RefreshArea::RefreshArea(QWidget* content, Refresh refresh, QWidget* parent)
    : QWidget(parent), m_content(content), m_refresh(std::move(refresh)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("refreshBar"));
    // An empty range makes the bar a busy indicator without a percentage.
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(3);
    // Keeps its place while hidden, so the content does not jump.
    QSizePolicy keep = m_bar->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_bar->setSizePolicy(keep);
    m_bar->hide();
    layout->addWidget(m_bar);
    layout->addWidget(content, 1);
    m_action = new QAction(QStringLiteral("Actualizar"), this);
    m_action->setShortcut(QKeySequence(Qt::Key_F5));
    m_action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_action->setIcon(materialIcon(QStringLiteral("refresh"), widgetTheme(this).scheme.onSurfaceVariant, 20));
    addAction(m_action);
    connect(m_action, &QAction::triggered, this, [this] { this->refresh(); });
}

bool RefreshArea::refresh() {
    if (m_running || !m_refresh) return false;
    // Set before the start: a refresh that ends at once would otherwise clear the flag first and
    // leave it stuck on.
    setRunning(true);
    startDetached(runRefresh(QPointer<RefreshArea>(this), m_refresh));
    return true;
}

// Static, with its own copy of the function, so that a run can outlast the area.
QCoro::Task<void> RefreshArea::runRefresh(QPointer<RefreshArea> area, Refresh refresh) {
    QString failure;
    bool ok = true;
    try {
        auto task = refresh();
        co_await task;
    } catch (...) {
        ok = false;
        failure = describeException(std::current_exception());
    }
    if (!area) co_return;
    // Cleared before the signals, so a slot may start the next refresh.
    area->setRunning(false);
    if (ok) {
        Q_EMIT area->refreshed();
    } else {
        Q_EMIT area->failed(failure);
    }
}

void RefreshArea::setRunning(bool running) {
    m_running = running;
    m_bar->setVisible(running);
    m_action->setEnabled(!running);
}

}  // namespace palvenor
