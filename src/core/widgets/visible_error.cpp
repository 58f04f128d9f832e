/*
 * Builds a panel that shows an error's text under a fixed Spanish heading. The constructor does
 * all the work: it sets the colours twice, by palette and by style sheet, then fills a read-only
 * text view that takes up the panel inside its padding. The text is set once and read back from
 * that view.
 */
#include "core/widgets/visible_error.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace palvenor {

VisibleError::VisibleError(const QString& error, QWidget* parent) : QWidget(parent), m_text(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("visibleError"));
    // It may stand where no localisation applies, so the direction is fixed.
    setLayoutDirection(Qt::LeftToRight);

    const QColor background = QColor::fromRgba(kBackground);
    const QColor foreground = QColor::fromRgba(kForeground);

    // Own style sheet as well as the palette: a program-wide style sheet must not repaint it.
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::Base, background);
    pal.setColor(QPalette::Text, foreground);
    pal.setColor(QPalette::WindowText, foreground);
    setPalette(pal);
    // The first arg call fills %1 and %2 together with the two colours; the second puts the font
    // size into the %3 that is left.
    setStyleSheet(QStringLiteral("QWidget#visibleError { background-color: %1; }"
                                 "QPlainTextEdit#visibleErrorText { background-color: %1; color: %2;"
                                 " border: none; font-size: %3px; text-decoration: none; }")
                      .arg(background.name(QColor::HexRgb), foreground.name(QColor::HexRgb))
                      .arg(kFontPixelSize));

    m_text->setObjectName(QStringLiteral("visibleErrorText"));
    m_text->setReadOnly(true);
    // Must follow setReadOnly, which sets the interaction flags itself and would drop selection by
    // keyboard.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setLayoutDirection(Qt::LeftToRight);
    // Leaves the layout's margins below as the only padding around the text.
    m_text->document()->setDocumentMargin(0);
    QFont font = m_text->font();
    font.setPixelSize(kFontPixelSize);
    font.setUnderline(false);
    m_text->setFont(font);
    m_text->setPalette(pal);
    m_text->setPlainText(textFor(error));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->addWidget(m_text);
}

QString VisibleError::textFor(const QString& error) {
    // The error is appended, not passed through arg, so a "%1" inside it stays as it is.
    return QStringLiteral("Error al mostrar esta pantalla.\nDetalle en Dev Tools → Registros.\n\n") + error;
}

QString VisibleError::text() const {
    return m_text->toPlainText();
}

}  // namespace palvenor
