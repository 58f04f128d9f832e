#pragma once

// Reading amounts back from what the program produced: a signed document's XML and the bytes of
// a printed ticket, so tests compare them with what was charged.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace palvenor::test {

// The whole pesos of the first element with that name ("MntTotal", "MNT"), 0 when there is none.
inline qint64 documentAmount(const QString& xml, const QString& tag) {
    const QRegularExpression re(QStringLiteral("<%1>(-?[0-9]+)</%1>").arg(tag));
    const QRegularExpressionMatch m = re.match(xml);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

// The text of the first element with that name ("GiroRecep"), empty when there is none.
inline QString documentElementText(const QString& xml, const QString& tag) {
    const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(tag));
    const QRegularExpressionMatch m = re.match(xml);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The whole pesos printed after a label ("NETO", "TOTAL") on a ticket: the first "$" amount that
// follows it before any other letter, so "TOTAL" never reads the amount of "TOTAL NETO".
inline std::optional<qint64> ticketAmount(const QByteArray& ticket, const QString& label) {
    // The printer's commands between the columns go first: ESC $ nL nH (position), ESC a/E/M/d n
    // (alignment, bold, font, feed), GS ! n (size), FS . (text mode).
    QByteArray plain;
    for (qsizetype i = 0; i < ticket.size(); ++i) {
        const char b = ticket[i];
        if (b == 0x1b && i + 1 < ticket.size()) {
            i += ticket[i + 1] == '$' ? 3 : 2;
        } else if (b == 0x1d && i + 1 < ticket.size() && ticket[i + 1] == '!') {
            i += 2;
        } else if (b == 0x1c && i + 1 < ticket.size() && ticket[i + 1] == '.') {
            i += 1;
        } else {
            plain.append(b);
        }
    }
    const QString text = QString::fromLatin1(plain);
    static const QRegularExpression amount(QStringLiteral("^\\$ *(-?[0-9.]+)"));
    qsizetype at = 0;
    while ((at = text.indexOf(label, at)) >= 0) {
        qsizetype i = at + label.size();
        at = i;
        while (i < text.size() && text[i] != QLatin1Char('$') && !text[i].isLetter()) ++i;
        if (i >= text.size() || text[i] != QLatin1Char('$')) continue;
        const QRegularExpressionMatch m = amount.match(text.mid(i, 40));
        if (m.hasMatch()) return m.captured(1).remove(QLatin1Char('.')).toLongLong();
    }
    return std::nullopt;
}

}  // namespace palvenor::test
