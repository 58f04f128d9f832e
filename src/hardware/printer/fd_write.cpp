/*
 * Hands a byte array to a descriptor piece by piece, moving past what each write took and polling
 * when there is no room.
 */
#include "hardware/printer/fd_write.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace palvenor {

int writeAllWithin(int fd, const QByteArray& bytes, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto remaining =
                std::max(milliseconds(0), duration_cast<milliseconds>(deadline - steady_clock::now()));
            pollfd p{fd, POLLOUT, 0};
            // Less than a millisecond left rounds down to zero and counts as passed. A poll that
            // fails goes back to write, whose own errno then decides.
            if (remaining.count() == 0 || ::poll(&p, 1, static_cast<int>(remaining.count())) == 0) return ETIMEDOUT;
            continue;
        }
        return n < 0 ? errno : EIO;
    }
    return 0;
}

}  // namespace palvenor
