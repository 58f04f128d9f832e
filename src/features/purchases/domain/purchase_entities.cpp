/*
 * Turns order values into the texts that screens and requests need. fmtQty and priceSeed fill
 * input fields, while purchaseIsoText and purchaseDayText write dates for the server.
 */
#include "features/purchases/domain/purchase_entities.h"

#include "core/widgets/clp_price_field.h"

#include <QLocale>

namespace palvenor {

QString statusLabel(const QString& status) {
    if (status == purchase_status::kDraft) return QStringLiteral("Borrador");
    if (status == purchase_status::kPending) return QStringLiteral("Pendiente");
    if (status == purchase_status::kPartial) return QStringLiteral("Parcial");
    if (status == purchase_status::kReceived) return QStringLiteral("Recibida");
    if (status == purchase_status::kCancelled) return QStringLiteral("Cancelada");
    return status;
}

bool purchaseMovedStock(const QString& status) {
    return status == purchase_status::kPartial || status == purchase_status::kReceived;
}

QString fmtQty(double quantity) {
    // True when the cast loses nothing: 3.0 gives "3", while 1.25 goes on and gives "1,25".
    if (quantity == static_cast<double>(static_cast<qint64>(quantity))) {
        return QString::number(static_cast<qint64>(quantity));
    }
    // The shortest text that reads back, no exponent for the sizes an order carries; the comma before
    // the decimals, as the field reads it (readTypedQty).
    QString text = QString::number(quantity, 'f', QLocale::FloatingPointShortest);
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

QString priceSeed(std::optional<qint64> overrideCents, std::optional<qint64> entityCents) {
    // An override of 0 counts as none and falls back to the entity's value.
    const qint64 cents = (overrideCents && *overrideCents >= 1) ? *overrideCents : entityCents.value_or(0);
    if (cents < 100) return QString();
    // Integer division drops the odd cents: 199050 shows as 1990 pesos.
    return ClpPriceField::display(cents / 100);
}

QString purchaseIsoText(const QDateTime& moment, int extraMicroseconds) {
    const QDateTime utc = moment.toUTC();
    QString text = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Padded to three digits so that 7 adds "007" after the milliseconds; the remainder keeps a
    // larger value from adding a fourth.
    if (extraMicroseconds > 0) text += QStringLiteral("%1").arg(extraMicroseconds % 1000, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

QString purchaseDayText(const std::optional<QDate>& day) {
    // An invalid date is treated like none.
    if (!day || !day->isValid()) return QString();
    return QStringLiteral("%1-%2-%3")
        .arg(day->year(), 4, 10, QLatin1Char('0'))
        .arg(day->month(), 2, 10, QLatin1Char('0'))
        .arg(day->day(), 2, 10, QLatin1Char('0'));
}

}  // namespace palvenor
