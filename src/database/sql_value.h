#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace palvenor::db {

// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB.
using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

inline bool isNull(const SqlValue& v) { return std::holds_alternative<std::monostate>(v); }

// Text of a value for messages and row text forms.
QString describe(const SqlValue& v);

// Date-times are stored as whole Unix seconds: the whole milliseconds since the epoch
// divided by 1000 with the fraction dropped toward zero (so -0.5 s is stored as 0).
qint64 toUnixSeconds(const QDateTime& dt);
// The stored second as a date-time in the system time zone (ConversionError outside the years
// 1 to 9999). The zone is cached per thread: converting through the C library's local time
// re-reads the zone file's status on every call when TZ is unset. The cache looks for a change
// of the system zone at most once a second; resetLocalZoneCache() makes every thread look at
// its next conversion.
QDateTime fromUnixSeconds(qint64 seconds);
void resetLocalZoneCache();

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct Unwrap { using type = T; };
template <class T>
struct Unwrap<std::optional<T>> { using type = T; };
template <class T>
using UnwrapT = typename Unwrap<T>::type;

// C++ value -> SQL value. Booleans become 0/1, date-times Unix seconds (an invalid date-time is NULL),
// an empty optional NULL.
template <class T>
SqlValue toSql(const T& v) {
    using D = std::decay_t<T>;
    if constexpr (IsOptional<D>::value) {
        if (!v) return std::monostate{};
        return toSql(*v);
    } else if constexpr (std::is_same_v<D, SqlValue>) {
        return v;
    } else if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, std::nullopt_t>) {
        return std::monostate{};
    } else if constexpr (std::is_same_v<D, bool>) {
        return qint64(v ? 1 : 0);
    } else if constexpr (std::is_integral_v<D>) {
        return qint64(v);
    } else if constexpr (std::is_floating_point_v<D>) {
        return double(v);
    } else if constexpr (std::is_same_v<D, QDateTime>) {
        if (!v.isValid()) return std::monostate{};
        return toUnixSeconds(v);
    } else if constexpr (std::is_same_v<D, QByteArray>) {
        return v;
    } else if constexpr (std::is_convertible_v<const D&, QString>) {
        return QString(v);
    } else {
        static_assert(sizeof(D) == 0, "no SQL form for this type");
    }
}

class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {
// A damaged or hostile file may hold any value in any column: a value the C++ type cannot hold
// is a ConversionError, never a silent wrap or an undefined conversion.
template <class T>
T integerInRange(qint64 i) {
    if constexpr (sizeof(T) < sizeof(qint64) || std::is_unsigned_v<T>) {
        if (!std::in_range<T>(i)) throw ConversionError("integer out of range");
    }
    return T(i);
}
// A REAL in an integer column keeps its whole part (toward zero), when that fits.
template <class T>
T integerFromReal(double d) {
    // 2^63 is exact as a double; every double below it and at or above -2^63 fits in qint64.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(d >= -kLimit && d < kLimit)) throw ConversionError("real out of integer range");  // NaN too
    return integerInRange<T>(qint64(d));
}
template <class T>
T realInRange(double d) {
    if constexpr (sizeof(T) < sizeof(double)) {
        if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<T>::max())) {
            throw ConversionError("real out of range");
        }
    }
    return T(d);
}
}  // namespace detail

