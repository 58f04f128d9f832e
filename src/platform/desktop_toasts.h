#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace palvenor {

class DesktopToastError : public std::runtime_error {
public:
    explicit DesktopToastError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The desktop's own notifications ("toasts"). Set up once with the application's name, then
// show a title, a body and what a click on the toast does (called on the UI thread). Both
// operations throw DesktopToastError on failure.
class DesktopToasts : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<void> setup(QString appName) = 0;
    virtual QCoro::Task<void> show(QString title, QString body, std::function<void()> onClick) = 0;
};

// org.freedesktop.Notifications on the session bus. Setup checks that the bus answers and reads
// the server's capabilities. A toast goes out with the application's name, the "default" action
// (a click on the toast) and the "desktop-entry" hint; its body is escaped when the server reads
// markup there, the title is plain text for the server anyway. A click runs the toast's action
// after the activation token the server sent just before it is in XDG_ACTIVATION_TOKEN (so the
// window may take focus on Wayland); a closed toast is forgotten.
class FreedesktopToasts : public DesktopToasts {
    Q_OBJECT
public:
    static constexpr int kCallTimeoutMs = 5000;
    static constexpr const char* kDesktopEntry = "palvenor";

    // The bus is asked for at setup time (the session bus unless told otherwise).
    explicit FreedesktopToasts(std::function<QDBusConnection()> bus = [] { return QDBusConnection::sessionBus(); },
                               QObject* parent = nullptr);

    QCoro::Task<void> setup(QString appName) override;
    QCoro::Task<void> show(QString title, QString body, std::function<void()> onClick) override;

    QStringList capabilities() const { return m_capabilities; }
    // The toasts shown and not closed yet, by the server's id.
    int openToasts() const { return static_cast<int>(m_clicks.size()); }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onActivationToken(uint id, const QString& token);
    void onNotificationClosed(uint id, uint reason);

private:
    std::function<QDBusConnection()> m_bus;
    std::optional<QDBusConnection> m_connection;
    QString m_appName;
    QStringList m_capabilities;
    bool m_listening = false;
    QHash<uint, std::function<void()>> m_clicks;
    QHash<uint, QString> m_tokens;
};

// "&", "<" and ">" as entities, for a body the server reads as markup.
QString escapeToastMarkup(const QString& text);

// For tests: remembers every toast; a click is `click(index)`.
class RecordingToasts : public DesktopToasts {
    Q_OBJECT
public:
    struct Toast {
        QString title;
        QString body;
        std::function<void()> onClick;
    };

    QCoro::Task<void> setup(QString appName) override {
        ++setupCalls;
        if (failSetup) throw DesktopToastError(QStringLiteral("sin servicio de avisos"));
        this->appName = appName;
        co_return;
    }
    QCoro::Task<void> show(QString title, QString body, std::function<void()> onClick) override {
        if (failShow) throw DesktopToastError(QStringLiteral("no se mostró"));
        toasts.append(Toast{title, body, std::move(onClick)});
        co_return;
    }
    void click(int index) {
        if (index >= 0 && index < toasts.size() && toasts[index].onClick) toasts[index].onClick();
    }

    QList<Toast> toasts;
    QString appName;
    int setupCalls = 0;
    bool failSetup = false;
    bool failShow = false;
};

}  // namespace palvenor
