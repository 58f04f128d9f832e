#pragma once

#include <QComboBox>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace palvenor {

// A product's stock in one storage location of a shop, in the product's stock unit.
struct LocationStockOption {
    QString locationCode;
    QString locationName;
    qint64 stock = 0;

    bool operator==(const LocationStockOption&) const = default;
};

// The badge of a location: the stock as the stock tab writes it ("1.5 kg", "750 g", "12 u.").
QString locationStockBadge(qint64 stock, const QString& stockUnit);

// The source or destination of a transfer: a dense labelled drop-down over the locations
// (the excluded one left out, in the given order), each showing its name, its code and its stock
// badge. The selected code shows only when it is among the items; otherwise the hint
// "Seleccionar". Choosing an item emits chosen(code). Stateless: the owner rebuilds or resets it.
class LocationStockDropdown : public QWidget {
    Q_OBJECT
public:
    LocationStockDropdown(const QString& label, const QString& stockUnit, std::optional<QString> selectedCode,
                          QList<LocationStockOption> locations, std::optional<QString> excludedCode,
                          QWidget* parent = nullptr);

    // The codes of the items, in order.
    QStringList itemCodes() const;
    // The code shown as selected, none while the hint shows.
    std::optional<QString> shownCode() const;
    QComboBox* comboBox() const { return m_combo; }

Q_SIGNALS:
    void chosen(const QString& code);

private:
    QLabel* m_label;
    QComboBox* m_combo;
};

}  // namespace palvenor
