/*
 * Cleans, groups and checks Chilean tax ids. The other functions that take a text go through
 * normalizeRut first, so differently typed forms of one id are treated alike. Validation computes
 * the check character from the number and compares it with the last character, which is already
 * upper-case, as the computed 'K' is.
 */
#include "core/utils/rut.h"

namespace palvenor {

QString normalizeRut(const QString& rut) {
    const QString upper = rut.trimmed().toUpper();
    QString clean;
    clean.reserve(upper.size());
    for (const QChar c : upper) {
        if (c == QLatin1Char('.') || c == QLatin1Char('-') || c.isSpace()) continue;
        clean.append(c);
    }
    // Fewer than two characters cannot hold both a number and a check character.
    if (clean.size() < 2) return clean;
    return clean.left(clean.size() - 1) + QLatin1Char('-') + clean.right(1);
}

QString formatRut(const QString& rut) {
    const QString normal = normalizeRut(rut);
    const qsizetype hyphen = normal.indexOf(QLatin1Char('-'));
    // Normalising puts the hyphen in only for two or more characters, so a missing one means the
    // text is too short to group.
    if (hyphen < 1) return rut.trimmed();
    for (qsizetype i = 0; i < hyphen; ++i) {
        if (normal.at(i) < QLatin1Char('0') || normal.at(i) > QLatin1Char('9')) return rut.trimmed();
    }
    QString grouped;
    for (qsizetype i = 0; i < hyphen; ++i) {
        if (i > 0 && (hyphen - i) % 3 == 0) grouped += QLatin1Char('.');
        grouped += normal.at(i);
    }
    return grouped + normal.mid(hyphen);
}

QChar rutCheckCharacter(quint32 number) {
    quint32 sum = 0;
    quint32 factor = 2;
    // Digits are weighted from the right by 2 to 7, then by 2 again. 12345678 sums to
    // 16+21+24+25+24+21+4+3 = 138; 138 % 11 is 6, and 11 - 6 gives '5'.
    for (; number > 0; number /= 10) {
        sum += (number % 10) * factor;
        factor = factor == 7 ? 2 : factor + 1;
    }
    const quint32 check = 11 - sum % 11;
    // Remainders 0 and 1 give 11 and 10, which no single digit can show.
    if (check == 11) return QLatin1Char('0');
    if (check == 10) return QLatin1Char('K');
    return QLatin1Char(char('0' + check));
}

bool isValidRut(const QString& rut) {
    const QString normal = normalizeRut(rut);
    const qsizetype hyphen = normal.indexOf(QLatin1Char('-'));
    // At most eight digits also keeps the number built below well inside quint32.
    if (hyphen < 1 || hyphen > 8 || hyphen != normal.size() - 2) return false;
    if (normal.at(0) == QLatin1Char('0')) return false;
    quint32 number = 0;
    for (qsizetype i = 0; i < hyphen; ++i) {
        const char16_t c = normal.at(i).unicode();
        if (c < u'0' || c > u'9') return false;
        number = number * 10 + quint32(c - u'0');
    }
    return normal.back() == rutCheckCharacter(number);
}

QString rutInvalidMessage(const QString& rut) {
    // A blank field gives no message, so an optional RUT may stay empty.
    if (rut.trimmed().isEmpty() || isValidRut(rut)) return {};
    return QStringLiteral("RUT inválido.");
}

}  // namespace palvenor
