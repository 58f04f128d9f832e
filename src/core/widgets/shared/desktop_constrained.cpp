/*
 * Keeps content at a readable width in two ways: a wrapper that positions its child by hand on
 * resize and show, and a scroll area that centres a column using layout stretches.
 */
#include "core/widgets/shared/desktop_constrained.h"

#include "core/widgets/shared/list_primary_action.h"

#include <QHBoxLayout>
#include <QScrollArea>

namespace palvenor {

DesktopConstrained::DesktopConstrained(QWidget* child, QWidget* parent) : QWidget(parent), m_child(child) {
    // Reparenting makes the wrapper the child's owner.
    if (child) child->setParent(this);
}


void DesktopConstrained::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void DesktopConstrained::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    place();
}

void DesktopConstrained::place() {
    if (!m_child) return;
    int w = width();
    if (ListPrimaryAction::isDesktop(this)) w = std::min(w, kMaxWidth);
    // On desktop, a 1600 px wide wrapper gives its child 1200 px starting at x = 200.
    m_child->setGeometry((width() - w) / 2, 0, w, height());
}

QScrollArea* centredColumnScroll(QWidget* column, int maxWidth, QMargins margins) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* canvas = new QWidget;
    auto* centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(margins);
    column->setParent(canvas);
    column->setMaximumWidth(maxWidth);
    centre->addStretch(1);
    // At 100 against 1 and 1, the column takes nearly all the width until it reaches its maximum;
    // the rest is then split evenly between the sides.
    centre->addWidget(column, 100);
    centre->addStretch(1);
    scroll->setWidget(canvas);
    return scroll;
}

}  // namespace palvenor
