/*
 * Loads one product's stock in the shop and lets the user change its low stock threshold, move
 * units between locations and see recent movements. ProductStockNotifier holds the stock state and
 * talks to the repository; ProductStockTab listens to its changed signal, fetches the movements
 * separately and rebuilds its content in render(). Typed text, chosen locations, error texts and
 * busy flags live in the tab's members, because the widgets showing them are replaced at each
 * rebuild. Loads and movement fetches carry generation numbers, so a late answer can't overwrite a
 * newer one.
 */
#include "features/stock/presentation/product_stock_tab.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/theme/stock_colors.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/catalog/presentation/location_stock_dropdown.h"
#include "features/stock/domain/stock_exceptions.h"
#include "features/stock/domain/stock_repository.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Turns a caught exception into the text shown to the user. The pointer must hold an exception,
// since rethrowing a null one is undefined; the callers pass std::current_exception() from inside
// a catch block.
QString productTabErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CatalogFeatureException& e) {
        return e.message();
    } catch (...) {
        return describeException(std::current_exception());
    }
}

// Keeps the order of the locations. With withStockOnly set, locations at 0 or below are left out,
// as there is nothing to take from them.
QList<LocationStockOption> productTabOptions(const QList<LocationStockEntity>& locations, bool withStockOnly) {
    QList<LocationStockOption> out;
    for (const auto& l : locations) {
        if (withStockOnly && l.stock <= 0) continue;
        out.append({l.locationCode, l.locationName, l.stock});
    }
    return out;
}

// The validator blocks signs, decimals and letters while typing, but it accepts an empty field and
// any number of digits, so the text still has to be parsed and checked before use. The field owns
// the validator.
QLineEdit* productTabDigitsField(const QString& text) {
    auto* f = new QLineEdit(text);
    f->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), f));
    return f;
}

}  // namespace

ProductStockNotifier::ProductStockNotifier(Container& container, QString productId)
    : StateHolder<ProductStockState>(ProductStockLoading{}), m_container(container), m_productId(std::move(productId)) {
    // Creating the notifier is enough to start the first load; whoever reads it from the provider
    // need not call load().
    startDetached(load());
}

// Loads the stock from the beginning and publishes the outcome as a state. It can be called again
// while an earlier load is waiting: if load 1 is pending when load 2 starts, m_generation is 2 and
// the answer to load 1 is discarded.
QCoro::Task<void> ProductStockNotifier::load() {
    const quint64 generation = ++m_generation;
    setState(ProductStockLoading{});
    // The notifier may be destroyed while the coroutine waits. After each wait the guard is tested
    // before m_generation, because reading the member of a destroyed object is just what it has to
    // prevent.
    QPointer<ProductStockNotifier> guard(this);
    auto scopeTask = loadedStoreScope(&m_container);
    const StoreScope scope = co_await scopeTask;
    if (!guard || generation != m_generation) co_return;
    if (scope.orgId.isEmpty() || scope.storeId.isEmpty()) {
        setState(ProductStockNoStore{});
        co_return;
    }
    try {
        auto task = m_container.read(stockRepositoryProvider).getStockByProduct(m_productId, scope.storeId);
        StockItemEntity item = co_await task;
        if (guard && generation == m_generation) setState(ProductStockLoaded{item});
    } catch (const StockNotFoundException&) {
        // A product without a stock record gets its own state, so the tab can offer a first
        // adjustment where an error would offer a retry.
        if (guard && generation == m_generation) setState(ProductStockEmpty{});
    } catch (...) {
        // The text is made without touching the notifier, so it can come before the guard is
        // tested.
        const QString message = productTabErrorText(std::current_exception());
        if (guard && generation == m_generation) setState(ProductStockError{message});
    }
}

// Gives back no value on success and the message to show on failure. A failure leaves the state as
// it was, so the stock on screen stays. On success the server's answer becomes the new state, and
// its changed signal also makes the tab fetch the movements again.
QCoro::Task<std::optional<QString>> ProductStockNotifier::transfer(QString origin, qint64 quantity, QString destination) {
    const auto* loaded = std::get_if<ProductStockLoaded>(&state());
    if (!loaded) co_return QStringLiteral("Sin datos de inventario.");
    QPointer<ProductStockNotifier> guard(this);
    try {
        // loaded points into the current state, which may be replaced during the wait. It is
        // therefore used up to here and not after the co_await.
        auto task = m_container.read(stockRepositoryProvider).transferLocationStock(loaded->item.id, origin, destination, quantity);
        StockItemEntity item = co_await task;
        if (guard) setState(ProductStockLoaded{item});
        co_return std::nullopt;
    } catch (...) {
        co_return productTabErrorText(std::current_exception());
    }
}

