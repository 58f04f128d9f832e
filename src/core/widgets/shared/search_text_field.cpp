/*
 * Adds a search icon and a clear button to a line edit and reports edits through changed. Typing
 * and the clear button both send changed, while text set by code only updates the clear button.
 * Icons take their colour from the theme and are redone when the palette changes.
 */
#include "core/widgets/shared/search_text_field.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"

#include <QAction>
#include <QEvent>
#include <QIcon>

namespace palvenor {

SearchTextField::SearchTextField(const QString& hint, bool autofocus, QWidget* parent)
    : QLineEdit(parent), m_search(new QAction(this)), m_clear(new QAction(this)), m_autofocus(autofocus) {
    setPlaceholderText(hint);
    setClearButtonEnabled(false);
    addAction(m_search, QLineEdit::LeadingPosition);
    m_clear->setToolTip(QStringLiteral("Limpiar"));
    addAction(m_clear, QLineEdit::TrailingPosition);
    m_clear->setVisible(false);
    connect(m_clear, &QAction::triggered, this, &SearchTextField::clearSearch);
    connect(this, &QLineEdit::textEdited, this, &SearchTextField::changed);
    // Follows every change of the text, by the user or by code.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        // A null icon means none was made since the last restyle of an empty field, so the first
        // character builds it in the current colour.
        if (!text.isEmpty() && m_clear->icon().isNull()) m_clear->setIcon(clearIcon());
    });
    restyle();
}

bool SearchTextField::isClearVisible() const {
    return m_clear->isVisible();
}

// clear() does not emit textEdited, so changed is sent by hand and listeners hear of the empty
// text once.
void SearchTextField::clearSearch() {
    clear();
    Q_EMIT changed(QString());
    Q_EMIT cleared();
}

void SearchTextField::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    // Focus is taken on the first show only, so showing the field again does not pull it from
    // another widget.
    if (m_autofocus && !m_autofocusDone) {
        m_autofocusDone = true;
        setFocus(Qt::OtherFocusReason);
    }
}

void SearchTextField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void SearchTextField::restyle() {
    const QColor color = widgetTheme(this).scheme.onSurfaceVariant;
    m_search->setIcon(materialIcon(QStringLiteral("search"), color, 18));
    // The clear button's icon is made when it first shows: an empty field (every opening) has none.
    m_clear->setIcon(m_clear->isVisible() ? clearIcon() : QIcon());
}

QIcon SearchTextField::clearIcon() const {
    return materialIcon(QStringLiteral("close"), widgetTheme(this).scheme.onSurfaceVariant, 16);
}

}  // namespace palvenor
