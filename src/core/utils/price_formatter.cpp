/*
 * Formats whole amounts with "." between thousands and splits or adds tax at a percentage rate.
 * The money formatters all end in formatThousands, which takes whole units, so cents are cut to
 * pesos before it. The splits round the tax once and take the net as the remainder, so net and tax
 * add up to the gross again.
 */
#include "core/utils/price_formatter.h"

#include "core/tax/dte_rules.h"

#include <cmath>

namespace palvenor {

QString formatThousands(qint64 value) {
    if (value == 0) return QStringLiteral("0");
    // Unsigned magnitude so the most negative value does not overflow.
    quint64 magnitude = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    // Filled lowest digit first. The largest magnitude, 2^63, has 19 digits, so 20 places are
    // enough.
    char digits[20];
    int count = 0;
    while (magnitude > 0) {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    }
    QString out;
    out.reserve(count + count / 3 + 1);
    if (value < 0) out.append(QLatin1Char('-'));
    for (int i = 0; i < count; ++i) {
        // A point goes in where the digits still to write are a multiple of three: in 1234567 with
        // 6 and with 3 left, giving 1.234.567.
        if (i > 0 && (count - i) % 3 == 0) out.append(QLatin1Char('.'));
        out.append(QLatin1Char(digits[count - 1 - i]));
    }
    return out;
}

QString formatCLPFromPesos(qint64 pesos) {
    return QLatin1Char('$') + formatThousands(pesos);
}

QString formatCLP(qint64 cents) {
    // C++ integer division truncates toward zero.
    return formatCLPFromPesos(cents / 100);
}

NetTax splitGrossPrice(qint64 gross, double ratePercent, bool isExempt) {
    // The negated comparison also catches a NaN rate, which "ratePercent <= 0" would let through.
    if (isExempt || !(ratePercent > 0) || gross < 1) return {gross, 0};
    // A whole rate (the documents' 19 %) in integers, as the tax documents take it out.
    if (ratePercent == std::trunc(ratePercent) && ratePercent <= 1000) {
        const qint64 rate = qint64(ratePercent);
        const qint64 tax = dte::roundedShare(gross, rate, 100 + rate);
        return {gross - tax, tax};
    }
    // 1000 at 10.5 % holds 95.02 of tax, so 95 is tax and 905 net.
    const double tax = double(gross) * ratePercent / (ratePercent + 100.0);
    const qint64 rounded = qint64(std::round(tax));  // std::round: halves away from zero
    return {gross - rounded, rounded};
}

WholePesoSplit wholePesoSplit(qint64 totalCents, qint64 exemptCents, double ratePercent) {
    WholePesoSplit s;
    s.totalPesos = totalCents / 100;
    s.exentoPesos = exemptCents / 100;
    // Both amounts are cut before the subtraction: 199050 and 50090 cents leave 1990 - 500 = 1490
    // taxable pesos, while cutting the difference would give 1489 and break the sum.
    const NetTax taxable = splitGrossPrice(s.totalPesos - s.exentoPesos, ratePercent);
    s.netoPesos = taxable.net;
    s.ivaPesos = taxable.tax;
    return s;
}

qint64 grossFromNet(qint64 net, double ratePercent) {
    if (!(ratePercent > 0) || net <= 0) return net;
    return net + qint64(std::round(double(net) * ratePercent / 100.0));
}

}  // namespace palvenor