// Follows the same contract as transfer(): no value means saved, a text means refused or failed,
// and the state changes only on success.
QCoro::Task<std::optional<QString>> ProductStockNotifier::updateThreshold(qint64 value) {
    const auto* loaded = std::get_if<ProductStockLoaded>(&state());
    if (!loaded) co_return QStringLiteral("Sin datos de inventario.");
    QPointer<ProductStockNotifier> guard(this);
    try {
        auto task = m_container.read(stockRepositoryProvider).updateThreshold(loaded->item.id, value);
        StockItemEntity item = co_await task;
        if (guard) setState(ProductStockLoaded{item});
        co_return std::nullopt;
    } catch (...) {
        co_return productTabErrorText(std::current_exception());
    }
}

ProviderFamily<ProductStockNotifier, QString> productStockProvider(
    "productStockProvider",
    [](Container& c, const QString& productId) { return std::make_shared<ProductStockNotifier>(c, productId); });

ProductStockTab::ProductStockTab(Container& container, QString productId, QString stockUnit, bool isPack, QWidget* parent)
    : QWidget(parent), m_container(container), m_productId(std::move(productId)), m_unit(std::move(stockUnit)) {
    (void)isPack;  // packs get their availability tab from the detail's slot
    setObjectName(QStringLiteral("productStockTab"));
    m_notifier = container.read(productStockProvider, m_productId);
    // F5 and "Actualizar" load the stock again (and with it the movements), like the lists.
    auto* body = new QWidget;
    m_root = new QVBoxLayout(body);
    m_root->setContentsMargins(0, 0, 0, 0);
    // The refresh callback holds the notifier weakly, so the callback by itself doesn't keep it
    // alive; the tab does that through m_notifier.
    std::weak_ptr<ProductStockNotifier> weak = m_notifier;
    m_refresh = stockui::refreshable(body, [weak] {
        if (auto notifier = weak.lock()) startDetached(notifier->load());
    });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_refresh);
    // Has to exist before the first render(), which raises it. It is a child of the tab outside
    // the layout, so it can lie over the content.
    m_snack = new SnackBar(this);
    connect(m_notifier.get(), &StateHolderBase::changed, this, [this] {
        // Called ahead of render(), so that the history is already marked as loading when the new
        // content is drawn.
        if (std::holds_alternative<ProductStockLoaded>(m_notifier->state())) reloadMovements();
        render();
    });
    render();
    // A notifier that was loaded before this tab connected to it sends no signal for that state,
    // so the movements are requested here.
    if (std::holds_alternative<ProductStockLoaded>(m_notifier->state())) reloadMovements();
}

QString ProductStockTab::thresholdError() const {
    return m_thresholdErrorText;
}
QString ProductStockTab::transferError() const {
    return m_transferErrorText;
}
QString ProductStockTab::headlineLabel() const {
    // The headline exists only while stock is loaded; in the other states the text is empty.
    return m_headline ? m_headline->text() : QString();
}

void ProductStockTab::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours are fixed in the style strings at build time, so a theme switch needs new widgets.
    // What the user has typed or chosen survives, because render() fills the fields from the
    // members.
    if (event->type() == QEvent::PaletteChange && stockui::themeFlipped(this) && m_root) render();
}

// Marks the history as loading and starts a fetch that outdates earlier ones. It draws nothing
// itself: the box changes with the next render() or when the fetch ends.
void ProductStockTab::reloadMovements() {
    m_historyState = HistoryState::Loading;
    startDetached(fetchMovements(QPointer<ProductStockTab>(this), &m_container, m_productId, ++m_historyGeneration));
}

