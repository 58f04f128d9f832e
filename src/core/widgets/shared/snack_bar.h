#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;

namespace palvenor {

// A short message at the bottom of a page that goes away by itself: on the theme's snack-bar
// colour, or on the error colour for failures. It follows the page when that changes size.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShowMs = 4000;

    explicit SnackBar(QWidget* page);
    void showMessage(const QString& message, bool error, int durationMs = kShowMs);
    void showError(const QString& message) { showMessage(message, true); }
    // The text while shown, else empty.
    QString message() const;
    bool isError() const { return m_error; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QLabel* m_text;
    QTimer m_timer;
    bool m_error = false;
};

}  // namespace palvenor
