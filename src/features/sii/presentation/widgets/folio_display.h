#pragma once

#include "core/theme/folio_colors.h"
#include "features/sii/domain/entities/sii_records.h"

#include <QLabel>
#include <QString>
#include <QWidget>

namespace palvenor {

// The Spanish name of a tax-document code ("Boleta electrónica" for 39, "DTE 52" for unknown ones).
QString dteDocumentLabel(int code);

// Folios of a range: last − first + 1 (0 for a range that ends before it starts).
qint64 folioRangeTotal(const SiiFolioEntity& folio);
// Folios neither leased nor used before the system, kept within 0 and the total.
qint64 folioFreeCount(const SiiFolioEntity& folio);
// none without free folios; low below a tenth of the total; ok otherwise (or without a total).
FolioFreeLevel folioFreeLevel(qint64 free, qint64 total);
// "Quedan 1.234", "Quedan 50 · pedir CAF", "Sin folios libres".
QString folioFreeLabel(FolioFreeLevel level, qint64 free);
// Used share of a range, 0 to 1 (0 without a total).
double folioUsedFraction(const SiiFolioEntity& folio);
// "35 % usado".
QString folioUsageText(const SiiFolioEntity& folio);
// "Folios 1–100  ·  Aut. 05-03-2024" ("—" without a date).
QString folioRangeText(const SiiFolioEntity& folio);

// The small rounded pill with a free-folio count in its level's colours.
class FolioFreeBadge : public QLabel {
    Q_OBJECT
public:
    FolioFreeBadge(FolioFreeLevel level, const QString& label, QWidget* parent = nullptr);
    FolioFreeLevel level() const { return m_level; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    FolioFreeLevel m_level;
    bool m_restyling = false;
};

// A bar 8 high with rounded ends, filled to the used share in the level's colour.
class FolioUsageBar : public QWidget {
    Q_OBJECT
public:
    FolioUsageBar(double fraction, FolioFreeLevel level, QWidget* parent = nullptr);
    double fraction() const { return m_fraction; }
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction;
    FolioFreeLevel m_level;
};

}  // namespace palvenor
