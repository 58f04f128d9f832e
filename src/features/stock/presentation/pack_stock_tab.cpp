/*
 * Works out how many packs a shop can put together from its stock of the components, and draws the
 * answer as a tab. computePackAvailability() finds the shop, lists the pack's items and starts one
 * readPackComponent() per item, then folds the results into a single state: no shop, an error, or
 * the components. The tab runs this in a detached task begun by recompute(); when the task ends it
 * stores the state or a failure text and calls render(), which rebuilds the whole content. A
 * generation counter lets only the newest task write to the tab.
 */
#include "features/stock/presentation/pack_stock_tab.h"

#include "core/async/tasks.h"
#include "core/widgets/shared/widget_theme.h"
#include "database/app_database.h"
#include "database/daos/products_dao.h"
#include "database/database_provider.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/presentation/product_detail_page.h"
#include "features/stock/domain/stock_exceptions.h"
#include "features/stock/domain/stock_repository.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// What one component read hands back in place of throwing. The two kinds of trouble are kept apart
// because computePackAvailability() treats them differently: failure is thrown again there, while
// stockError becomes a PackAvailabilityError with stockErrorText. The text means something only
// when stockError is set.
struct PackComponentRead {
    PackComponentStock stock;
    std::exception_ptr failure;
    bool stockError = false;
    QString stockErrorText;
};

// Reads the product first, since its units decide how the quantity is converted, then its stock in
// the shop. Exceptions from either read end up in the result, so the caller can wait for a whole
// batch without one component cutting the loop short. The strings are taken by value because the
// coroutine goes on after the call that started it has returned.
QCoro::Task<PackComponentRead> readPackComponent(Container* container, QString productId, double quantity, QString storeId) {
    PackComponentRead out;
    out.stock.productId = productId;
    try {
        auto productEntry = container->read(productByIdProvider, productId);
        auto productTask = productEntry->loaded();
        const std::optional<ProductEntity> product = co_await productTask;
        // Used when the product can't be found: both units are then the same, and the row still
        // appears under a substitute name instead of dropping out of the calculation.
        QString priceUnit = QStringLiteral("unit");
        QString stockUnit = QStringLiteral("unit");
        if (product) {
            out.stock.name = product->name;
            out.stock.sku = product->sku;
            priceUnit = product->priceUnit;
            stockUnit = product->stockUnit;
        } else {
            out.stock.name = QStringLiteral("Producto no disponible");
        }
        // The composition keeps kilograms or litres; stock is counted in grams or millilitres.
        out.stock.quantityPerPack = packQuantityInStockUnit(quantity, priceUnit, stockUnit);
        try {
            auto stockTask = container->read(stockRepositoryProvider).getStockByProduct(productId, storeId);
            const StockItemEntity item = co_await stockTask;
            out.stock.available = item.stock;
        } catch (const StockNotFoundException&) {
            // A product without a stock record is an answer, not an error: it counts as 0
            // available, and neverStocked lets the tab tell it from a product that has run out.
            out.stock.available = 0;
            out.stock.neverStocked = true;
        } catch (const StockException& e) {
            // Only the text is kept; the name, SKU and quantity per pack filled in above stay in
            // the result.
            out.stockError = true;
            out.stockErrorText = e.message();
        }
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

class PackRowWidget : public QWidget {
public:
    explicit PackRowWidget(std::function<void()> onClick) : m_onClick(std::move(onClick)) { setCursor(Qt::PointingHandCursor); }

protected:
    // Reacts to the left button alone; a row built with an empty callback does nothing.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && m_onClick) m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

// Singular for exactly 1: packsWord(1) gives "1 pack", packsWord(0) gives "0 packs".
QString packsWord(qint64 n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" pack") : QStringLiteral(" packs"));
}

}  // namespace

