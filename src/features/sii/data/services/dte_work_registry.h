#pragma once

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <algorithm>
#include <functional>

namespace palvenor {

// Document rows an emission is working on right now (a dialog, a sale or an outbox pass), so
// two attempts never sign the same row at once. UI thread only.
class DteBusyRows {
public:
    bool tryTake(const QString& key) {
        if (m_rows.contains(key)) return false;
        m_rows.insert(key);
        return true;
    }
    void release(const QString& key) { m_rows.remove(key); }
    bool contains(const QString& key) const { return m_rows.contains(key); }

    // Holds a row for one scope.
    class Hold {
    public:
        Hold(DteBusyRows& rows, QString key) : m_rows(rows), m_key(std::move(key)), m_held(rows.tryTake(m_key)) {}
        ~Hold() {
            if (m_held) m_rows.release(m_key);
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        bool held() const { return m_held; }

    private:
        DteBusyRows& m_rows;
        QString m_key;
        bool m_held;
    };

private:
    QSet<QString> m_rows;
};

// Rows the server or the signer refused for good wait longer before each new try (1 minute,
// doubling, at most 1 hour), so one bad row never costs every pass a call. A row that only waits
// for something outside it (a folio while the server is away, the signer, the certificate) is no
// refusal: it is tried on every pass, so it is signed on the first one that finds what it lacked.
// Kept in memory: a restart tries every row again at once.
class DteRetryBackoff {
public:
    using Clock = std::function<QDateTime()>;
    explicit DteRetryBackoff(Clock clock = [] { return QDateTime::currentDateTimeUtc(); })
        : m_clock(std::move(clock)) {}

    bool due(const QString& key) const {
        const auto it = m_entries.constFind(key);
        return it == m_entries.constEnd() || m_clock() >= it->notBefore;
    }
    void refused(const QString& key) {
        Entry& e = m_entries[key];
        const qint64 seconds = std::min<qint64>(qint64(60) << std::min(e.failures, 6), 3600);
        ++e.failures;
        e.notBefore = m_clock().addSecs(seconds);
    }
    void succeeded(const QString& key) { m_entries.remove(key); }

private:
    struct Entry {
        int failures = 0;
        QDateTime notBefore;
    };
    Clock m_clock;
    QHash<QString, Entry> m_entries;
};

}  // namespace palvenor
