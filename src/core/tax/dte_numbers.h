#pragma once

// The numbers of a signing request as the caller wrote them. A JSON parser hands numbers over as
// doubles, which hold neither 1500.1234 nor a price of thirteen digits and three decimals; amounts
// are read from the decimal text instead, into integers. Only Qt Core: the signer library compiles
// this file too, and the program reads its own requests with it before it takes a folio.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <cstdint>

namespace palvenor::dte {

// The text of every number of one JSON object, by its path of keys and array positions
// ("boleta/detalle/2/cantidad").
class RequestNumbers {
public:
    // Refuses (Refusal) a text that is not one JSON object, nests too deep or repeats a key,
    // so that no value can be read two ways.
    static RequestNumbers scan(QByteArrayView json);

    // The number's text as written, or an empty text when the path holds no number.
    QByteArray text(const QString& path) const { return m_texts.value(path); }

private:
    QHash<QString, QByteArray> m_texts;
};

// A JSON number text in thousandths, exactly. `tooManyDecimals` when it has more than three
// decimals (after trailing zeros), `outOfRange` when its magnitude passes `limit` thousandths.
struct Thousandths {
    enum Problem { none, tooManyDecimals, outOfRange, notANumber };
    qint64 value = 0;
    Problem problem = notANumber;
};
Thousandths thousandthsOf(QByteArrayView numberText, qint64 limit);

// Thousandths written back as a decimal text without trailing zeros ("1500.123", "2", "0.5").
QString thousandthsText(qint64 thousandths);

}  // namespace palvenor::dte
