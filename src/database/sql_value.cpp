#include "database/sql_value.h"

#include <QTimeZone>

#include <atomic>
#include <chrono>

namespace palvenor::db {

QString describe(const SqlValue& v) {
    struct V {
        QString operator()(std::monostate) const { return QStringLiteral("null"); }
        QString operator()(qint64 i) const { return QString::number(i); }
        QString operator()(double d) const { return QString::number(d); }
        QString operator()(const QString& s) const { return s; }
        QString operator()(const QByteArray& b) const {
            return QStringLiteral("<%1 bytes>").arg(b.size());
        }
    };
    return std::visit(V{}, v);
}

qint64 toUnixSeconds(const QDateTime& dt) {
    // QDateTime keeps whole milliseconds, so this is already the floor; integer division
    // then drops the fraction toward zero.
    return dt.toMSecsSinceEpoch() / 1000;
}

namespace {

std::atomic<quint64> g_zoneGeneration{0};

// The system zone as this thread last saw it.
struct LocalZoneCache {
    QTimeZone zone;
    QByteArray id;
    quint64 generation = ~quint64(0);
    std::chrono::steady_clock::time_point checkedAt{};

    const QTimeZone& current() {
        constexpr auto kRecheck = std::chrono::seconds(1);
        const quint64 gen = g_zoneGeneration.load(std::memory_order_acquire);
        const auto now = std::chrono::steady_clock::now();
        if (gen == generation && now - checkedAt < kRecheck) return zone;
        generation = gen;
        checkedAt = now;
        // The id follows TZ and the system's zone setting; building the zone is only needed
        // when it changed.
        QByteArray nowId = QTimeZone::systemTimeZoneId();
        if (nowId != id || !zone.isValid()) {
            id = std::move(nowId);
            zone = QTimeZone::systemTimeZone();
        }
        return zone;
    }
};

}  // namespace

QDateTime fromUnixSeconds(qint64 seconds) {
    // 0001-01-01T00:00:00Z .. 9999-12-31T23:59:59Z
    constexpr qint64 kMin = -62135596800LL;
    constexpr qint64 kMax = 253402300799LL;
    if (seconds < kMin || seconds > kMax) throw ConversionError("date-time out of range");
    thread_local LocalZoneCache cache;
    const QTimeZone& zone = cache.current();
    // Without a usable zone (TZ names none Qt knows) the C library still converts.
    if (!zone.isValid()) return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    return QDateTime::fromSecsSinceEpoch(seconds, zone);
}

void resetLocalZoneCache() {
    g_zoneGeneration.fetch_add(1, std::memory_order_acq_rel);
}

const QStringList& SqlRow::names() const {
    static const QStringList empty;
    return m_names ? *m_names : empty;
}

int SqlRow::indexOf(QStringView name) const {
    if (!m_names) return -1;
    for (int i = 0; i < m_names->size(); ++i) {
        if (m_names->at(i) == name) return i;
    }
    return -1;
}

const SqlValue& SqlRow::value(QStringView name) const {
    const int i = indexOf(name);
    if (i < 0) throw std::out_of_range("no column " + name.toString().toStdString() + " in result");
    return m_values.at(i);
}

}  // namespace palvenor::db
