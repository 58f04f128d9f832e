/*
 * Makes a read-only line edit act as a button that opens a picker. An event filter on the line
 * edit turns clicks and keys into openRequested or clearRequested, and the owner answers by
 * calling setText; the box does not change its own text on a request. The full text lives in
 * m_text, and the line edit holds a copy cut to the current width.
 */
#include "core/widgets/shared/picker_field_box.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace palvenor {

PickerFieldBox::PickerFieldBox(const QString& label, const QString& icon, const QString& hint, QWidget* parent)
    : QWidget(parent), m_icon(icon) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_label = new QLabel(label, this);
    m_label->setProperty("pvRole", QStringLiteral("muted"));
    m_label->setFont(appFont(12, 500));
    m_label->setVisible(!label.isEmpty());
    layout->addWidget(m_label);
    m_box = new QLineEdit(this);
    m_box->setObjectName(QStringLiteral("pickerFieldBox"));
    m_box->setReadOnly(true);
    m_box->setPlaceholderText(hint);
    // Without a label, the hint is what a screen reader has to name the field by.
    m_box->setAccessibleName(label.isEmpty() ? hint : label);
    m_box->setCursor(Qt::PointingHandCursor);
    m_box->installEventFilter(this);
    m_lead = m_box->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_clear = m_box->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_clear->setToolTip(QStringLiteral("Quitar"));
    m_search = m_box->addAction(QIcon(), QLineEdit::TrailingPosition);
    connect(m_clear, &QAction::triggered, this, &PickerFieldBox::clearRequested);
    connect(m_search, &QAction::triggered, this, &PickerFieldBox::openRequested);
    connect(m_lead, &QAction::triggered, this, &PickerFieldBox::openRequested);
    layout->addWidget(m_box);
    // Focus given to the whole widget goes to the line edit, where the event filter sees the keys.
    setFocusProxy(m_box);
    restyle();
    // Puts the trailing icons in their starting state, search shown and clear hidden, since new
    // actions are visible.
    setText(QString());
}

void PickerFieldBox::setClearable(bool clearable) {
    m_clearable = clearable;
    m_clear->setVisible(m_clearable && !m_text.isEmpty());
}

// The clear and search icons do not show together. With a text set and clearing turned off,
// neither shows.
void PickerFieldBox::setText(const QString& text) {
    m_text = text;
    m_clear->setVisible(m_clearable && !text.isEmpty());
    m_search->setVisible(text.isEmpty());
    showText();
}

bool PickerFieldBox::isClearShown() const { return m_clear->isVisible(); }

void PickerFieldBox::showText() {
    // The box shows the text cut to its width; the full text stays in the tooltip.
    const int room = qMax(40, m_box->width() - 96);
    // Cuts m_text and not the box's current text, so the lost end comes back when the box widens.
    // The 96 pixels kept back leave 204 of a 300 pixel box, and below 136 the room stays at 40.
    m_box->setText(m_box->fontMetrics().elidedText(m_text, Qt::ElideRight, room));
    m_box->setToolTip(m_text);
    // setText leaves the cursor at the end, which can scroll the line; this brings its start back
    // into view.
    m_box->setCursorPosition(0);
}

bool PickerFieldBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_box) {
        // The icons are child buttons of the line edit and get their own mouse events, so a click
        // on the clear icon does not open the picker as well.
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            Q_EMIT openRequested();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Down) {
                Q_EMIT openRequested();
                return true;
            }
            if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && !m_text.isEmpty()) {
                Q_EMIT clearRequested();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PickerFieldBox::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The icons are drawn in a fixed colour, so a new palette needs them made again.
    if (event->type() == QEvent::PaletteChange) restyle();
}

void PickerFieldBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    showText();
}

void PickerFieldBox::restyle() {
    const QColor muted = widgetTheme(this).scheme.onSurfaceVariant;
    m_lead->setIcon(materialIcon(m_icon, muted, 20));
    m_clear->setIcon(materialIcon(QStringLiteral("close"), muted, 18));
    m_search->setIcon(materialIcon(QStringLiteral("search"), muted, 20));
}

}  // namespace palvenor
