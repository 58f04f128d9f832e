#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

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
    // A neutral message with one action at its end (an undo); the action runs at most once and
    // hides the bar.
    void showMessageWithAction(const QString& message, const QString& actionLabel, std::function<void()> action,
                               int durationMs = kShowMs);
    // Hides the bar at once (its action, if any, is dropped).
    void dismiss();
    // The action's button while one is offered, else null.
    QPushButton* actionButton() const;
    // The text while shown, else empty.
    QString message() const;
    bool isError() const { return m_error; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    void present(const QString& message, bool error, int durationMs);

    QLabel* m_text;
    QPushButton* m_action;
    std::function<void()> m_onAction;
    QTimer m_timer;
    bool m_error = false;
};

}  // namespace palvenor
