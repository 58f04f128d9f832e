/*
 * Breaks text into a limited number of lines for a font and width, and shows the result in a label
 * that does this again when its size, font or style changes. The whole text stays in m_full while
 * QLabel's own text holds the cut version, so relayout starts from m_full and words cut earlier
 * come back when the label widens. The height hint counts the line breaks in the shown text, so
 * relayout asks for new geometry when that count changes.
 */
#include "core/widgets/shared/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>

namespace palvenor {

QString elideToLines(const QString& text, const QFont& font, int width, int maxLines) {
    if (text.isEmpty() || maxLines < 1) return {};
    const QFontMetrics metrics(font);
    if (width <= 0) return metrics.elidedText(text, Qt::ElideRight, 0);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // With maxLines 3, two passes add wrapped lines and the third, at size 2, takes all that
        // is left; with maxLines 1 the first pass already does.
        if (lines.size() == maxLines - 1) {
            // The last line shown takes the rest of the text, cut to the width.
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

ElidedLabel::ElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(parent), m_full(text), m_maxLines(std::max(1, maxLines)) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(text);
    relayout();
}

void ElidedLabel::setFullText(const QString& text) {
    m_full = text;
    setToolTip(text);
    relayout();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int lines = std::max<int>(1, static_cast<int>(text().count(QLatin1Char('\n'))) + 1);
    return {metrics.horizontalAdvance(m_full.left(40)), lines * metrics.lineSpacing()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) relayout();
}

void ElidedLabel::relayout() {
    const int available = contentsRect().width();
    // With no width yet, 10000 pixels stand in, since a width of zero would cut the text away.
    const QString shown = elideToLines(m_full, font(), available > 0 ? available : 10'000, m_maxLines);
    if (shown == text()) return;
    const bool linesChanged = shown.count(QLatin1Char('\n')) != text().count(QLatin1Char('\n'));
    setText(shown);
    if (linesChanged) updateGeometry();
}

}  // namespace palvenor