QCoro::Task<PackAvailabilityState> computePackAvailability(Container* container, QString packId) {
    auto scopeTask = loadedStoreScope(container);
    const StoreScope scope = co_await scopeTask;
    if (scope.orgId.isEmpty() || scope.storeId.isEmpty()) co_return PackAvailabilityNoStore{};
    auto itemsTask = container->read(appDatabaseProvider).dao<ProductsDao>().packItemsFor(packId);
    const QList<ProductPackItem> items = co_await itemsTask;
    // A pack without items counts as loaded with an empty list, which render() shows as "Pack sin
    // productos" and not as a failure.
    if (items.isEmpty()) co_return PackAvailabilityLoaded{};
    // Every component is read at once; the state waits for all of them.
    std::vector<QCoro::Task<PackComponentRead>> reads;
    // A QCoro task starts running when it is created, so this loop sets the reads going before the
    // first of them is awaited.
    for (const ProductPackItem& item : items) reads.push_back(readPackComponent(container, item.componentProductId, item.quantity, scope.storeId));
    PackAvailabilityLoaded loaded;
    std::optional<QString> stockError;
    std::exception_ptr failure;
    // Awaiting in the order of the items keeps the components in the pack's order, whichever read
    // finishes first. The loop goes through to the end even after a failure, and the first failure
    // and first stock error kept are the first in that order, not in time.
    for (auto& read : reads) {
        PackComponentRead r = co_await read;
        if (r.failure && !failure) failure = r.failure;
        if (r.stockError && !stockError) stockError = r.stockErrorText;
        loaded.components << r.stock;
    }
    // An unexpected failure outranks a stock error: if item 1 has a stock error and item 3 threw,
    // the exception from item 3 is what the caller gets. The components are returned only when
    // neither occurred.
    if (failure) std::rethrow_exception(failure);
    if (stockError) co_return PackAvailabilityError{*stockError};
    co_return loaded;
}

PackStockTab::PackStockTab(Container& container, QString packId, QWidget* parent)
    : QWidget(parent), m_container(container), m_packId(std::move(packId)) {
    setObjectName(QStringLiteral("packStockTab"));
    // F5 and "Actualizar" compute the availability again from fresh stock.
    auto* body = new QWidget;
    m_root = new QVBoxLayout(body);
    m_root->setContentsMargins(0, 0, 0, 0);
    // The callback holds a guarded pointer, which turns null when the tab is destroyed, so a late
    // refresh does nothing.
    QPointer<PackStockTab> self(this);
    m_refresh = stockui::refreshable(body, [self] {
        if (self) self->recompute();
    });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_refresh);
    // Comes last because render(), called from here, adds its content to m_root.
    recompute();
}

void PackStockTab::recompute() {
    // The spinner is for a tab with nothing to show: the first run, or a run after a failure,
    // which leaves m_state empty. With an earlier result at hand, that result stays visible until
    // the new one arrives.
    if (!m_state) m_loading = true;
    render();
    // Raising the counter makes runs still under way outdated. If refreshes start runs 2 and 3 and
    // run 2 answers last, it finds 3 in the tab and is dropped.
    startDetached(run(QPointer<PackStockTab>(this), &m_container, m_packId, ++m_generation));
}

// Static, with its inputs passed in, so that nothing here touches the tab while it may be gone.
// The container is held as a plain pointer and has to outlive the run.
QCoro::Task<void> PackStockTab::run(QPointer<PackStockTab> tab, Container* container, QString packId, quint64 generation) {
    std::optional<PackAvailabilityState> state;
    QString failure;
    try {
        auto task = computePackAvailability(container, packId);
        state = co_await task;
    } catch (...) {
        // Throws the current exception again just to sort it by type: a CatalogFeatureException
        // brings its own message, anything else is described by describeException(). In both cases
        // state stays empty, which render() takes as the sign of a failure.
        try {
            throw;
        } catch (const CatalogFeatureException& e) {
            failure = e.message();
        } catch (...) {
            failure = describeException(std::current_exception());
        }
    }
    // The null test has to come first, as the generation is read through the same pointer.
    if (!tab || tab->m_generation != generation) co_return;
    tab->m_loading = false;
    // Overwrites the earlier result even after a failure, so old figures don't stay on screen next
    // to an error.
    tab->m_state = state;
    tab->m_failure = failure;
    tab->render();
}

