#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace palvenor {

// What the five-digit value of a scale label carries: the amount in whole pesos, or the weight.
enum class ScaleEncoding { price, weight };
// What the organisation sells, and so what the selling page searches and offers.
enum class OrgSells { products, services, both };
// The selling page's arrangement: product buttons with a payment dialog, or a scanner-first cart.
enum class PosLayout { cafe, market };

QString scaleEncodingName(ScaleEncoding value);
QString orgSellsName(OrgSells value);
QString posLayoutName(PosLayout value);
// The name of a value that may be missing; "" for none.
QString orgSellsName(std::optional<OrgSells> value);
QString posLayoutName(std::optional<PosLayout> value);

// Exactly "weight" is weight; anything else (other case, empty, unknown) is price.
ScaleEncoding parseScaleEncoding(const QString& text);
// Exact, case-sensitive match on a name; none otherwise.
std::optional<OrgSells> tryParseOrgSells(const QString& text);
std::optional<PosLayout> tryParsePosLayout(const QString& text);

// The reading rules of the local issuer row: empty or unknown texts read as the defaults.
PosLayout posLayoutFromLocal(const QString& text);          // cafe
OrgSells orgSellsFromLocal(const QString& text);            // products
ScaleEncoding scaleEncodingFromLocal(const QString& text);  // price
// The organisation's VAT percent from the row's value: 19 when not above 0 or not a number.
double effectiveTaxRatePct(double stored);

// The organisation's identity as the server holds it.
struct OrgEntity {
    QString id;
    QString name;
    QString taxId;
    QString avatarPath;  // "" when the company has no picture

    OrgEntity copyWith(QString newName, QString newTaxId, QString newAvatarPath) const {
        return {id, std::move(newName), std::move(newTaxId), std::move(newAvatarPath)};
    }
    bool operator==(const OrgEntity&) const = default;
};

// The organisation's settings: VAT, scale labels, issuer data for tax documents, what it sells
// and how the selling page looks.
struct OrgSettingsEntity {
    QString orgId;
    double taxRatePct = 0;
    ScaleEncoding scaleEncoding = ScaleEncoding::price;
    QString razonSocial;
    QString actecoCode;
    QString actecoDesc;
    QString dirOrigen;
    QString cmnaOrigen;
    QString ciudadOrigen;
    QString cdgSiiSucur;
    QString fono;
    QString email;
    QString fchResol;  // "yyyy-MM-dd" or ""
    qint32 nroResol = 0;
    std::optional<OrgSells> sells;
    std::optional<PosLayout> posLayout;

    // Every field given replaces the old one; the organisation id stays, and a missing argument
    // keeps the old value (a field cannot be set back to none this way).
    struct Changes {
        std::optional<double> taxRatePct;
        std::optional<ScaleEncoding> scaleEncoding;
        std::optional<QString> razonSocial;
        std::optional<QString> actecoCode;
        std::optional<QString> actecoDesc;
        std::optional<QString> dirOrigen;
        std::optional<QString> cmnaOrigen;
        std::optional<QString> ciudadOrigen;
        std::optional<QString> cdgSiiSucur;
        std::optional<QString> fono;
        std::optional<QString> email;
        std::optional<QString> fchResol;
        std::optional<qint32> nroResol;
        std::optional<OrgSells> sells;
        std::optional<PosLayout> posLayout;
    };
    OrgSettingsEntity copyWith(const Changes& changes) const;

    bool operator==(const OrgSettingsEntity&) const = default;
};

// The organisation configuration as the configuration pull receives it: texts as sent, the
// scale encoding already normalised to "price" or "weight".
struct OrgConfigSync {
    QString scaleEncoding;
    QString taxId;
    double taxRatePct = 0;
    QString razonSocial;
    QString actecoCode;
    QString actecoDesc;
    QString dirOrigen;
    QString cmnaOrigen;
    QString ciudadOrigen;
    QString cdgSiiSucur;
    QString fono;
    QString email;
    qint32 nroResol = 0;
    QString sells;      // not parsed
    QString posLayout;  // not parsed
    QString fchResol;
    std::optional<QDateTime> updatedAt;  // the server's change stamp, the pull's next watermark

    bool operator==(const OrgConfigSync&) const = default;
};

}  // namespace palvenor
