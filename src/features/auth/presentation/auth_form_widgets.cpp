/*
 * Builds the widgets of the authentication forms: a button with a busy arc, a captioned field with
 * its own message, a failure line, and the eye action of a password field. The field and the
 * failure line keep no separate message state: an empty text hides the label or line, and the
 * getters read that hidden flag back. Icons are drawn in a fixed theme colour, so both widgets
 * make them again when the palette changes.
 */
#include "features/auth/presentation/auth_form_widgets.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

BusyButton::BusyButton(const QString& text, QWidget* parent) : QPushButton(text, parent), m_label(text) {
    m_spin = new QTimer(this);
    m_spin->setInterval(40);
    connect(m_spin, &QTimer::timeout, this, [this] {
        // A step of 12 degrees every 40 ms gives a full turn in 30 ticks, or 1.2 seconds; the
        // modulo keeps the angle between 0 and 348.
        m_angle = (m_angle + 12) % 360;
        update();
    });
    setMinimumHeight(44);
}

void BusyButton::setLabel(const QString& text) {
    m_label = text;
    // While busy the button's text must stay empty under the arc, so the new label waits in
    // m_label until setBusy(false) shows it.
    if (!m_busy) setText(text);
}

void BusyButton::setBusy(bool busy) {
    // A repeated call must not restart the running timer, which would delay the next step of the
    // arc.
    if (busy == m_busy) return;
    m_busy = busy;
    setText(busy ? QString() : m_label);
    if (busy) {
        m_spin->start();
    } else {
        m_spin->stop();
    }
    update();
}

void BusyButton::paintEvent(QPaintEvent* event) {
    // The base class paints the button first, so the arc lies on top of its background.
    QPushButton::paintEvent(event);
    if (!m_busy) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::ButtonText), 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const int side = 18;
    const QRectF r((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    // Qt counts arc angles in sixteenths of a degree, positive being counterclockwise. The negated
    // start makes the arc turn clockwise as m_angle grows, and the span of 270 degrees leaves a
    // quarter open.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

LabeledField::LabeledField(const QString& caption, const QString& leadingIcon, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_caption = new QLabel(caption, this);
    m_edit = new QLineEdit(this);
    m_edit->setPlaceholderText(caption);
    m_edit->setAccessibleName(caption);
    if (!leadingIcon.isEmpty()) {
        const QColor color = widgetTheme(this).scheme.onSurfaceVariant;
        m_leading = m_edit->addAction(materialIcon(leadingIcon, color, 20), QLineEdit::LeadingPosition);
        m_leadingIcon = leadingIcon;
    }
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setProperty("pvRole", QStringLiteral("error"));
    m_error->hide();
    layout->addWidget(m_caption);
    layout->addWidget(m_edit);
    layout->addWidget(m_error);
    // The message goes as soon as the user changes the value it is about.
    connect(m_edit, &QLineEdit::textEdited, this, [this] {
        // textEdited fires for the user's typing but not for setText(), so filling the field from
        // code leaves a message standing.
        if (!m_error->isHidden()) setError(QString());
    });
}

void LabeledField::setHelper(const QString& text) {
    if (!m_helper) {
        m_helper = new QLabel(this);
        m_helper->setProperty("pvRole", QStringLiteral("muted"));
        m_helper->setWordWrap(true);  // a long hint takes a second line in a narrow dialog
        // Created on first use. Index 2 puts it after the caption (0) and the edit (1), which
        // moves the error label below it.
        static_cast<QVBoxLayout*>(layout())->insertWidget(2, m_helper);
    }
    m_helper->setText(text);
}

void LabeledField::setError(const QString& message) {
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
    m_edit->setProperty("error", !message.isEmpty());
    // A style sheet rule that depends on a dynamic property is not evaluated again when the
    // property changes; unpolish and polish force that.
    m_edit->style()->unpolish(m_edit);
    m_edit->style()->polish(m_edit);
}

void LabeledField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_leading) {
        m_leading->setIcon(materialIcon(m_leadingIcon, widgetTheme(this).scheme.onSurfaceVariant, 20));
    }
}

// isHidden() reflects the label's own hide or show, not whether its window is on screen, so a
// message set before the dialog opens is still returned.
QString LabeledField::error() const { return m_error->isHidden() ? QString() : m_error->text(); }

ErrorLine::ErrorLine(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QColor color = widgetTheme(this).scheme.error;
    m_icon = new QLabel(this);
    setMaterialIcon(m_icon, QStringLiteral("error_outline"), color, 18);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_text->setProperty("pvRole", QStringLiteral("error"));
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    // Starts hidden, so that an empty line takes no room in the form's layout.
    hide();
}

void ErrorLine::setMessage(const QString& message) {
    m_text->setText(message);
    setVisible(!message.isEmpty());
}

void ErrorLine::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        setMaterialIcon(m_icon, QStringLiteral("error_outline"), widgetTheme(this).scheme.error, 18);
    }
}

QString ErrorLine::message() const { return isHidden() ? QString() : m_text->text(); }

// Starts in the "not shown" look. Neither this nor setVisibilityToggle touches the echo mode or
// connects the action; the caller does both.
QAction* addVisibilityToggle(QLineEdit* edit, const QString& showTip, const QString& hideTip) {
    auto* action = edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    setVisibilityToggle(action, false, showTip, hideTip);
    return action;
}

void setVisibilityToggle(QAction* toggle, bool shown, const QString& showTip, const QString& hideTip) {
    // QLineEdit makes itself the parent of an action added by icon, which is how the theme is
    // found here; the toggle must therefore come from addVisibilityToggle.
    auto* edit = qobject_cast<QWidget*>(toggle->parent());
    const QColor color = widgetTheme(edit).scheme.onSurfaceVariant;
    // Icon and tooltip name what a click will do, not the present state: a visible password gets
    // the "off" eye and hideTip.
    toggle->setIcon(materialIcon(shown ? QStringLiteral("visibility_off") : QStringLiteral("visibility"), color, 20));
    toggle->setToolTip(shown ? hideTip : showTip);
}

}  // namespace palvenor
