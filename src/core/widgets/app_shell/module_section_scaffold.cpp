/*
 * Stacks the page bar over a stretching body and floats an optional button above both. The button
 * stays out of the column layout, so resize and show events each recompute its place through
 * placeFloatingButton().
 */
#include "core/widgets/app_shell/module_section_scaffold.h"

#include "core/widgets/app_shell/app_shell_page_bar.h"

#include <QResizeEvent>
#include <QVBoxLayout>

namespace palvenor {

ModuleSectionScaffold::ModuleSectionScaffold(AppRouter& router, const QString& title, QWidget* body,
                                             const QList<QWidget*>& actions, QWidget* floatingButton, QWidget* parent)
    : QWidget(parent), m_bar(new AppShellPageBar(router, title, actions, this)), m_body(body), m_fab(floatingButton) {
    setAttribute(Qt::WA_TranslucentBackground);  // the shell's page colour shows through
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_bar);
    if (m_body) {
        m_body->setParent(this);
        column->addWidget(m_body, 1);
    }
    if (m_fab) {
        m_fab->setParent(this);
        m_fab->show();
        m_fab->raise();
    }
}

void ModuleSectionScaffold::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeFloatingButton();
}

void ModuleSectionScaffold::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeFloatingButton();
}

void ModuleSectionScaffold::placeFloatingButton() {
    // The pointer is guarded, so this also covers a button that was deleted elsewhere.
    if (!m_fab) return;
    m_fab->adjustSize();
    const QSize size = m_fab->sizeHint().expandedTo(m_fab->minimumSize());
    // Measured from the bottom-right corner: in a 400 by 600 page, a 56 by 56 button goes to x =
    // 400 - 16 - 56 = 328 and y = 600 - 16 - 56 = 528.
    m_fab->setGeometry(width() - kFabInset - size.width(), height() - kFabInset - size.height(), size.width(),
                       size.height());
    m_fab->raise();
}

}  // namespace palvenor
