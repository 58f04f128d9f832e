#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace palvenor {

// True for "kg", "g", "l" and "ml" (compared exactly); anything else is counted.
bool isWeighedStockUnit(const QString& unit);

// A quantity for display: integers without decimals, other values with at most three
// decimals and no trailing zeros (0.1234 -> 0.123, 2.0004 -> 2).
QString formatWeightQty(double value);

struct WeighEntry {
    double factor = 1.0;
    QString unit;
    friend bool operator==(const WeighEntry&, const WeighEntry&) = default;
};

// Converts a quantity in a product's price unit ("kg", "l") into the unit the cashier
// enters or reads: kg with g -> 1000 and g; a counted price unit -> 1 and itself.
WeighEntry weighEntryUnit(const QString& priceUnit, const QString& entryUnit);

// A sold quantity given in price units, shown in the entry unit when less than one
// price unit was sold: (kg, g, 0.25) -> 250 g; (kg, g, 1.5) -> 1.5 kg.
QString formatSoldQty(const QString& priceUnit, const QString& entryUnit, double quantity);

// A stock quantity in base units (grams, millilitres, units): 1500 g -> 1.5 kg,
// 750 g -> 750 g; counted units get the suffix as given (12, " u." -> 12 u.).
QString formatStockQty(double quantity, const QString& unit, const QString& unitSuffix = {});

// ---- quantities as a person reads them ----------------------------------------------------------
// The formatters above write "." before decimals: form fields are filled with them and the parsers
// read them back. Texts only shown to a person (cart, tickets, stock, purchases, reports) use these,
// which write the same numbers with the Chilean decimal comma: 0.735 -> "0,735", 2.0 -> "2".
QString displayQty(double value);
QString displaySoldQty(const QString& priceUnit, const QString& entryUnit, double quantity);
QString displayStockQty(double quantity, const QString& unit, const QString& unitSuffix = {});

// ---- exact quantities ---------------------------------------------------------------------------
// Quantities of goods sold by weight or volume are whole thousandths of their price unit: grams of
// a price per kg, millilitres of a price per litre (thousandths of a unit for counted goods). The
// cart, the quantity dialogs, scale labels and tax documents all count in these, never in
// floating point: 1.001 kg at $1.000 the kg is exactly $1.001.
inline constexpr qint64 kMilliPerUnit = 1000;

// A number typed by a person (a quantity or a percentage), read the Chilean way: "," is the decimal
// mark and "." groups thousands: "2,5" and "2,500" are two and a half, "1.000" a thousand, "1.000,5"
// a thousand and a half. A point that does not group three digits ("1.5", "12.50", "0.500") is not
// read as a decimal mark: it is refused as `decimalPoint`, so "1.000" never becomes one unit. Every
// field where a quantity or a percentage is typed goes through this one reader; scale labels and
// values read from files are not typed and keep their own formats.
struct TypedQty {
    enum class Status { ok, empty, invalid, tooManyDecimals, decimalPoint };
    Status status = Status::empty;
    qint64 milli = 0;  // the number in thousandths when ok
    bool ok() const { return status == Status::ok; }
};
// Trimmed; a sign, a second comma or anything but digits, points and a comma is invalid, as is a
// value beyond 10^12 units; a fourth decimal that is not zero is too many.
TypedQty readTypedQty(const QString& text);
// What a field says under a typed number that cannot be read: "Usa la coma para los decimales
// (ej.: 2,5)", "Máximo 3 decimales" or "Inválido"; empty for ok and empty.
QString typedQtyProblem(const TypedQty& typed);
inline const QString kTypedDecimalPointMessage = QStringLiteral("Usa la coma para los decimales (ej.: 2,5)");

// The same reading as thousandths; none unless the text is a quantity.
std::optional<qint64> parseMilliQty(const QString& text);

// A real quantity of the wire or a stored row (1.001 -> 1001), rounded to the nearest
// thousandth, halves away from zero. Non-finite values and values beyond 10^12 units give none.
std::optional<qint64> milliFromDouble(double quantity);

// The stored real of a quantity in thousandths (1001 -> 1.001).
double milliToDouble(qint64 milli);

// The quantity as text, exactly: 2000 -> "2", 1500 -> "1.5", 125 -> "0.125", -2500 -> "-2.5".
QString formatMilliQty(qint64 milli);

// The same quantity with the decimal comma, for display: 1500 -> "1,5", 2000 -> "2".
QString displayMilliQty(qint64 milli);

// The amount of a quantity at a price per unit: price x milli / 1000, rounded to the nearest cent,
// halves away from zero, in integers (no overflow for any price and quantity a till sees: the
// product is taken in 128 bits; a result beyond 64 bits throws std::overflow_error).
qint64 milliAmountCents(qint64 unitPriceCents, qint64 milli);

// A quantity typed in the entry unit (thousandths of it) as thousandths of the price unit, with
// the factor of weighEntryUnit: 250 g on a price per kg (250000 thousandths of a gram) -> 250;
// 1.5 kg on a price per kg -> 1500. Rounded halves away from zero.
qint64 milliFromEntry(const QString& priceUnit, const QString& entryUnit, qint64 entryMilli);

// Stock units (whole grams, millilitres or units) of a quantity in thousandths of the price unit:
// kg and l -> the same number; a counted unit -> whole units, rounded halves away from zero.
qint64 stockQtyFromMilli(const QString& priceUnit, qint64 milli);

}  // namespace palvenor