// SQL value -> C++ value. NULL is only accepted by optionals (else ConversionError); a number
// the C++ type cannot hold is a ConversionError.
template <class T>
T fromSql(const SqlValue& v) {
    if constexpr (IsOptional<T>::value) {
        if (isNull(v)) return std::nullopt;
        return fromSql<typename T::value_type>(v);
    } else {
        if (isNull(v)) throw ConversionError("unexpected NULL");
        if constexpr (std::is_same_v<T, SqlValue>) {
            return v;
        } else if constexpr (std::is_same_v<T, bool>) {
            return fromSql<qint64>(v) != 0;
        } else if constexpr (std::is_integral_v<T>) {
            if (auto i = std::get_if<qint64>(&v)) return detail::integerInRange<T>(*i);
            if (auto d = std::get_if<double>(&v)) return detail::integerFromReal<T>(*d);
            if (auto s = std::get_if<QString>(&v)) {
                bool ok = false;
                const qint64 i = s->toLongLong(&ok);
                if (ok) return detail::integerInRange<T>(i);
                const double d = s->toDouble(&ok);
                if (ok) return detail::integerFromReal<T>(d);
            }
            throw ConversionError("not an integer");
        } else if constexpr (std::is_floating_point_v<T>) {
            if (auto d = std::get_if<double>(&v)) return detail::realInRange<T>(*d);
            if (auto i = std::get_if<qint64>(&v)) return T(*i);
            if (auto s = std::get_if<QString>(&v)) {
                bool ok = false;
                const double d = s->toDouble(&ok);
                if (ok) return detail::realInRange<T>(d);
            }
            throw ConversionError("not a number");
        } else if constexpr (std::is_same_v<T, QDateTime>) {
            return fromUnixSeconds(fromSql<qint64>(v));
        } else if constexpr (std::is_same_v<T, QString>) {
            if (auto s = std::get_if<QString>(&v)) return *s;
            if (auto i = std::get_if<qint64>(&v)) return QString::number(*i);
            if (auto d = std::get_if<double>(&v)) return QString::number(*d);
            if (auto b = std::get_if<QByteArray>(&v)) return QString::fromUtf8(*b);
            throw ConversionError("not a text");
        } else if constexpr (std::is_same_v<T, QByteArray>) {
            if (auto b = std::get_if<QByteArray>(&v)) return *b;
            if (auto s = std::get_if<QString>(&v)) return s->toUtf8();
            throw ConversionError("not a blob");
        } else {
            static_assert(sizeof(T) == 0, "no C++ form for this SQL value");
        }
    }
}

// A companion entry: absent (the column is left alone), present with a value,
// or present with NULL.
//   Value<QString> a;                 // absent
//   Value<QString> b = "x";           // value
//   Value<QString> c = std::nullopt;  // null
template <class T>
class Value {
public:
    Value() = default;
    Value(std::nullopt_t) : m_present(true) {}
    template <class U>
        requires(std::is_constructible_v<T, U> && !std::is_same_v<std::decay_t<U>, Value> &&
                 !std::is_same_v<std::decay_t<U>, std::nullopt_t> &&
                 !IsOptional<std::decay_t<U>>::value)
    Value(U&& v) : m_present(true), m_value(T(std::forward<U>(v))) {}
    // An optional becomes a present value, or a present null when empty.
    Value(const std::optional<T>& v) : m_present(true), m_value(v) {}

    static Value absent() { return Value(); }
    static Value null() { return Value(std::nullopt); }

    bool present() const { return m_present; }
    bool isNull() const { return m_present && !m_value; }
    bool hasValue() const { return m_present && m_value.has_value(); }
    // The value; only when hasValue().
    const T& value() const { return *m_value; }
    // The entry as an optional: empty when absent or null.
    const std::optional<T>& optional() const { return m_value; }

    bool operator==(const Value& o) const = default;

private:
    bool m_present = false;
    std::optional<T> m_value;
};

// One result row, read by column name (the SQL name, or "alias.name" for joins when the
// statement names its columns that way).
class SqlRow {
public:
    SqlRow() = default;
    SqlRow(std::shared_ptr<const QStringList> names, QList<SqlValue> values)
        : m_names(std::move(names)), m_values(std::move(values)) {}

    int size() const { return int(m_values.size()); }
    const QStringList& names() const;
    bool has(QStringView name) const { return indexOf(name) >= 0; }
    // Throws std::out_of_range for an unknown column.
    const SqlValue& value(QStringView name) const;
    const SqlValue& at(int i) const { return m_values.at(i); }

    bool isNull(QStringView name) const { return palvenor::db::isNull(value(name)); }
    template <class T>
    T get(QStringView name) const {
        try {
            return fromSql<T>(value(name));
        } catch (const ConversionError& e) {
            throw ConversionError(std::string(e.what()) + " in column " + name.toString().toStdString());
        }
    }
    qint64 integer(QStringView name) const { return get<qint64>(name); }
    double real(QStringView name) const { return get<double>(name); }
    QString text(QStringView name) const { return get<QString>(name); }
    bool boolean(QStringView name) const { return get<bool>(name); }
    QDateTime dateTime(QStringView name) const { return get<QDateTime>(name); }

private:
    int indexOf(QStringView name) const;
    std::shared_ptr<const QStringList> m_names;
    QList<SqlValue> m_values;
};

}  // namespace palvenor::db
