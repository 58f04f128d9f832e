/*
 * Stacks a text label, an optional divider and the space below, and colours the label from the
 * theme, at construction and again on each palette change.
 */
#include "core/widgets/shared/section_label.h"

#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace palvenor {

SectionLabel::SectionLabel(const QString& text, bool divider, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(text, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // With no layout spacing the explicit gaps are the whole distance: 8 + 1 + 16 = 25 pixels
    // below the text with a divider, 8 without.
    layout->setSpacing(0);
    m_label->setProperty("pvRole", QStringLiteral("sectionLabel"));
    layout->addWidget(m_label);
    if (divider) {
        layout->addSpacing(8);
        m_divider = new QFrame(this);
        m_divider->setProperty("pvRole", QStringLiteral("divider"));
        m_divider->setFixedHeight(1);
        layout->addWidget(m_divider);
        layout->addSpacing(16);
    } else {
        layout->addSpacing(8);
    }
    restyle();
}

QString SectionLabel::text() const {
    return m_label->text();
}

void SectionLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void SectionLabel::restyle() {
    const AppTheme& theme = widgetTheme(this);
    const QString css = AppTextStyles::sectionLabel().withColor(theme.scheme.onSurfaceVariant).css();
    // Setting a style sheet makes Qt polish the label again even when nothing differs, so an
    // unchanged one is skipped.
    if (m_label->styleSheet() != css) m_label->setStyleSheet(css);
}

}  // namespace palvenor
