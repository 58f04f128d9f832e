/*
 * Shows, under a general price, the item's own list prices in one sentence. The label reads the
 * item's provider entry once when built and again at each change signal; the shared pointer it
 * holds keeps that entry alive. While there is no value, or no price, the text is empty and the
 * label hides.
 */
#include "features/price_lists/presentation/list_prices_note.h"

#include "core/utils/price_formatter.h"
#include "features/price_lists/presentation/price_list_providers.h"

namespace palvenor {

QString listPricesNoteText(const QList<ItemListPriceEntity>& prices) {
    if (prices.isEmpty()) return {};
    QStringList parts;
    for (const ItemListPriceEntity& p : prices) parts << p.priceListName + QStringLiteral(" ") + formatCLP(p.unitPriceCents);
    return QStringLiteral("Precio general. Con precio propio: ") + parts.join(QStringLiteral(" · ")) +
           QStringLiteral(". ") +
           (prices.size() == 1 ? QStringLiteral("Esa lista no cambia") : QStringLiteral("Esas listas no cambian")) +
           QStringLiteral(" con este precio.");
}

ListPricesNote::ListPricesNote(Container& container, pricing::PriceItemRef item, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("listPricesNote"));
    setProperty("pvRole", QStringLiteral("muted"));
    setWordWrap(true);
    // List names are part of the text; plain format shows characters such as "<" as typed instead
    // of reading them as markup.
    setTextFormat(Qt::PlainText);
    auto entry = container.read(itemListPricesProvider, item);
    m_entry = entry;
    connect(entry.get(), &StateHolderBase::changed, this, &ListPricesNote::refresh);
    refresh();
}

ListPricesNote::~ListPricesNote() = default;

void ListPricesNote::refresh() {
    const auto* entry = static_cast<ItemListPricesNotifier*>(m_entry.get());
    const QString text = entry->state().hasValue() ? listPricesNoteText(entry->state().value()) : QString();
    setText(text);
    setVisible(!text.isEmpty());
}

}  // namespace palvenor
