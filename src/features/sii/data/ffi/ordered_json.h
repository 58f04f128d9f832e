#pragma once

#include <QByteArray>
#include <QString>

namespace palvenor {

// Writes JSON with keys in the order they are added (QJsonObject would sort them).
class OrderedJsonWriter {
public:
    // A null key starts a top-level value or an array element.
    OrderedJsonWriter& beginObject(const char* key = nullptr);
    OrderedJsonWriter& endObject();
    OrderedJsonWriter& beginArray(const char* key = nullptr);
    OrderedJsonWriter& endArray();

    OrderedJsonWriter& text(const char* key, const QString& value);
    OrderedJsonWriter& integer(const char* key, qint64 value);
    // A real keeps a decimal point even when whole ("2.0"), so readers see a real.
    OrderedJsonWriter& real(const char* key, double value);
    OrderedJsonWriter& boolean(const char* key, bool value);
    // A value already written as JSON (an object or array from elsewhere).
    OrderedJsonWriter& raw(const char* key, const QByteArray& json);

    QByteArray take() { return std::move(m_out); }

    static QByteArray quoted(const QString& value);
    static QByteArray realText(double value);

private:
    void separator();
    void writeKey(const char* key);

    QByteArray m_out;
    bool m_first = true;
};

}  // namespace palvenor