void PackStockTab::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The colours are written into the style strings when the widgets are built, so a switch of
    // theme needs a rebuild. No new calculation is started.
    if (event->type() == QEvent::PaletteChange && stockui::themeFlipped(this) && m_root) render();
}

void PackStockTab::render() {
    // Deletion is put off to the event loop because render() may run while a child of the old
    // content is still handling an event. Until then the old content sits in the layout, hence the
    // hide().
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    // Cleared before the state is looked at, so the spinner and the placeholders leave no summary
    // or row texts from an earlier result.
    m_summaryTitle.clear();
    m_summaryText.clear();
    m_rowTexts.clear();
    const AppTheme& t = widgetTheme(this);
    QWidget* content = nullptr;
    if (m_loading) {
        content = stockui::centredSpinner();
    } else if (!m_state) {
        content = stockui::placeholder(t, QStringLiteral("error_outline"), QStringLiteral("No se pudo calcular"), m_failure);
    } else if (std::holds_alternative<PackAvailabilityNoStore>(*m_state)) {
        content = stockui::placeholder(t, QStringLiteral("storefront"), QStringLiteral("Terminal sin tienda"),
                                       QStringLiteral("El stock se lleva por tienda. Registra este dispositivo para ver la disponibilidad del pack."));
    } else if (const auto* e = std::get_if<PackAvailabilityError>(&*m_state)) {
        content = stockui::placeholder(t, QStringLiteral("error_outline"), QStringLiteral("No se pudo calcular"), e->message);
    } else {
        const QList<PackComponentStock>& components = std::get<PackAvailabilityLoaded>(*m_state).components;
        if (components.isEmpty()) {
            content = stockui::placeholder(t, QStringLiteral("view_module"), QStringLiteral("Pack sin productos"),
                                           QStringLiteral("Agrega productos al pack en la pestaña Datos para poder calcular su disponibilidad."));
        } else {
            const qint64 possible = packsPossible(components);
            const int bottleneck = packBottleneck(components);
            // These pointers lead into m_state, which doesn't change during render(); they must
            // not be kept beyond it.
            QList<const PackComponentStock*> never;
            for (const auto& c : components) {
                if (c.neverStocked) never << &c;
            }
            QColor titleColor;
            // Tested before the count: a component that was never stocked is reported as such, not
            // as a plain shortage. One such product is named, while three give "3 productos del
            // pack...".
            if (!never.isEmpty()) {
                m_summaryTitle = QStringLiteral("Sin stock registrado");
                m_summaryText = never.size() == 1
                                    ? QStringLiteral("\"%1\" nunca tuvo movimiento de stock en esta tienda.").arg(never.first()->name)
                                    : QStringLiteral("%1 productos del pack nunca tuvieron movimiento de stock en esta tienda.").arg(never.size());
                titleColor = t.scheme.onSurfaceVariant;
            } else if (possible > 0) {
                m_summaryTitle = QStringLiteral("Alcanza para ") + packsWord(possible);
                // In this branch and the next, bottleneck is used as an index, so it has to point
                // at a component of the list.
                m_summaryText = QStringLiteral("Lo limita \"%1\".").arg(components[bottleneck].name);
                titleColor = t.scheme.primary;
            } else {
                m_summaryTitle = QStringLiteral("No alcanza para ningún pack");
                m_summaryText = QStringLiteral("Falta stock de \"%1\".").arg(components[bottleneck].name);
                titleColor = t.scheme.error;
            }
            auto* scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            auto* host = new QWidget;
            auto* col = new QVBoxLayout(host);
            col->setContentsMargins(16, 16, 16, 16);
            col->setSpacing(10);
            auto* summary = new QWidget;
            auto* sv = new QVBoxLayout(summary);
            sv->setContentsMargins(0, 0, 0, 0);
            auto* title = stockui::label(m_summaryTitle, QStringLiteral("font-size: 18px; font-weight: 700; color: %1;").arg(stockui::cssColor(titleColor)));
            title->setObjectName(QStringLiteral("packSummaryTitle"));
            sv->addWidget(title);
            auto* text = stockui::label(m_summaryText);
            text->setWordWrap(true);
            sv->addWidget(text);
            col->addWidget(stockui::box(summary, t.scheme.surfaceVariant, 12, 16));
            col->addWidget(stockui::label(QStringLiteral("Productos del pack"), QStringLiteral("font-weight: 600;")));
            col->addWidget(stockui::label(QStringLiteral("Un pack no tiene stock propio: al venderlo se descuenta el de estos productos."),
                                          QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant))));
            const QString muted = QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant));
            for (int i = 0; i < components.size(); ++i) {
                const PackComponentStock& c = components[i];
                const QString productId = c.productId;
                Container* container = &m_container;
                QPointer<PackStockTab> self(this);
                // The click handler takes copies of the id and the pointers, not the component c,
                // which lives in m_state and goes away when the next run replaces it.
                auto* row = new PackRowWidget([self, container, productId] {
                    if (self) startDetached(openProductDetail(self, *container, std::nullopt, productId));
                });
                row->setObjectName(QStringLiteral("packComponentRow"));
                auto* r = new QHBoxLayout(row);
                r->setContentsMargins(8, 8, 8, 8);
                auto* left = new QVBoxLayout;
                auto* nameRow = new QHBoxLayout;
                nameRow->addWidget(stockui::label(c.name, QStringLiteral("font-weight: 600;")));
                // rowText is built alongside the labels and has to follow them. A component
                // "Harina" with no SKU and no stock record ends as "Harina", its quantity with "
                // por pack", and "Sin registrar sin movimiento", joined by " | ".
                QString rowText = c.name;
                if (i == bottleneck) {
                    nameRow->addWidget(stockui::label(QStringLiteral("LIMITA"),
                                                      QStringLiteral("font-size: 10px; font-weight: 700; padding: 1px 6px; border-radius: 8px; background: %1; color: %2;")
                                                          .arg(stockui::cssColor(t.scheme.errorContainer), stockui::cssColor(t.scheme.onErrorContainer))));
                    rowText += QStringLiteral(" LIMITA");
                }
                nameRow->addStretch();
                left->addLayout(nameRow);
                QString perPack = packQuantityText(c.quantityPerPack) + QStringLiteral(" por pack");
                if (!c.sku.isEmpty()) perPack += QStringLiteral("  ·  ") + c.sku;
                left->addWidget(stockui::label(perPack, muted));
                rowText += QStringLiteral(" | ") + perPack;
                r->addLayout(left, 1);
                auto* right = new QVBoxLayout;
                QString top, bottom;
                if (c.neverStocked) {
                    top = QStringLiteral("Sin registrar");
                    bottom = QStringLiteral("sin movimiento");
                    right->addWidget(stockui::label(top, QStringLiteral("color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant))), 0, Qt::AlignRight);
                } else {
                    top = QString::number(c.available);
                    bottom = QStringLiteral("para ") + packsWord(packsFromComponent(c));
                    // The error colour is added for 0 and for negative stock; above 0 the
                    // placeholder is filled with nothing and the label keeps its default colour.
                    right->addWidget(stockui::label(top, QStringLiteral("font-weight: 700;%1")
                                                             .arg(c.available > 0 ? QString() : QStringLiteral(" color: ") + stockui::cssColor(t.scheme.error))),
                                     0, Qt::AlignRight);
                }
                right->addWidget(stockui::label(bottom, muted), 0, Qt::AlignRight);
                rowText += QStringLiteral(" | ") + top + QStringLiteral(" ") + bottom;
                r->addLayout(right);
                r->addWidget(stockui::icon(QStringLiteral("chevron_right"), t.scheme.onSurfaceVariant, 20));
                col->addWidget(row);
                m_rowTexts << rowText;
            }
            // Takes up the spare height, so a short list stays at the top.
            col->addStretch();
            scroll->setWidget(host);
            content = scroll;
        }
    }
    m_content = content;
    m_root->addWidget(content);
}

}  // namespace palvenor
