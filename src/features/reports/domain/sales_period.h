#pragma once

#include <QDate>
#include <QString>

namespace palvenor {

enum class SalesPeriodPreset { today, yesterday, last7, thisMonth, lastMonth, custom };

// A period of whole local days (both ends included) with its comparison period of the same kind.
// Built only by the two factories; equality looks at the kind and the two ends, not the comparison.
class SalesPeriod {
public:
    // The preset's days relative to `today`; `custom` here means today against yesterday.
    static SalesPeriod preset(SalesPeriodPreset kind, const QDate& today);
    // A chosen range (ends swapped when given backwards) compared with as many days just before it.
    static SalesPeriod custom(const QDate& from, const QDate& to);

    SalesPeriodPreset kind() const { return m_kind; }
    const QDate& from() const { return m_from; }
    const QDate& to() const { return m_to; }
    const QDate& compareFrom() const { return m_compareFrom; }
    const QDate& compareTo() const { return m_compareTo; }

    // "Hoy", "Ayer", "Últimos 7 días", "Este mes", "Mes pasado", or the range label of a custom period.
    QString label() const;
    // "ayer", "el día anterior", or the range label of the comparison days.
    QString compareLabel() const;

    bool operator==(const SalesPeriod& other) const {
        return m_kind == other.m_kind && m_from == other.m_from && m_to == other.m_to;
    }

private:
    SalesPeriod(SalesPeriodPreset kind, QDate from, QDate to, QDate compareFrom, QDate compareTo)
        : m_kind(kind), m_from(from), m_to(to), m_compareFrom(compareFrom), m_compareTo(compareTo) {}

    SalesPeriodPreset m_kind;
    QDate m_from, m_to, m_compareFrom, m_compareTo;
};

// "5 mar", "1–13 nov", "25 oct – 13 nov": never a year.
QString salesRangeLabel(const QDate& a, const QDate& b);
// The date as the report requests send it: 2025-03-01.
QString salesWireDate(const QDate& date);

// The report scope: a period and a shop filter ("" for every shop).
struct SalesScope {
    SalesPeriod period;
    QString storeId;

    SalesScope withPeriod(SalesPeriod p) const { return {std::move(p), storeId}; }
    SalesScope withStore(QString id) const { return {period, std::move(id)}; }
    bool operator==(const SalesScope& other) const = default;
};

}  // namespace palvenor
