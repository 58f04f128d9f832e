#pragma once

#include <QByteArray>

#include <chrono>

namespace palvenor {

// Writes every byte to a non-blocking descriptor, waiting for room until the deadline.
// 0 when all were handed over, ETIMEDOUT when the deadline passed, else the errno of the write
// (a write that took nothing counts as EIO). Blocks: run it on a worker thread.
int writeAllWithin(int fd, const QByteArray& bytes, std::chrono::steady_clock::time_point deadline);

}  // namespace palvenor
