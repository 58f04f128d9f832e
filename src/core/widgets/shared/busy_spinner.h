#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;

namespace palvenor {

// A small turning arc in the colour of the widget's text, for buttons and loading views.
class BusySpinner : public QWidget {
public:
    explicit BusySpinner(int size, qreal stroke, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
    qreal m_stroke;
};

// A page holding only a 32-pixel spinner in its middle: the loading face of a stacked body.
QWidget* busyPage(QWidget* parent = nullptr);

}  // namespace palvenor
