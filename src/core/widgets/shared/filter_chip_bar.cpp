#include "core/widgets/shared/filter_chip_bar.h"

#include "core/widgets/shared/widget_theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QScrollArea>

namespace palvenor {

FilterChipBar::FilterChipBar(const QList<QWidget*>& chips, QAbstractButton* trailing, QMargins padding, QWidget* parent)
    : QWidget(parent), m_scroll(new QScrollArea(this)), m_row(new QWidget), m_trailing(trailing) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_row->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(padding);
    row->setSpacing(kGap);
    for (QWidget* chip : chips) {
        if (chip) row->addWidget(chip);
    }
    row->addStretch(1);
    m_scroll->setWidget(m_row);
    m_row->setAutoFillBackground(false);
    m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_scroll->setFixedHeight(m_row->sizeHint().height());
    outer->addWidget(m_scroll, 1);
    if (trailing) {
        trailing->setParent(this);
        outer->addWidget(trailing, 0, Qt::AlignVCenter);
    }
}

}  // namespace palvenor
