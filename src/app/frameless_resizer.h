#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace palvenor {

// A frameless window has no borders to pull on: this watches the pointer over the window and,
// within kMargin pixels of an edge, shows the resize cursor and hands a press to the window
// manager (QWindow::startSystemResize). Nothing happens while the window is maximised or full
// screen.
class FramelessResizer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMargin = 5;

    explicit FramelessResizer(QWidget* window);

    // The edges under a point of the window (none when it lies inside the margins).
    static Qt::Edges edgesAt(const QSize& size, const QPoint& pos, int margin = kMargin);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    bool m_cursorSet = false;
};

}  // namespace palvenor
