#pragma once

#include <QString>
#include <QtGlobal>

namespace palvenor {

// Whole units grouped by "." ("0" for zero, "-" before negatives): 1234567 -> 1.234.567.
QString formatThousands(qint64 value);

// "$" and the grouped whole pesos: -1500 -> $-1.500.
QString formatCLPFromPesos(qint64 pesos);

// Cents shown as whole pesos, truncated toward zero before the sign is written: -50 -> $0.
QString formatCLP(qint64 cents);

struct NetTax {
    qint64 net = 0;
    qint64 tax = 0;
    friend bool operator==(const NetTax&, const NetTax&) = default;
};

// Net and tax of a gross amount at a rate in percent; the tax is rounded halves away
// from zero. Exempt items, rates not above 0 and amounts below 1 carry no tax.
NetTax splitGrossPrice(qint64 gross, double ratePercent, bool isExempt = false);

// The tax split of a sale as a person reads it, in whole pesos and as the tax document computes
// it: the total and the exempt amount cut to whole pesos, the taxable rest split by
// splitGrossPrice. Exento + neto + IVA is always the total shown ("Neto $824 · IVA $156" for
// $981 would not add up: $825 and $156 do).
struct WholePesoSplit {
    qint64 totalPesos = 0;
    qint64 exentoPesos = 0;
    qint64 netoPesos = 0;
    qint64 ivaPesos = 0;
    friend bool operator==(const WholePesoSplit&, const WholePesoSplit&) = default;
};
WholePesoSplit wholePesoSplit(qint64 totalCents, qint64 exemptCents, double ratePercent);

// Gross amount of a net amount at a rate in percent, the tax rounded halves away from
// zero; the amount itself when it or the rate is not above 0.
qint64 grossFromNet(qint64 net, double ratePercent);

}  // namespace palvenor
