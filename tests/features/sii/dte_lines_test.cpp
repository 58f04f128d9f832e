// How sale lines and factura lines become document lines: exact weighed quantities, whole pesos,
// and discounts that never exceed their line.

#include "database/tables/local_sale_items_table.h"
#include "features/sii/data/services/boleta_emission_service.h"
#include "features/sii/data/services/factura_emission_service.h"

#include <gtest/gtest.h>

namespace palvenor::test {
namespace dte_lines_test {

// Cents become pesos by dropping the remainder, not by rounding, and the cases sit just below a
// boundary to tell the two apart.
TEST(DteLinesTest, SaleLinesBecomeBoletaLines) {
    struct Case {
        const char* name;
        LocalSaleItem item;
        bool integer;
        double cantidad;
        qint64 precio;
        QString unidad;
        qint64 descuento;
        QString nombre;
    };
    auto line = [](qint64 price, qint64 qty) {
        LocalSaleItem i;
        i.productName = QStringLiteral("Producto");
        i.unitPriceCents = price;
        i.quantity = qty;
        return i;
    };
    // 199999 cents is 1999.99 pesos and must give 1999; rounding would give 2000.
    LocalSaleItem weighed = line(199999, 1);
    weighed.weightQty = 0.5;
    weighed.weightUnit = QStringLiteral("kg");
    // The two discounts are added before conversion: 150 + 49 = 199 cents gives 1 peso, where
    // rounding would give 2.
    LocalSaleItem discounts = line(100000, 1);
    discounts.manualDiscountCents = 150;
    discounts.promoDiscountCents = 49;
    // 50 + 49 = 99 cents stays below one peso, so the document carries no discount.
    LocalSaleItem under = line(100000, 1);
    under.manualDiscountCents = 50;
    under.promoDiscountCents = 49;
    // With a service on the line its name replaces the product name and its own unit is kept.
    LocalSaleItem hours = line(1000000, 1);
    hours.serviceId = QStringLiteral("s1");
    hours.serviceName = QStringLiteral("Asesoría");
    hours.weightQty = 2.5;
    hours.weightUnit = QStringLiteral("hora");
    // Cut to thousandths, 1.0004999 becomes 1.000. It still counts as a weighed quantity, not an
    // integer, and the missing unit falls back to KG.
    LocalSaleItem noUnit = line(100000, 1);
    noUnit.weightQty = 1.0004999;  // thousandths, not floating-point noise
    // The discount asks for 5000 pesos but the line is worth 2 × 1000, so 2000 is the most it can
    // take.
    LocalSaleItem tooMuch = line(100000, 2);
    tooMuch.manualDiscountCents = 500000;
    // Half of 1999 is 999.5, which is cut to 999; that whole amount is the ceiling for the 50000
    // pesos requested.
    LocalSaleItem weighedTooMuch = line(199999, 1);
    weighedTooMuch.weightQty = 0.5;
    weighedTooMuch.promoDiscountCents = 5000000;
    const Case cases[] = {
        {"weighed 0.5 kg", weighed, false, 0.5, 1999, QStringLiteral("kg"), 0, QStringLiteral("Producto")},
        {"150 + 49 cents", discounts, true, 1, 1000, QStringLiteral("UN"), 1, QStringLiteral("Producto")},
        {"99 cents in all", under, true, 1, 1000, QStringLiteral("UN"), 0, QStringLiteral("Producto")},
        {"service by the hour", hours, false, 2.5, 10000, QStringLiteral("hora"), 0, QStringLiteral("Asesoría")},
        {"weighed without unit", noUnit, false, 1.0, 1000, QStringLiteral("KG"), 0, QStringLiteral("Producto")},
        {"discount above the line", tooMuch, true, 2, 1000, QStringLiteral("UN"), 2000, QStringLiteral("Producto")},
        {"weighed discount above the line", weighedTooMuch, false, 0.5, 1999, QStringLiteral("KG"), 999,
         QStringLiteral("Producto")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoletaDetalle d = boletaDetalleFor(k.item);
        EXPECT_EQ(d.nombre, k.nombre);
        // Checked apart from the value, since a weighed 1.0 and a counted 1 are equal as numbers.
        EXPECT_EQ(d.cantidad.isInteger, k.integer);
        EXPECT_DOUBLE_EQ(d.cantidad.value, k.cantidad);
        EXPECT_EQ(d.precio, k.precio);
        EXPECT_EQ(d.unidadMedida, k.unidad);
        EXPECT_EQ(d.descuentoMonto, k.descuento);
    }
}

// The line is 3 × 1000 = 3000 pesos. An amount of 50000 comes down to 3000 and 150 percent to 100,
// while an absent discount must stay absent and not turn into zero.
TEST(DteLinesTest, FacturaDiscountsAreCappedAtTheLine) {
    struct Case {
        const char* name;
        std::optional<qint64> monto;
        std::optional<double> pct;
        std::optional<qint64> cappedMonto;
        std::optional<double> cappedPct;
    } cases[] = {
        {"within the line", 500, std::nullopt, 500, std::nullopt},
        {"above the line", 50000, std::nullopt, 3000, std::nullopt},
        {"percent above 100", std::nullopt, 150.0, std::nullopt, 100.0},
        {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FacturaDetalle l;
        l.nombre = QStringLiteral("Caja");
        l.cantidad = DteNumber::integer(3);
        l.precio = DteNumber::integer(1000);
        l.descuentoMonto = k.monto;
        l.descuentoPct = k.pct;
        const FacturaDetalle capped = facturaCappedLines({l}).at(0);
        EXPECT_EQ(capped.descuentoMonto, k.cappedMonto);
        EXPECT_EQ(capped.descuentoPct, k.cappedPct);
        // Holds because of the cap: 3000 − 3000 leaves 0, where the uncapped amount would leave
        // −47000.
        EXPECT_GE(capped.montoPesos(), 0);
    }
}

}  // namespace
}  // namespace palvenor::test