// Static and given copies of its inputs, so it can finish after the tab has closed. Its result is
// then thrown away.
QCoro::Task<void> ProductStockTab::fetchMovements(QPointer<ProductStockTab> tab, Container* container, QString productId,
                                                  quint64 generation) {
    auto scopeTask = loadedStoreScope(container);
    const StoreScope scope = co_await scopeTask;
    QList<StockMovementEntity> movements;
    bool failed = false;
    // Without a shop no request is made and the outcome is an empty list, not a failure.
    if (!scope.orgId.isEmpty() && !scope.storeId.isEmpty()) {
        try {
            MovementQuery q;
            q.storeId = scope.storeId;
            q.productId = productId;
            // The list is limited to one page of 20 movements; no further page is requested.
            q.pageSize = 20;
            auto task = container->read(stockRepositoryProvider).listMovements(q);
            movements = (co_await task).movements;
        } catch (...) {
            failed = true;
        }
    }
    if (!tab || tab->m_historyGeneration != generation) co_return;
    tab->m_movements = movements;
    tab->m_historyState = failed ? HistoryState::Failed : HistoryState::Loaded;
    // Redraws the history box alone. A full render() would replace the input fields and take the
    // focus away from someone typing.
    tab->renderMovements();
}

// Rebuilds the whole content from the notifier's state and the tab's members. It also runs from
// signals of widgets inside the old content, such as a location dropdown, which is why that
// content is hidden now and deleted later from the event loop.
void ProductStockTab::render() {
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    // These point into the content being dropped. Being null tells the rest of the class that the
    // part isn't on screen: renderMovements() returns early and headlineLabel() gives an empty
    // text.
    m_threshold = nullptr;
    m_origin = m_destination = nullptr;
    m_quantity = nullptr;
    m_headline = nullptr;
    m_movementsBox = nullptr;
    const AppTheme& t = widgetTheme(this);
    const ProductStockState& state = m_notifier->state();
    QWidget* content = nullptr;
    if (std::holds_alternative<ProductStockLoading>(state)) {
        content = stockui::centredSpinner();
        // Forgetting the synced value makes the next loaded state write the server's threshold
        // into the field, even if the number is the same, so a reload discards unsaved typing.
        m_lastSyncedThreshold.reset();
    } else if (std::holds_alternative<ProductStockNoStore>(state)) {
        content = stockui::placeholder(t, QStringLiteral("storefront"), QStringLiteral("Terminal sin tienda"),
                                       QStringLiteral("El stock se lleva por tienda. Registra este dispositivo para ver y ajustar el inventario."));
    } else if (std::holds_alternative<ProductStockEmpty>(state)) {
        auto* action = new QPushButton(QStringLiteral("Ingresar ajuste"));
        action->setObjectName(QStringLiteral("stockTabAdjust"));
        action->setIcon(materialIcon(QStringLiteral("add"), t.scheme.primary, 18));
        connect(action, &QPushButton::clicked, this, [this] {
            // Looks upwards for the dialog that holds the tab and closes it, so it doesn't stay
            // over the page opened next. If there is no dialog, the loop simply runs out.
            for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
                if (auto* dialog = qobject_cast<QDialog*>(w)) {
                    dialog->reject();
                    break;
                }
            }
            m_container.read(routerProvider).go(QStringLiteral("/catalog/movements"));
        });
        content = stockui::placeholder(t, QStringLiteral("inventory_2"), QStringLiteral("Sin stock registrado"),
                                       QStringLiteral("Este producto todavía no tiene inventario en esta tienda. Se crea con el primer ingreso o ajuste."),
                                       action);
    } else if (const auto* error = std::get_if<ProductStockError>(&state)) {
        auto* retry = new QPushButton(QStringLiteral("Reintentar"));
        retry->setIcon(materialIcon(QStringLiteral("refresh"), t.scheme.primary, 18));
        connect(retry, &QPushButton::clicked, this, [this] { startDetached(m_notifier->load()); });
        content = stockui::placeholder(t, QStringLiteral("cloud_off"), QStringLiteral("No se pudo cargar el stock"), error->message, retry);
    } else {
        const StockItemEntity& item = std::get<ProductStockLoaded>(state).item;
        // Copies the stored threshold into the text only when it differs from the one copied last.
        // With 5 stored and 8 typed, a rebuild caused by choosing a location finds 5 equal to 5
        // and leaves the 8 alone. During a save the copy is held back until runSaveThreshold() has
        // cleared the flag.
        if (!m_savingThreshold && m_lastSyncedThreshold != item.lowStockThreshold) {
            m_thresholdText = QString::number(item.lowStockThreshold);
            m_lastSyncedThreshold = item.lowStockThreshold;
        }
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* host = new QWidget;
        auto* col = new QVBoxLayout(host);
        col->setContentsMargins(16, 16, 16, 32);
        col->setSpacing(12);
        // Headline.
        const StockLevelColors colors = stockLevelColors(static_cast<int>(item.level()), t.scheme, t.isDark);
        // Indexed by the numeric value of the stock level, so the enumerators must stay in this
        // order, and a further level would need a further label.
        static const char* const kLabels[] = {"En stock", "Stock bajo", "Sin stock"};
        auto* head = new QWidget;
        auto* hr = new QHBoxLayout(head);
        hr->setContentsMargins(0, 0, 0, 0);
        auto* hl = new QVBoxLayout;
        m_headline = stockui::label(QString::fromUtf8(kLabels[static_cast<int>(item.level())]).toUpper(),
                                    QStringLiteral("font-weight: 700; letter-spacing: 1.2px; color: %1;").arg(stockui::cssColor(colors.text)));
        m_headline->setObjectName(QStringLiteral("stockHeadline"));
        hl->addWidget(m_headline);
        hl->addWidget(stockui::label(item.storeName, QStringLiteral("color: %1;").arg(stockui::cssColor(colors.text))));
        hr->addLayout(hl, 1);
        auto* total = stockui::label(displayStockQty(double(item.stock), m_unit, QStringLiteral(" u.")),
                                     QStringLiteral("font-size: 28px; font-weight: 800; color: %1;").arg(stockui::cssColor(colors.text)));
        total->setObjectName(QStringLiteral("stockTotal"));
        hr->addWidget(total);
        col->addWidget(stockui::box(head, colors.background, 12, 16));
        const QString suffix = stockFieldSuffix(m_unit);
        const QString errorCss = QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.error));
        // Adds a titled box to the column, so the order of the calls is the order on screen. It
        // captures local variables by reference and must not be kept after render() returns.
        auto section = [&](const QString& title, QWidget* body) {
            auto* w = new QWidget;
            auto* v = new QVBoxLayout(w);
            v->setContentsMargins(0, 0, 0, 0);
            v->setSpacing(12);
            v->addWidget(stockui::label(title, QStringLiteral("font-size: 13px; font-weight: 600;")));
            v->addWidget(body);
            col->addWidget(stockui::box(w, t.scheme.surfaceVariant, 12, 16));
        };
        // Threshold.
        {
            auto* body = new QWidget;
            auto* v = new QVBoxLayout(body);
            v->setContentsMargins(0, 0, 0, 0);
            auto* r = new QHBoxLayout;
            r->addWidget(stockui::label(QStringLiteral("Mínimo")));
            // The text goes in before textChanged is connected, so rebuilding the field doesn't
            // count as typing and doesn't wipe the error about to be shown.
            m_threshold = productTabDigitsField(m_thresholdText);
            m_threshold->setObjectName(QStringLiteral("thresholdField"));
            connect(m_threshold, &QLineEdit::textChanged, this, [this](const QString& s) {
                m_thresholdText = s;
                if (!m_thresholdErrorText.isEmpty() && !m_savingThreshold) {
                    m_thresholdErrorText.clear();
                    // Clears the label in place. Calling render() here would replace the field
                    // under the user's cursor at the first key pressed.
                    if (m_thresholdErrorLabel) m_thresholdErrorLabel->clear();
                }
            });
            connect(m_threshold, &QLineEdit::returnPressed, this, &ProductStockTab::saveThreshold);
            r->addWidget(m_threshold, 1);
            r->addWidget(stockui::label(suffix));
            m_thresholdSave = new QPushButton(m_savingThreshold ? QStringLiteral("…") : QStringLiteral("Guardar"));
            m_thresholdSave->setObjectName(QStringLiteral("thresholdSave"));
            m_thresholdSave->setProperty("variant", QStringLiteral("outlined"));
            // Disabling the button doesn't stop the Return key in the field, so saveThreshold()
            // tests the flag as well.
            m_thresholdSave->setEnabled(!m_savingThreshold);
            connect(m_thresholdSave, &QPushButton::clicked, this, &ProductStockTab::saveThreshold);
            r->addWidget(m_thresholdSave);
            v->addLayout(r);
            m_thresholdErrorLabel = stockui::label(m_thresholdErrorText, errorCss);
            v->addWidget(m_thresholdErrorLabel);
            section(QStringLiteral("Umbral de stock bajo"), body);
        }
        // A product without location rows gets neither the transfer form nor the list of
        // locations.
        if (!item.locationStocks.isEmpty()) {
            auto* body = new QWidget;
            auto* v = new QVBoxLayout(body);
            v->setContentsMargins(0, 0, 0, 0);
            // Origins: locations holding stock, but not the destination.
            QList<LocationStockOption> origins = productTabOptions(item.locationStocks, true);
            // Each dropdown is also told the code chosen in the other one, so a choice on one side
            // needs a rebuild to reach the other.
            m_origin = new LocationStockDropdown(QStringLiteral("Ubicación de origen"), m_unit, m_originCode, origins, m_destinationCode);
            m_origin->setObjectName(QStringLiteral("transferOrigin"));
            connect(m_origin, &LocationStockDropdown::chosen, this, &ProductStockTab::chooseOrigin);
            v->addWidget(m_origin);
            // Locations without stock are offered here, since an empty one can receive units.
            m_destination = new LocationStockDropdown(QStringLiteral("Ubicación de destino"), m_unit, m_destinationCode,
                                                      productTabOptions(item.locationStocks, false), m_originCode);
            m_destination->setObjectName(QStringLiteral("transferDestination"));
            connect(m_destination, &LocationStockDropdown::chosen, this, &ProductStockTab::chooseDestination);
            v->addWidget(m_destination);
            auto* r = new QHBoxLayout;
            r->addWidget(stockui::label(QStringLiteral("Cantidad")));
            m_quantity = productTabDigitsField(m_quantityText);
            m_quantity->setObjectName(QStringLiteral("transferQuantity"));
            connect(m_quantity, &QLineEdit::textChanged, this, [this](const QString& s) {
                m_quantityText = s;
                // The message was about the quantity given before.
                if (!m_transferErrorText.isEmpty() && !m_transferring) {
                    m_transferErrorText.clear();
                    if (m_transferErrorLabel) m_transferErrorLabel->clear();
                }
            });
            connect(m_quantity, &QLineEdit::returnPressed, this, &ProductStockTab::runTransfer);
            r->addWidget(m_quantity, 1);
            r->addWidget(stockui::label(suffix));
            v->addLayout(r);
            m_transferErrorLabel = stockui::label(m_transferErrorText, errorCss);
            v->addWidget(m_transferErrorLabel);
            if (m_originCode) {
                // Stays 0 if the chosen origin is no longer among the locations, for example after
                // a reload. With 12 units at the origin, the help line shows 12 in the product's
                // unit.
                qint64 max = 0;
                for (const auto& l : item.locationStocks) {
                    if (l.locationCode == *m_originCode) max = l.stock;
                }
                auto* help = stockui::label(QStringLiteral("Máx: ") + displayStockQty(double(max), m_unit, QStringLiteral(" u.")),
                                            QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant)));
                help->setObjectName(QStringLiteral("transferMax"));
                v->addWidget(help);
            }
            m_transfer = new QPushButton(m_transferring ? QStringLiteral("…") : QStringLiteral("Transferir"));
            m_transfer->setObjectName(QStringLiteral("transferButton"));
            // The quantity plays no part here; it is checked when runTransfer() is called.
            m_transfer->setEnabled(m_originCode && m_destinationCode && !m_transferring);
            connect(m_transfer, &QPushButton::clicked, this, &ProductStockTab::runTransfer);
            v->addWidget(m_transfer);
            section(QStringLiteral("Transferir entre ubicaciones"), body);

            auto* rows = new QWidget;
            auto* rv = new QVBoxLayout(rows);
            rv->setContentsMargins(0, 0, 0, 0);
            for (const auto& l : item.locationStocks) {
                auto* r2 = new QHBoxLayout;
                auto* names = new QVBoxLayout;
                names->addWidget(stockui::label(l.locationName, QStringLiteral("font-weight: 600; font-size: 13px;")));
                names->addWidget(stockui::label(l.locationCode, QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant))));
                r2->addLayout(names, 1);
                const bool empty = l.stock == 0;
                auto* pill = stockui::label(displayStockQty(double(l.stock), m_unit, QStringLiteral(" u.")),
                                            QStringLiteral("padding: 3px 10px; border-radius: 10px; background: %1; color: %2;")
                                                .arg(stockui::cssColor(empty ? t.scheme.surface : t.scheme.primaryContainer),
                                                     stockui::cssColor(empty ? t.scheme.onSurfaceVariant : t.scheme.onPrimaryContainer)));
                pill->setObjectName(QStringLiteral("locationRowStock"));
                r2->addWidget(pill);
                rv->addLayout(r2);
            }
            section(QStringLiteral("Ubicaciones"), rows);
        }
        auto* history = new QWidget;
        // Left empty at this point; renderMovements(), called at the end, fills it. The box has to
        // be set before that call.
        m_movementsBox = new QVBoxLayout(history);
        m_movementsBox->setContentsMargins(0, 0, 0, 0);
        section(QStringLiteral("Últimos movimientos"), history);
        col->addStretch();
        scroll->setWidget(host);
        content = scroll;
    }
    m_content = content;
    m_root->addWidget(content);
    renderMovements();
    // Keeps the message bar above the content just added.
    m_snack->raise();
}

