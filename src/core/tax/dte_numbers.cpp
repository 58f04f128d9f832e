/*
 * Reads the numbers of a JSON request as exact integers instead of doubles. The Scanner walks the
 * text once, recursively, and files each number's characters under its path; RequestNumbers::scan
 * hands that table to the caller. thousandthsOf then turns one such text into integer thousandths
 * by moving the decimal point, and thousandthsText writes thousandths back as text. Broken
 * structure is thrown as a Refusal, while a bad number comes back as a problem code, so the caller
 * can name the field at fault.
 */
#include "core/tax/dte_numbers.h"

#include "core/tax/dte_rules.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cctype>

namespace palvenor::dte {

namespace numbers_detail {

// Far deeper than any request; keeps a hostile text from exhausting the stack.
constexpr int kMaxDepth = 32;

QString notAnObject() { return QStringLiteral("la solicitud no es un objeto JSON válido"); }

// Recursive-descent reader whose methods share m_pos; whatever consumes text leaves it just past
// the token. It checks structure and repeated paths but not the grammar of strings and numbers,
// which readRequest has the JSON parser check beforehand.
class Scanner {
public:
    Scanner(QByteArrayView json, QHash<QString, QByteArray>& out) : m_json(json), m_out(out) {}

    void document() {
        blanks();
        if (peek() != '{') throw Refusal(notAnObject());
        value(QString(), 0);
        blanks();
        if (m_pos != m_json.size()) throw Refusal(notAnObject());
    }

private:
    // NUL at the end of the text matches no bracket or quote the callers test for, so a truncated
    // request falls into their refusals.
    char peek() const { return m_pos < m_json.size() ? m_json[m_pos] : '\0'; }

    void blanks() {
        while (m_pos < m_json.size() &&
               (m_json[m_pos] == ' ' || m_json[m_pos] == '\t' || m_json[m_pos] == '\n' || m_json[m_pos] == '\r')) {
            ++m_pos;
        }
    }

    void expect(char c) {
        blanks();
        if (peek() != c) throw Refusal(notAnObject());
        ++m_pos;
    }

    // After a member or an element: true at the closing bracket, false after a comma.
    bool closes(char close) {
        blanks();
        if (peek() == ',') {
            ++m_pos;
            return false;
        }
        expect(close);
        return true;
    }

    // A string token, quotes included.
    QByteArrayView stringToken() {
        const qsizetype start = m_pos;
        if (peek() != '"') throw Refusal(notAnObject());
        for (++m_pos; m_pos < m_json.size(); ++m_pos) {
            // The character after a backslash is skipped with it, so an escaped quote does not end
            // the token.
            if (m_json[m_pos] == '\\') ++m_pos;
            else if (m_json[m_pos] == '"') return m_json.sliced(start, ++m_pos - start);
        }
        throw Refusal(notAnObject());
    }

    static QString keyOf(QByteArrayView token) {
        const QByteArrayView inner = token.sliced(1, token.size() - 2);
        if (!inner.contains('\\')) return QString::fromUtf8(inner);
        // An escaped key reads as the parser reads it.
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + token.toByteArray() + ']');
        if (!doc.isArray() || !doc.array().at(0).isString()) throw Refusal(notAnObject());
        return doc.array().at(0).toString();
    }

    // Every member and element takes its path once: a repeated key, or a key holding the
    // separator that names another field's path, is refused.
    void reserve(const QString& path) {
        if (m_out.contains(path)) {
            throw Refusal(QStringLiteral("la solicitud repite el campo \"%1\"").arg(path));
        }
        // The empty text marks the path as taken, and value() overwrites it when a number stands
        // there. Example: {"a/b":1,"a":{"b":2}} reaches a/b twice and is refused by the check
        // above.
        m_out.insert(path, QByteArray());
    }

