/*
 * Builds a clickable pill from a row of passive labels and paints the rounded fill behind them
 * itself. Icon and label are present in every pill; detail, action and chevron are made only when
 * the options ask for them, so their pointers may be null. A change of tone recolours the parts at
 * once through restyle(), while the fill fades to its new colour.
 */
#include "core/widgets/shared/status_dot_pill.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

namespace palvenor {

namespace {
// Lets the mouse through, so that hover and clicks on a part reach the pill itself, and shows any
// markup in the text as plain characters.
QLabel* passiveLabel(QWidget* parent, const QString& text = QString()) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}
}  // namespace

StatusDotPill::StatusDotPill(const QString& label, const QString& tooltip, StatusDotTone tone, const QString& icon,
                             Options options, QWidget* parent)
    : QAbstractButton(parent),
      m_icon(icon),
      m_tone(tone),
      m_iconView(passiveLabel(this)),
      m_label(passiveLabel(this, label)),
      m_colorAnimation(new QVariantAnimation(this)) {
    setToolTip(tooltip);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kHeight);
    // Makes Qt repaint on enter and leave, which the hover overlay in paintEvent() relies on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(0);
    row->addWidget(m_iconView);
    row->addSpacing(8);
    row->addWidget(m_label);
    m_parts << QStringLiteral("icon") << QStringLiteral("label");
    if (options.detail) {
        m_detail = passiveLabel(this, QStringLiteral(" · ") + *options.detail);
        row->addWidget(m_detail);
        m_parts << QStringLiteral("detail");
    }
    if (options.actionLabel) {
        row->addSpacing(12);
        m_rule = new QWidget(this);
        m_rule->setFixedSize(1, 18);
        m_rule->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_rule->setAutoFillBackground(true);
        row->addWidget(m_rule);
        row->addSpacing(12);
        m_action = passiveLabel(this, *options.actionLabel);
        row->addWidget(m_action);
        m_parts << QStringLiteral("action");
    }
    if (options.chevron) {
        row->addSpacing(4);
        m_chevron = passiveLabel(this);
        row->addWidget(m_chevron);
        m_parts << QStringLiteral("chevron");
    }
    m_colorAnimation->setDuration(200);
    // Each step stores the blended colour, and paintEvent() fills with that stored colour, not
    // with background().
    connect(m_colorAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shownBackground = v.value<QColor>();
        update();
    });
    m_shownBackground = background();
    restyle();
}

QColor StatusDotPill::background() const {
    return StatusColors::pillBackground(m_tone, widgetTheme(this).scheme);
}

QColor StatusDotPill::foreground() const {
    return StatusColors::pillForeground(m_tone, widgetTheme(this).scheme);
}

void StatusDotPill::setTone(StatusDotTone tone) {
    if (tone == m_tone) return;
    // Starts from the colour on screen, not from the old tone's fill: a change 100 ms into the 200
    // ms fade goes on from the blend without a jump.
    const QColor from = m_shownBackground;
    m_tone = tone;
    restyle();
    m_colorAnimation->stop();
    m_colorAnimation->setStartValue(from);
    // background() reads m_tone, so the new tone has to be stored before this.
    m_colorAnimation->setEndValue(background());
    m_colorAnimation->start();
}

void StatusDotPill::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        m_shownBackground = background();
        restyle();
    }
}

void StatusDotPill::restyle() {
    const QColor fg = foreground();
    setMaterialIcon(m_iconView, m_icon, fg, 18);
    const TextStyle base(15, 600, fg);
    m_label->setStyleSheet(base.css());
    if (m_detail) {
        // Tabular figures are asked for on the font only; the style sheet is made from the same
        // style without them.
        m_detail->setFont(base.withWeight(500).tabular().font());
        m_detail->setStyleSheet(base.withWeight(500).css());
    }
    if (m_rule) {
        QColor rule = fg;
        // The rule is the text colour at 30 percent, set as the window colour; it shows because
        // the constructor turned on autoFillBackground.
        rule.setAlphaF(0.3);
        QPalette p = m_rule->palette();
        p.setColor(QPalette::Window, rule);
        m_rule->setPalette(p);
    }
    if (m_action) m_action->setStyleSheet(base.css() + QStringLiteral(" text-decoration: underline;"));
    if (m_chevron) setMaterialIcon(m_chevron, QStringLiteral("expand_more"), fg, 18);
}

void StatusDotPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_shownBackground);
    const QRectF r = rect();
    painter.drawRoundedRect(r, AppRadius::smBR, AppRadius::smBR);
    if (underMouse() || isDown()) {
        const AppTheme& theme = widgetTheme(this);
        // Pressed wins over hover when both hold. The overlay lies over the fill but under the
        // labels, since child widgets paint after their parent.
        painter.setBrush(isDown() ? theme.focusOverlay : theme.hoverOverlay);
        painter.drawRoundedRect(r, AppRadius::smBR, AppRadius::smBR);
    }
}

}  // namespace palvenor
