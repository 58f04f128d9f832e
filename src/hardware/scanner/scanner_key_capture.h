#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QWidget;

namespace palvenor {

// Collects a scanner's characters and decides where a code begins and ends. Times are
// milliseconds on any monotonic clock; the caller passes them in.
class ScanKeyBuffer {
public:
    explicit ScanKeyBuffer(qint64 gapMs = 400, int minLength = 2) : m_gapMs(gapMs), m_minLength(minLength) {}

    // A key more than the gap after the previous one starts a new code. Returns the text so far.
    QString add(QChar character, qint64 timeMs);
    // The trimmed code and a cleared buffer; none when the code is shorter than the minimum.
    std::optional<QString> flush();
    void clear();
    bool isEmpty() const { return m_text.isEmpty(); }
    const QString& value() const { return m_text; }

private:
    qint64 m_gapMs;
    int m_minLength;
    QString m_text;
    std::optional<qint64> m_lastKeyMs;
};

// Listens to every key press of the application while its page says it may, so a barcode scanner
// (a fast keyboard ending with Enter) is read even when no field has the focus. Each key press is
// seen once, where it is delivered (the focused widget, or the window when nothing has focus).
// A consumed key does not reach the focused control.
class ScannerKeyCapture : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<bool()> isActive;
        std::function<void(const QString&)> onBuffer;
        std::function<void(const QString&)> onScanned;
        std::function<void(const QString&)> onIdle;  // optional
    };

    // Lives as long as the page (its parent). clock gives milliseconds; tests inject their own.
    ScannerKeyCapture(QWidget* page, Callbacks callbacks, std::function<qint64()> clock = {});
    ~ScannerKeyCapture() override;

    // The usual gate: the page's window is the active one, no modal dialog is above it and no
    // text input has the focus.
    static bool pageHasKeyboard(const QWidget* page);

    bool pauseTimerRunning() const { return m_pause.isActive(); }
    const ScanKeyBuffer& buffer() const { return m_buffer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clearAll();
    void onPause();

    QPointer<QWidget> m_page;
    Callbacks m_callbacks;
    std::function<qint64()> m_clock;
    ScanKeyBuffer m_buffer;
    QTimer m_pause;
};

}  // namespace palvenor
