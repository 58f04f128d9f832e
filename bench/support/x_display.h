#pragma once

// A real display for a start-up benchmark: an X server of the benchmark's own (Xvfb, on a display
// number it picks itself, ended with the benchmark) and a watch over it that sees top-level windows
// mapped and asks a window whether its program answers. The question is the one a window manager
// asks to tell a hung window (_NET_WM_PING): the message reaches the program's event loop like any
// input, and the program answers it on the root window, so the answer comes only once the loop is
// free to take a key.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <xcb/xcb.h>

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace palvenor::bench {

class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() {
        m_process.terminate();
        if (!m_process.waitForFinished(5'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }

    // Starts Xvfb with one screen of 1366x768 (the program's smallest supported size); false with the
    // reason when it did not come up within ten seconds.
    bool start(QString* error) {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // -displayfd: the server picks a free display and writes its number once it accepts clients.
        m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                  QStringLiteral("0"), QStringLiteral("1366x768x24"),
                                                  QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_process.waitForStarted(10'000)) {
            *error = QStringLiteral("Xvfb did not start (is the package xvfb installed?)");
            return false;
        }
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        while (!out.contains('\n') && waited.elapsed() < 10'000 && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(100);
            out += m_process.readAllStandardOutput();
        }
        bool number = false;
        const int display = out.trimmed().toInt(&number);
        if (!number) {
            *error = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
            return false;
        }
        m_display = QStringLiteral(":%1").arg(display);
        return true;
    }

    const QString& display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// A client of the display that watches the windows of every other client.
class XWatch {
public:
    explicit XWatch(const QString& display) {
        m_c = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_c)) return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        // Substructure: the windows mapped on the root. Structure: the programs' answers to pings,
        // which Qt sends to the root window for clients selecting it (or redirecting its children).
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        m_protocols = atom("WM_PROTOCOLS");
        m_ping = atom("_NET_WM_PING");
        xcb_flush(m_c);
    }
    ~XWatch() { xcb_disconnect(m_c); }
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    bool ok() const { return m_c && !xcb_connection_has_error(m_c) && m_ping != XCB_NONE; }

    // Forgets every window and answer: a new program is about to start.
    void reset() {
        poll(0);
        m_mapped.clear();
        m_answers.clear();
    }

    // Takes what the server sent; `nowMs` is when, on the caller's clock.
    void poll(double nowMs) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (!map->override_redirect) m_mapped.emplace(map->window, nowMs);
            } else if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
                m_mapped.erase(reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window);
            } else if (type == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (message->type == m_protocols && message->data.data32[0] == m_ping) {
                    m_answers.emplace(message->data.data32[1], nowMs);
                }
            }
            std::free(e);
        }
    }

    // When the first top-level window was mapped since the last reset.
    std::optional<double> firstMappedMs() const {
        std::optional<double> first;
        for (const auto& [w, ms] : m_mapped) {
            if (!first || ms < *first) first = ms;
        }
        return first;
    }

    // Pings every mapped window; the ping's number, or none when no window is mapped.
    std::optional<uint32_t> ping() {
        if (m_mapped.empty()) return std::nullopt;
        const uint32_t stamp = ++m_stamp;
        for (const auto& [window, ms] : m_mapped) {
            xcb_client_message_event_t message;
            std::memset(&message, 0, sizeof message);
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = m_protocols;
            message.data.data32[0] = m_ping;
            message.data.data32[1] = stamp;
            message.data.data32[2] = window;
            // No event mask: the message goes to the client that made the window.
            xcb_send_event(m_c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        }
        xcb_flush(m_c);
        return stamp;
    }

    // When the ping was answered, if it was.
    std::optional<double> answeredMs(uint32_t stamp) const {
        const auto it = m_answers.find(stamp);
        return it == m_answers.end() ? std::nullopt : std::optional<double>(it->second);
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t out = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return out;
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_protocols = XCB_NONE;
    xcb_atom_t m_ping = XCB_NONE;
    uint32_t m_stamp = 0;
    std::map<xcb_window_t, double> m_mapped;
    std::map<uint32_t, double> m_answers;
};

}  // namespace palvenor::bench
