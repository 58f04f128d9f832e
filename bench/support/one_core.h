#pragma once

// Both sides of a comparison on the same core. The cores of a virtual machine are not equal: on some
// a loop runs at two thirds of its speed on others (likely those whose sibling on the host is busy),
// and which cores are slow changes from minute to minute. A layer whose work runs on a worker thread and a raw peer on
// the caller's thread then land on different cores, and the ratio of a run swings by that factor
// (1.83 and 0.81 for the same search in two runs a minute apart, each side 1.5 times slower in the
// run where it had the slow core). While a OneCore lives, every thread of the process runs on the
// first core the process was given; threads made meanwhile inherit it. The busy loops, processes
// of their own, keep every core they were given.

#include <QDir>
#include <QStringList>

#include <sched.h>
#include <sys/types.h>

namespace palvenor::bench {

class OneCore {
public:
    OneCore() {
        CPU_ZERO(&m_given);
        if (sched_getaffinity(0, sizeof m_given, &m_given) != 0 || CPU_COUNT(&m_given) < 2) return;
        int first = 0;
        while (!CPU_ISSET(first, &m_given)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        setEveryThread(one);
        m_active = true;
    }
    ~OneCore() {
        if (m_active) setEveryThread(m_given);
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

private:
    // Twice: a thread made by one not yet moved, while the first pass ran, is moved by the second.
    static void setEveryThread(const cpu_set_t& set) {
        for (int pass = 0; pass < 2; ++pass) {
            const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString& task : tasks) {
                bool ok = false;
                const pid_t tid = pid_t(task.toInt(&ok));
                if (ok) sched_setaffinity(tid, sizeof set, &set);  // a thread that ended meanwhile is no matter
            }
        }
    }

    cpu_set_t m_given;
    bool m_active = false;
};

}  // namespace palvenor::bench