// Fills the history box from m_historyState and m_movements without touching the rest of the tab.
// While loading or after a failure m_movementTexts stays empty, whereas an empty history puts its
// one sentence there.
void ProductStockTab::renderMovements() {
    if (!m_movementsBox) return;
    stockui::clear(m_movementsBox);
    m_movementTexts.clear();
    const AppTheme& t = widgetTheme(this);
    if (m_historyState == HistoryState::Loading) {
        m_movementsBox->addWidget(stockui::centredSpinner());
        return;
    }
    if (m_historyState == HistoryState::Failed) {
        auto* r = new QHBoxLayout;
        r->addWidget(stockui::label(QStringLiteral("No se pudo cargar el historial.")), 1);
        auto* retry = new QPushButton(QStringLiteral("Reintentar"));
        retry->setProperty("variant", QStringLiteral("text"));
        connect(retry, &QPushButton::clicked, this, &ProductStockTab::reloadMovements);
        r->addWidget(retry);
        m_movementsBox->addLayout(r);
        return;
    }
    if (m_movements.isEmpty()) {
        m_movementsBox->addWidget(stockui::label(QStringLiteral("Sin movimientos registrados.")));
        m_movementTexts << QStringLiteral("Sin movimientos registrados.");
        return;
    }
    for (const StockMovementEntity& m : m_movements) {
        const bool entry = m.isEntry();
        const QColor color = entry ? stockEntryColor(t.isDark) : t.scheme.error;
        auto* r = new QHBoxLayout;
        r->addWidget(stockui::icon(entry ? QStringLiteral("arrow_downward") : QStringLiteral("arrow_upward"), color, 20));
        auto* names = new QVBoxLayout;
        names->addWidget(stockui::label(m.typeLabel, QStringLiteral("font-size: 13px; font-weight: 600;")));
        // Local time, as everywhere else movements are shown.
        const QString when = shortMovementTimeLabel(m.createdAt);
        names->addWidget(stockui::label(when, QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant))));
        r->addLayout(names, 1);
        auto* right = new QVBoxLayout;
        // The sign follows isEntry() and not the quantity: an entry gets a plus, any other
        // movement a real minus sign (U+2212), not a hyphen.
        const QString qty = (entry ? QStringLiteral("+") : QStringLiteral("\u2212")) +
                            displayStockQty(double(m.quantity), m_unit, QStringLiteral(" u."));
        auto* q = stockui::label(qty, QStringLiteral("font-weight: 700; color: %1;").arg(stockui::cssColor(color)));
        q->setAlignment(Qt::AlignRight);
        right->addWidget(q);
        const QString left = QStringLiteral("queda ") + displayStockQty(double(m.stockAfter), m_unit, QStringLiteral(" u."));
        auto* l = stockui::label(left, QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant)));
        l->setAlignment(Qt::AlignRight);
        right->addWidget(l);
        r->addLayout(right);
        m_movementsBox->addLayout(r);
        m_movementTexts << m.typeLabel + QStringLiteral(" ") + when + QStringLiteral(" ") + qty + QStringLiteral(" ") + left;
    }
}

