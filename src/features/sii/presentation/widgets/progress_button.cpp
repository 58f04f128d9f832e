/*
 * Switches a button between its normal look and a busy one. The flag is stored first and the look
 * derived from it: restyle picks the real or the blank icon, and the spinner is then laid over the
 * blank one. The optional colour and style sheet functions are kept and called again on each
 * restyle, so they follow the theme.
 */
#include "features/sii/presentation/widgets/progress_button.h"

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>

namespace palvenor {

ProgressButton::ProgressButton(const QString& label, QString icon, QString busyLabel, QWidget* parent)
    : QPushButton(label, parent), m_label(label), m_icon(std::move(icon)), m_busyLabel(std::move(busyLabel)) {
    // Inside a dialog a push button is otherwise an auto-default one, which Enter can press.
    setAutoDefault(false);
    setIconSize(QSize(18, 18));
    m_spinner = new BusySpinner(16, 2, this);
    m_spinner->hide();
    restyle();
}

void ProgressButton::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    setEnabled(!busy);
    // The empty icon keeps its room, so the spinner sits where the icon was.
    setText(busy ? m_busyLabel : m_label);
    restyle();
    m_spinner->setVisible(busy);
    m_spinner->raise();
    // The new text moves the icon's place without any resize, so the placing code is called
    // directly; the null event skips the base class.
    resizeEvent(nullptr);
}

void ProgressButton::setIconColor(std::function<QColor(const AppTheme&)> color) {
    m_iconColor = std::move(color);
    restyle();
}

void ProgressButton::setThemedStyleSheet(std::function<QString(const AppTheme&)> css) {
    m_css = std::move(css);
    restyle();
}

void ProgressButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void ProgressButton::resizeEvent(QResizeEvent* event) {
    if (event) QPushButton::resizeEvent(event);
    // Left of the text, where the icon is drawn.
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int contentWidth = iconSize().width() + 8 + textWidth;
    const int x = qMax(4, (width() - contentWidth) / 2);
    // At width 200 with a text 92 wide, the content is 18 + 8 + 92 = 118, so x is 41 and a 16 wide
    // spinner lands at 42.
    m_spinner->move(x + (iconSize().width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void ProgressButton::restyle() {
    if (m_restyling) return;
    m_restyling = true;
    restyleNow();
    m_restyling = false;
}

void ProgressButton::restyleNow() {
    if (m_css) {
        const QString css = m_css(widgetTheme(this));
        if (styleSheet() != css) setStyleSheet(css);
    }
    // The style sheet above is applied in both states; only the icon differs.
    if (m_busy) {
        QPixmap blank(iconSize());
        blank.fill(Qt::transparent);
        setIcon(QIcon(blank));
        return;
    }
    const AppTheme& theme = widgetTheme(this);
    setIcon(materialIcon(m_icon, m_iconColor ? m_iconColor(theme) : theme.filledButton.foreground, iconSize().width()));
}

}  // namespace palvenor
