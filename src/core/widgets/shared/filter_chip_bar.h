#pragma once

#include <QList>
#include <QMargins>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QPushButton;
class QScrollArea;

namespace palvenor {

// Gives a chip the width of its label in bold (a checked chip's) and keeps it there: a chip row
// scrolls instead of squeezing its chips, and a chip made before it is styled is not cut.
void keepChipLabelWhole(QPushButton* chip);

// Lets an ordinary (vertical) mouse wheel scroll a sideways-only area such as a chip row: a
// wheel turned over it moves the row left or right. A sideways wheel keeps working as before.
void scrollSidewaysByWheel(QScrollArea* area);

// Filter chips in one horizontally scrolling row, 8 pixels apart, inside the given padding;
// an optional trailing button stays fixed at the end, outside the scrolling part.
class FilterChipBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 8;
    // The padding every list page gives.
    static QMargins defaultPadding() { return QMargins(16, 0, 16, 8); }

    FilterChipBar(const QList<QWidget*>& chips, QAbstractButton* trailing = nullptr,
                  QMargins padding = defaultPadding(), QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return m_scroll; }
    QWidget* chipRow() const { return m_row; }
    QAbstractButton* trailing() const { return m_trailing; }

private:
    QScrollArea* m_scroll;
    QWidget* m_row;
    QAbstractButton* m_trailing;
};

}  // namespace palvenor