// Runs inside a signal of the dropdown that render() is about to replace, so the code is stored
// first. The quantity is cleared because it was meant for the stock of the previous origin.
void ProductStockTab::chooseOrigin(const QString& code) {
    m_originCode = code;
    m_quantityText.clear();
    m_transferErrorText.clear();
    render();
}

// Keeps the quantity, since the maximum depends on the origin and not on the destination.
void ProductStockTab::chooseDestination(const QString& code) {
    m_destinationCode = code;
    m_transferErrorText.clear();
    render();
}

// Checks the typed threshold and starts the save; both the button and the Return key lead here,
// and a second call during a save is ignored.
void ProductStockTab::saveThreshold() {
    if (m_savingThreshold) return;
    const auto* loaded = std::get_if<ProductStockLoaded>(&m_notifier->state());
    const auto value = parseThreshold(m_thresholdText);
    if (!value) {
        m_thresholdErrorText = QStringLiteral("Valor inválido");
        render();
        return;
    }
    // Nothing to send when the number is the one already stored: with 5 stored, a field parsed as
    // 5 makes no request.
    if (loaded && *value == loaded->item.lowStockThreshold) return;
    // Set before render(), so the rebuilt button is disabled and shows the ellipsis while the
    // request is under way.
    m_savingThreshold = true;
    m_thresholdErrorText.clear();
    render();
    startDetached(runSaveThreshold(QPointer<ProductStockTab>(this), m_notifier, *value));
}

