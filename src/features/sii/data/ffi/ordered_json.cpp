/*
 * Builds JSON by appending to one buffer as the calls arrive. Every value or opening bracket
 * passes through writeKey, and the single flag m_first decides whether a comma is due, so no stack
 * of levels is needed. Nothing checks the structure: callers must balance begin and end, and give
 * keys in objects but not in arrays.
 */
#include "features/sii/data/ffi/ordered_json.h"

#include <QLocale>

#include <cmath>

namespace palvenor {

void OrderedJsonWriter::separator() {
    if (!m_first) m_out += ',';
    m_first = false;
}

void OrderedJsonWriter::writeKey(const char* key) {
    separator();
    // Only null means no key; an empty string still writes "": before the value.
    if (key) {
        m_out += quoted(QString::fromUtf8(key));
        m_out += ':';
    }
}

OrderedJsonWriter& OrderedJsonWriter::beginObject(const char* key) {
    writeKey(key);
    m_out += '{';
    m_first = true;
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::endObject() {
    m_out += '}';
    // The parent now has a member, even if this object was empty: {"a":{},"b":1} needs the comma
    // before "b".
    m_first = false;
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::beginArray(const char* key) {
    writeKey(key);
    m_out += '[';
    m_first = true;
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::endArray() {
    m_out += ']';
    m_first = false;
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::text(const char* k, const QString& value) {
    writeKey(k);
    m_out += quoted(value);
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::integer(const char* k, qint64 value) {
    writeKey(k);
    m_out += QByteArray::number(value);
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::real(const char* k, double value) {
    writeKey(k);
    m_out += realText(value);
    return *this;
}

OrderedJsonWriter& OrderedJsonWriter::boolean(const char* k, bool value) {
    writeKey(k);
    m_out += value ? "true" : "false";
    return *this;
}

// Neither checked nor escaped, so empty bytes would leave a key without a value.
OrderedJsonWriter& OrderedJsonWriter::raw(const char* k, const QByteArray& json) {
    writeKey(k);
    m_out += json;
    return *this;
}

QByteArray OrderedJsonWriter::realText(double value) {
    // JSON has no NaN or infinity.
    if (!std::isfinite(value)) return "0.0";
    QByteArray s = QString::number(value, 'g', QLocale::FloatingPointShortest).toLatin1();
    // 2 becomes "2.0", while 1e+21 already reads as a real.
    if (!s.contains('.') && !s.contains('e')) s += ".0";
    return s;
}

QByteArray OrderedJsonWriter::quoted(const QString& value) {
    QByteArray out;
    out.reserve(value.size() + 2);
    out += '"';
    const QByteArray utf8 = value.toUtf8();
    for (char c : utf8) {
        // Where char is signed, bytes of multi-byte UTF-8 characters are negative and would pass
        // for control characters below.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", u);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace palvenor
