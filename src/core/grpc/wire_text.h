#pragma once

// Text between Qt and the generated messages (UTF-8 both ways), shared by every data source.

#include <QString>
#include <QStringList>

#include <google/protobuf/repeated_ptr_field.h>

#include <string>

namespace palvenor::api {

inline std::string wire(const QString& s) {
    return s.toStdString();
}

inline QString text(const std::string& s) {
    return QString::fromStdString(s);
}

inline QStringList texts(const google::protobuf::RepeatedPtrField<std::string>& list) {
    QStringList out;
    out.reserve(list.size());
    for (const auto& s : list) out.append(QString::fromStdString(s));
    return out;
}

}  // namespace palvenor::api
