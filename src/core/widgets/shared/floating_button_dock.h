#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace palvenor {

// Keeps a floating button at the bottom-right corner of its host, kMargin pixels in and above the
// rest. It is placed again when the host is resized and whenever the button is restyled, polished,
// given another font or relaid out (a theme switch changes its size).
class FloatingButtonDock : public QObject {
public:
    static constexpr int kMargin = 16;

    // Makes the button a child of the host; the dock belongs to the host.
    FloatingButtonDock(QWidget* host, QWidget* button);

    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_host = nullptr;
    QPointer<QWidget> m_button;
};

}  // namespace palvenor
