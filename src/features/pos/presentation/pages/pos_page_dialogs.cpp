#include "features/pos/presentation/pages/pos_page.h"

#include "core/utils/weigh_units.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "features/pos/domain/pos_search_hit.h"
#include "features/pos/presentation/widgets/pos_search_modal.h"
#include "features/pos/presentation/widgets/weight_input_dialog.h"

#include <QDebug>
#include <QPointer>

namespace palvenor {

namespace {

// Shows a quantity dialog and answers the thousandths it confirmed, or none when closed.
QCoro::Task<std::optional<qint64>> posDialogsQuantity(QPointer<QDialog> dialog) {
    co_await showUntilClosed(dialog);
    std::optional<qint64> milli;
    if (auto* quantity = qobject_cast<QuantityInputDialog*>(dialog.data())) {
        if (quantity->result() == QDialog::Accepted) milli = quantity->quantityMilli();
    }
    if (dialog) dialog->deleteLater();
    co_return milli;
}

QCoro::Task<std::optional<PosPick>> posDialogsSearch(QWidget* page, Container* container, QString query,
                                                     QString storeId) {
    auto modal = openPosSearchModal(page, *container, query, storeId);
    const std::optional<PosSearchHit> hit = co_await modal;
    if (!hit) co_return std::nullopt;
    if (const ProductEntity* product = hit->product()) co_return PosPick(*product);
    co_return PosPick(*hit->service());
}

std::optional<double> posDialogsInitial(std::optional<qint64> milli) {
    if (!milli) return std::nullopt;
    return milliToDouble(*milli);
}

}  // namespace

Provider<PosPageDialogs> posPageDialogsProvider("posPageDialogsProvider", [](Container& c) {
    Container* container = &c;
    auto dialogs = std::make_shared<PosPageDialogs>();
    dialogs->askWeight = [](QWidget* page, ProductEntity product, std::optional<qint64> current) {
        return posDialogsQuantity(new WeightInputDialog(product, {}, posDialogsInitial(current), page));
    };
    dialogs->askHours = [](QWidget* page, ServiceEntity service, std::optional<qint64> current) {
        return posDialogsQuantity(new ServiceHoursInputDialog(service, {}, posDialogsInitial(current), page));
    };
    dialogs->search = [container](QWidget* page, QString query, QString storeId) {
        return posDialogsSearch(page, container, query, storeId);
    };
    // The checkout is attached by its own screens; until then a charge request is only noted.
    dialogs->openCheckout = [](QWidget*, CheckoutEntry) { qDebug() << "[POS] cobro: aún sin pantalla de cobro"; };
    return dialogs;
});

}  // namespace palvenor
