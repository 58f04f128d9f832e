/*
 * Describes one database table to the storage layer as two parallel structs. The first holds a
 * full row in plain values, and the second wraps each column so that a write can leave it out. The
 * alias joins both into one table type, and the accessor hands that table out by const reference.
 * Each row field has a companion field of the same name and value type, so a new column has to be
 * added to both.
 */
#pragma once

#include "database/table.h"

namespace palvenor {

// Tax-document issuer configuration per organisation. Table "sii_emisor_config".
struct SiiEmisorConfigData {
    QString orgId{};
    QString rutEmisor{};
    QString razonSocial{};
    QString giroEmis{};
    QString actecoCode{};
    QString dirOrigen{};
    QString cmnaOrigen{};
    QString ciudadOrigen{};
    QString cdgSiiSucur{};
    QString fono{};
    QString email{};
    double taxRatePct = 19.0;
    qint64 nroResol = 0;
    QString fchResol{};
    QString sells{};
    QString scaleEncoding{};
    QString posLayout{};
    QString certMaterialEnc{};
    QString certHolderName{};
    QString certHolderRut{};
    // Both validity dates are optional, so a missing date is nullopt; updatedAt below is a plain
    // QDateTime and starts out invalid instead.
    std::optional<QDateTime> certValidFrom{};
    std::optional<QDateTime> certValidUntil{};
    QDateTime updatedAt{};

    // Compares field by field, updatedAt included: two rows with equal settings but different
    // update times are not equal.
    bool operator==(const SiiEmisorConfigData&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct SiiEmisorConfigCompanion {
    db::Value<QString> orgId{};
    db::Value<QString> rutEmisor{};
    db::Value<QString> razonSocial{};
    db::Value<QString> giroEmis{};
    db::Value<QString> actecoCode{};
    db::Value<QString> dirOrigen{};
    db::Value<QString> cmnaOrigen{};
    db::Value<QString> ciudadOrigen{};
    db::Value<QString> cdgSiiSucur{};
    db::Value<QString> fono{};
    db::Value<QString> email{};
    db::Value<double> taxRatePct{};
    db::Value<qint64> nroResol{};
    db::Value<QString> fchResol{};
    db::Value<QString> sells{};
    db::Value<QString> scaleEncoding{};
    db::Value<QString> posLayout{};
    db::Value<QString> certMaterialEnc{};
    db::Value<QString> certHolderName{};
    db::Value<QString> certHolderRut{};
    db::Value<QDateTime> certValidFrom{};
    db::Value<QDateTime> certValidUntil{};
    db::Value<QDateTime> updatedAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const SiiEmisorConfigCompanion&) const = default;
};

using SiiEmisorConfigTable = db::Table<SiiEmisorConfigData, SiiEmisorConfigCompanion>;
const SiiEmisorConfigTable& siiEmisorConfigTable();

}  // namespace palvenor
