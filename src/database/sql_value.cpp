#include "database/sql_value.h"

#include <QTimeZone>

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

QDateTime fromUnixSeconds(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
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
