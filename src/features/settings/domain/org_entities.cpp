/*
 * Translates the settings choices between enum values and their texts, and supplies fallbacks for
 * missing data. The name functions and the parsers must agree on every text, since a name written
 * by one is read back by the other. The tryParse functions report an unknown text as none; the
 * FromLocal ones replace it with a usable default.
 */
#include "features/settings/domain/org_entities.h"

#include <cmath>

namespace palvenor {

QString scaleEncodingName(ScaleEncoding value) {
    return value == ScaleEncoding::weight ? QStringLiteral("weight") : QStringLiteral("price");
}

// There is no default label, so a compiler can warn when an enum value is added and not handled.
// The products case breaks out to the final return, which also covers a value outside the enum.
QString orgSellsName(OrgSells value) {
    switch (value) {
    case OrgSells::services:
        return QStringLiteral("services");
    case OrgSells::both:
        return QStringLiteral("both");
    case OrgSells::products:
        break;
    }
    return QStringLiteral("products");
}

QString posLayoutName(PosLayout value) {
    return value == PosLayout::market ? QStringLiteral("market") : QStringLiteral("cafe");
}

QString orgSellsName(std::optional<OrgSells> value) {
    return value ? orgSellsName(*value) : QString();
}

QString posLayoutName(std::optional<PosLayout> value) {
    return value ? posLayoutName(*value) : QString();
}

ScaleEncoding parseScaleEncoding(const QString& text) {
    return text == QLatin1String("weight") ? ScaleEncoding::weight : ScaleEncoding::price;
}

std::optional<OrgSells> tryParseOrgSells(const QString& text) {
    if (text == QLatin1String("products")) return OrgSells::products;
    if (text == QLatin1String("services")) return OrgSells::services;
    if (text == QLatin1String("both")) return OrgSells::both;
    return std::nullopt;
}

std::optional<PosLayout> tryParsePosLayout(const QString& text) {
    if (text == QLatin1String("cafe")) return PosLayout::cafe;
    if (text == QLatin1String("market")) return PosLayout::market;
    return std::nullopt;
}

PosLayout posLayoutFromLocal(const QString& text) {
    return tryParsePosLayout(text).value_or(PosLayout::cafe);
}

OrgSells orgSellsFromLocal(const QString& text) {
    return tryParseOrgSells(text).value_or(OrgSells::products);
}

ScaleEncoding scaleEncodingFromLocal(const QString& text) {
    return parseScaleEncoding(text);
}

// A stored 10.5 is kept; 0, -1 and infinity become 19. A rate of 0 therefore cannot be expressed:
// it reads as not set.
double effectiveTaxRatePct(double stored) {
    // NaN fails every comparison, so it falls to the default too.
    return stored > 0 && std::isfinite(stored) ? stored : 19.0;
}

OrgSettingsEntity OrgSettingsEntity::copyWith(const Changes& c) const {
    OrgSettingsEntity next = *this;
    if (c.taxRatePct) next.taxRatePct = *c.taxRatePct;
    if (c.scaleEncoding) next.scaleEncoding = *c.scaleEncoding;
    if (c.razonSocial) next.razonSocial = *c.razonSocial;
    if (c.actecoCode) next.actecoCode = *c.actecoCode;
    if (c.actecoDesc) next.actecoDesc = *c.actecoDesc;
    if (c.dirOrigen) next.dirOrigen = *c.dirOrigen;
    if (c.cmnaOrigen) next.cmnaOrigen = *c.cmnaOrigen;
    if (c.ciudadOrigen) next.ciudadOrigen = *c.ciudadOrigen;
    if (c.cdgSiiSucur) next.cdgSiiSucur = *c.cdgSiiSucur;
    if (c.fono) next.fono = *c.fono;
    if (c.email) next.email = *c.email;
    if (c.fchResol) next.fchResol = *c.fchResol;
    if (c.nroResol) next.nroResol = *c.nroResol;
    // These two are optional in the entity as well, so the optional is assigned whole; without the
    // test a missing argument would erase the stored choice.
    if (c.sells) next.sells = c.sells;
    if (c.posLayout) next.posLayout = c.posLayout;
    return next;
}

}  // namespace palvenor
