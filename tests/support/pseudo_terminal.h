#pragma once

// A pseudo-terminal left in its default mode (output processing on, as a fresh rfcomm node
// comes): it stands in for a printer bound as /dev/rfcommN, `name` being the node to open.

#include <QByteArray>
#include <QString>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace palvenor::test {

struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    QString name;
    PseudoTerminal() {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        char buffer[256];
        if (::ttyname_r(slave, buffer, sizeof buffer) == 0) name = QString::fromLocal8Bit(buffer);
    }
    ~PseudoTerminal() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // What reached the far end: until `expected` bytes came and nothing more follows for a moment.
    QByteArray readAll(qsizetype expected) const {
        QByteArray out;
        char buffer[4096];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, out.size() >= expected ? 300 : 5000) <= 0) break;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, n);
        }
        return out;
    }
};

}  // namespace palvenor::test