// Holds the notifier by shared pointer, so the save runs to its end and updates the state even if
// the tab is closed meanwhile. The tab itself is looked at only after the wait.
QCoro::Task<void> ProductStockTab::runSaveThreshold(QPointer<ProductStockTab> tab, std::shared_ptr<ProductStockNotifier> notifier,
                                                    qint64 value) {
    auto task = notifier->updateThreshold(value);
    const std::optional<QString> error = co_await task;
    if (!tab) co_return;
    // The flag has to fall before render(), or the button would stay disabled and the threshold
    // from the server wouldn't be copied into the field. After a failure the stored number hasn't
    // changed, so the typed text stays for another try.
    tab->m_savingThreshold = false;
    tab->m_thresholdErrorText = error.value_or(QString());
    tab->render();
    if (!error) tab->m_snack->showMessage(QStringLiteral("Umbral actualizado."), false, 4000);
}

// Checks the form against the locations currently loaded and starts the transfer. Without loaded
// stock the check gets an empty list.
void ProductStockTab::runTransfer() {
    if (m_transferring) return;
    const auto* loaded = std::get_if<ProductStockLoaded>(&m_notifier->state());
    const QList<LocationStockEntity> locations = loaded ? loaded->item.locationStocks : QList<LocationStockEntity>();
    // The namespace is spelled out because the member function transferError() hides the free one.
    // What follows relies on this check: the two codes are dereferenced, and toLongLong() gives 0
    // for text it can't convert, so missing or unreadable input must have been turned away here.
    if (const auto error = palvenor::transferError(m_originCode, m_destinationCode, m_quantityText, locations)) {
        m_transferErrorText = *error;
        render();
        return;
    }
    m_transferring = true;
    m_transferErrorText.clear();
    render();
    // The codes and the quantity are copied into the task, so choosing something else meanwhile
    // doesn't alter the transfer under way.
    startDetached(runTransferTask(QPointer<ProductStockTab>(this), m_notifier, *m_originCode,
                                  m_quantityText.trimmed().toLongLong(), *m_destinationCode));
}

// Keeps the notifier alive in the same way as runSaveThreshold(), so the transfer can finish
// without the tab.
QCoro::Task<void> ProductStockTab::runTransferTask(QPointer<ProductStockTab> tab, std::shared_ptr<ProductStockNotifier> notifier,
                                                   QString origin, qint64 qty, QString destination) {
    auto task = notifier->transfer(origin, qty, destination);
    const std::optional<QString> error = co_await task;
    if (!tab) co_return;
    tab->m_transferring = false;
    tab->m_transferErrorText = error.value_or(QString());
    // The form is emptied only after success; on failure the choices and the quantity stay, next
    // to the error, to be corrected.
    if (!error) {
        tab->m_originCode.reset();
        tab->m_destinationCode.reset();
        tab->m_quantityText.clear();
    }
    // Needed besides the render() from the changed signal: that one came while m_transferring was
    // still set and the form still filled, and a failure sends no signal.
    tab->render();
    if (!error) tab->m_snack->showMessage(QStringLiteral("Transferencia realizada."), false, 4000);
}

}  // namespace palvenor
