/*
 * Reads a barcode scanner as a fast keyboard, through an event filter on the whole application.
 * Printable key presses are gathered in ScanKeyBuffer and kept from the focused control. Enter
 * hands the code to onScanned, while 400 ms without another collected key hands the text to
 * onIdle. Both ways empty the buffer first, so one text is not delivered twice.
 */
#include "hardware/scanner/scanner_key_capture.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace palvenor {

QString ScanKeyBuffer::add(QChar character, qint64 timeMs) {
    // The comparison is strict: with a gap of 400, keys at 1000 and 1400 belong to one code, but
    // 1401 starts a new one.
    if (m_lastKeyMs && timeMs - *m_lastKeyMs > m_gapMs) clear();
    m_lastKeyMs = timeMs;
    m_text.append(character);
    return m_text;
}

std::optional<QString> ScanKeyBuffer::flush() {
    const QString code = m_text.trimmed();
    // Cleared before the length check, so a rejected text cannot lead the next code. With a
    // minimum of 2, "7" gives none and "42" is returned.
    clear();
    if (code.size() < m_minLength) return std::nullopt;
    return code;
}

void ScanKeyBuffer::clear() {
    m_text.clear();
    m_lastKeyMs.reset();
}

namespace {

qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

}  // namespace

ScannerKeyCapture::ScannerKeyCapture(QWidget* page, Callbacks callbacks, std::function<qint64()> clock)
    : QObject(page), m_page(page), m_callbacks(std::move(callbacks)), m_clock(clock ? std::move(clock) : monotonicMs) {
    m_pause.setSingleShot(true);
    m_pause.setInterval(400);
    connect(&m_pause, &QTimer::timeout, this, &ScannerKeyCapture::onPause);
    qApp->installEventFilter(this);
}

ScannerKeyCapture::~ScannerKeyCapture() {
    m_pause.stop();
    // qApp is null once the application object is gone.
    if (qApp) qApp->removeEventFilter(this);
}

bool ScannerKeyCapture::pageHasKeyboard(const QWidget* page) {
    if (!page || !page->isVisible()) return false;
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != page->window()) return false;
    const QWidget* active = QApplication::activeWindow();
    if (active && active != page->window()) return false;
    const QWidget* focus = QApplication::focusWidget();
    if (qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
        qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus)) {
        return false;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(focus); combo && combo->isEditable()) return false;
    return true;
}

void ScannerKeyCapture::clearAll() {
    m_pause.stop();
    m_buffer.clear();
}

bool ScannerKeyCapture::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    // One look per key press: where it is delivered, not again as it bubbles to parents nor at
    // the window stage before it.
    if (!watched->isWidgetType()) return false;
    QWidget* focus = QApplication::focusWidget();
    const auto* receiver = static_cast<QWidget*>(watched);
    // With no focus widget, only a window counts as the receiver.
    if (focus ? receiver != focus : !receiver->isWindow()) return false;

    auto* key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat()) return false;
    if (!m_page || !m_callbacks.isActive || !m_callbacks.isActive()) {
        clearAll();
        return false;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        m_pause.stop();
        const std::optional<QString> code = m_buffer.flush();
        // An Enter without a long enough code goes on to the focused control as usual.
        if (!code) return false;
        if (m_callbacks.onScanned) m_callbacks.onScanned(*code);
        return true;
    }
    // A shortcut is not scanner text, so it also drops what was collected.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        clearAll();
        return false;
    }
    const QString text = key->text();
    // Shift alone has no text, so it passes through and leaves a code in progress intact.
    if (text.size() != 1 || text.at(0).isSpace() || !text.at(0).isPrint()) return false;
    const QString collected = m_buffer.add(text.at(0), m_clock());
    if (m_callbacks.onBuffer) m_callbacks.onBuffer(collected);
    // Restarts a running timer, so the pause counts from the last key.
    m_pause.start();
    return true;
}

void ScannerKeyCapture::onPause() {
    if (m_buffer.isEmpty()) return;
    // A copy is needed, as value() refers to the text that clear() empties.
    const QString text = m_buffer.value();
    m_buffer.clear();
    if (!m_page || !m_page->isVisible()) return;
    if (m_callbacks.isActive && m_callbacks.isActive() && m_callbacks.onIdle) m_callbacks.onIdle(text);
}

}  // namespace palvenor
