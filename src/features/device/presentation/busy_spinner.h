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

// A message shown at the bottom of a page for a few seconds, on the theme's error colour.
class ErrorSnackBar : public QWidget {
public:
    static constexpr int kShowMs = 4000;
    explicit ErrorSnackBar(QWidget* page);
    void showMessage(const QString& message);
    QString message() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QLabel* m_label;
    QTimer m_hide;
};

}  // namespace palvenor
