#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace palvenor {

// A person or company the shop sells to; the RUT as stored (the form stores it normalised).
struct CustomerEntity {
    QString id;
    QString orgId;
    QString clientType;  // "person" or "company"
    QString rut;
    QString name;  // a company's razón social
    std::optional<QString> giro;
    std::optional<QString> phone;
    std::optional<QString> email;
    std::optional<QString> note;
    std::optional<QString> cityCode;
    std::optional<QString> commune;
    std::optional<QString> streetAddress;
    std::optional<QString> reference;
    std::optional<QString> facebook;
    std::optional<QString> twitter;
    bool active = true;
    QStringList tags;
    std::optional<QDateTime> updatedAt;

    bool isCompany() const { return clientType == QLatin1String("company"); }

    bool operator==(const CustomerEntity&) const = default;
};

// The values a create sends; an update adds id and active.
struct CustomerFields {
    QString clientType;
    QString rut;
    QString name;
    std::optional<QString> giro;
    std::optional<QString> phone;
    std::optional<QString> email;
    std::optional<QString> note;
    std::optional<QString> cityCode;
    std::optional<QString> commune;
    std::optional<QString> streetAddress;
    std::optional<QString> reference;
    std::optional<QString> facebook;
    std::optional<QString> twitter;
    QStringList tags;
};

struct CustomerPage {
    QList<CustomerEntity> customers;
    int total = 0;
};

// A city of the fixed list; customers keep the code only.
struct CityEntity {
    QString code;
    QString name;

    bool operator==(const CityEntity&) const = default;
};

}  // namespace palvenor