    void value(const QString& path, int depth) {
        if (depth > kMaxDepth) throw Refusal(QStringLiteral("la solicitud anida demasiados niveles"));
        blanks();
        const char c = peek();
        if (c == '{') {
            ++m_pos;
            blanks();
            if (peek() == '}') {
                ++m_pos;
                return;
            }
            for (;;) {
                blanks();
                const QString key = keyOf(stringToken());
                expect(':');
                const QString inner = path.isEmpty() ? key : path + QLatin1Char('/') + key;
                reserve(inner);
                value(inner, depth + 1);
                if (closes('}')) return;
            }
        }
        if (c == '[') {
            ++m_pos;
            blanks();
            if (peek() == ']') {
                ++m_pos;
                return;
            }
            for (qsizetype i = 0;; ++i) {
                const QString inner = path + QLatin1Char('/') + QString::number(i);
                reserve(inner);
                value(inner, depth + 1);
                if (closes(']')) return;
            }
        }
        if (c == '"') {
            stringToken();
            return;
        }
        const qsizetype start = m_pos;
        while (m_pos < m_json.size() && (std::isalnum(static_cast<unsigned char>(m_json[m_pos])) ||
                                         m_json[m_pos] == '-' || m_json[m_pos] == '+' || m_json[m_pos] == '.')) {
            ++m_pos;
        }
        const QByteArrayView token = m_json.sliced(start, m_pos - start);
        if (token.isEmpty()) throw Refusal(notAnObject());
        if (token == "true" || token == "false" || token == "null") return;
        // Copied out of the view, so the table can outlive the request text.
        m_out[path] = token.toByteArray();
    }

    QByteArrayView m_json;
    qsizetype m_pos = 0;
    QHash<QString, QByteArray>& m_out;
};

}  // namespace numbers_detail

RequestNumbers RequestNumbers::scan(QByteArrayView json) {
    RequestNumbers numbers;
    numbers_detail::Scanner(json, numbers.m_texts).document();
    return numbers;
}

// Takes sign, digits, point and exponent apart as text, so no rounding can occur. The result
// starts as notANumber, which is what the returns before the end-of-text check report.
Thousandths thousandthsOf(QByteArrayView s, qint64 limit) {
    Thousandths out;
    qsizetype i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (negative) ++i;
    QByteArray digits;  // integer and fraction digits, without the point
    qsizetype fraction = 0;
    bool any = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        digits += s[i++];
        any = true;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            digits += s[i++];
            ++fraction;
            any = true;
        }
    }
    if (!any) return out;
    qint64 exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool minus = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        bool expDigits = false;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
            expDigits = true;
        }
        if (!expDigits) return out;
        if (minus) exponent = -exponent;
    }
    if (i != s.size()) return out;

    // value = digits × 10^(exponent − fraction); in thousandths, × 10^(exponent − fraction + 3).
    qsizetype first = 0;
    while (first < digits.size() && digits[first] == '0') ++first;
    digits = digits.mid(first);
    // 1500.1234 gives digits 15001234, fraction 4 and scale -1, so it has too many decimals. 2.50
    // gives 250 and scale 1, then 25 and scale 2 once the zero is dropped: 25 × 100 = 2500.
    qint64 scale = exponent - fraction + 3;
    while (!digits.isEmpty() && digits.endsWith('0')) {
        digits.chop(1);
        ++scale;
    }
    out.problem = Thousandths::none;
    if (digits.isEmpty()) return out;  // zero, however written
    if (scale < 0) {
        out.problem = Thousandths::tooManyDecimals;
        return out;
    }
    // At most 19 digits keep the product far inside __int128 and bound the scaling loop before it
    // starts.
    if (digits.size() + scale > 19) {
        out.problem = Thousandths::outOfRange;
        return out;
    }
    __int128 v = 0;
    for (char d : digits) v = v * 10 + (d - '0');
    for (qint64 k = 0; k < scale; ++k) v *= 10;
    // The magnitude is compared before the sign is applied, so the limit holds both ways and the
    // cast to qint64 cannot overflow.
    if (v > limit) {
        out.problem = Thousandths::outOfRange;
        return out;
    }
    out.value = negative ? -qint64(v) : qint64(v);
    return out;
}

QString thousandthsText(qint64 thousandths) {
    const bool negative = thousandths < 0;
    const quint64 magnitude = negative ? 0 - quint64(thousandths) : quint64(thousandths);
    QString text = QString::number(magnitude / 1000);
    if (const quint64 part = magnitude % 1000) {
        // Padded to three places before the zeros are trimmed: 2005 leaves part 5, which must read
        // 2.005 and not 2.5.
        QString decimals = QStringLiteral("%1").arg(part, 3, 10, QLatin1Char('0'));
        while (decimals.endsWith(QLatin1Char('0'))) decimals.chop(1);
        text += QLatin1Char('.') + decimals;
    }
    return negative ? QLatin1Char('-') + text : text;
}

}  // namespace palvenor::dte
