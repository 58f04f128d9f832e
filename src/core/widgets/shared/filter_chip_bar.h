#pragma once

#include <QList>
#include <QMargins>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QScrollArea;

namespace palvenor {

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
