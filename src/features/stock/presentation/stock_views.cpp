/*
 * Works out which shop and organisation a stock view belongs to, and builds the widgets the stock
 * views share. The scope readers take the session and device record from the container, either as
 * they stand or after waiting for both to load. The themed views create their labels once in the
 * constructor and finish with render(), which sets colours and icons again; a palette change leads
 * back there through themeFlipped(). The stockui builders return widgets whose style sheets hold
 * the colours passed in, so those colours do not follow a later theme change.
 */
#include "features/stock/presentation/stock_views.h"

#include "core/async/lifetime.h"
#include "core/widgets/shared/refresh_area.h"

#include "core/async/signal_wait.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/widget_theme.h"
#include "database/app_database.h"
#include "database/daos/products_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace palvenor {

// Reads what the providers hold at this moment and does not wait. The two halves are filled
// independently: a registered device with nobody signed in gives a storeId and an empty orgId.
StoreScope currentStoreScope(Container& container) {
    StoreScope scope;
    if (const auto session = container.read(sessionProvider).session()) scope.orgId = session->orgId();
    if (const auto device = container.read(deviceInfoProvider).device()) {
        scope.storeId = device->storeId;
        scope.storeName = device->storeName;
    }
    return scope;
}

// The session state is tested again after each change signal, since a change need not mean that
// loading has ended. The awaited device result is not used: the scope is read from the providers
// once both waits are over, so it reflects the state at that point.
QCoro::Task<StoreScope> loadedStoreScope(Container* container) {
    SessionNotifier& session = container->read(sessionProvider);
    while (session.state().isLoading()) co_await awaitSignal(&session, &StateHolderBase::changed);
    try {
        auto task = container->read(deviceInfoProvider).loaded();
        co_await task;
    } catch (...) {
        // A failed device record reads as no shop; a gone container ends the read here.
        rethrowIfOwnerGone();
    }
    co_return currentStoreScope(*container);
}

// A caller cannot tell a failed read from a table without weighed products, as both give an empty
// map.
QCoro::Task<QHash<QString, QString>> loadStockUnits(Container* container) {
    try {
        auto task = container->read(appDatabaseProvider).dao<ProductsDao>().weighedStockUnits();
        // Awaited inside the try, so an error raised while the query runs reaches the catch, not
        // just one thrown when starting it.
        co_return co_await task;
    } catch (...) {
        co_return QHash<QString, QString>();
    }
}

// themeFlipped() records the theme as it answers, so it is asked after the event type has matched.
// It records before render() runs: the style sheets set there can raise another palette change,
// which then finds the same theme and stops.
void ThemedView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && stockui::themeFlipped(this)) render();
}

const AppTheme& ThemedView::theme() const {
    return widgetTheme(this);
}

StoreScopeBar::StoreScopeBar(QString prefix, QString storeName, QWidget* parent)
    : ThemedView(parent), m_prefix(std::move(prefix)), m_storeName(std::move(storeName)) {
    // The attribute has the widget paint its style sheet background, and the object name is what
    // the selector in render() matches, which keeps the fill off the two labels.
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("storeScopeBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    m_icon = new QLabel(this);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::RichText);
    row->addWidget(m_icon);
    row->addWidget(m_text, 1);
    // Must come last, because render() uses both labels. Called from the constructor, it runs this
    // class's own version.
    render();
}

// The plain wording, without markup. The fallback name is written here and in render(), so change
// both together to keep this equal to what is shown.
QString StoreScopeBar::text() const {
    return m_prefix + (m_storeName.isEmpty() ? QStringLiteral("esta tienda") : m_storeName);
}

void StoreScopeBar::render() {
    const AppTheme& t = theme();
    setStyleSheet(QStringLiteral("#storeScopeBar { background: %1; }").arg(stockui::cssColor(t.scheme.surfaceVariant)));
    setMaterialIcon(m_icon, QStringLiteral("storefront"), t.scheme.onSurfaceVariant, 18);
    const QString name = m_storeName.isEmpty() ? QStringLiteral("esta tienda") : m_storeName;
    // The label shows rich text, so prefix and name are escaped to keep characters such as an
    // ampersand literal. One arg() call with three values substitutes in a single pass, so a shop
    // name containing "%2" stays as typed.
    m_text->setText(QStringLiteral("<span style=\"color:%1; font-size:12px\">%2</span><b>%3</b>")
                        .arg(stockui::cssColor(t.scheme.onSurfaceVariant), m_prefix.toHtmlEscaped(), name.toHtmlEscaped()));
}

NoStoreNotice::NoStoreNotice(QString message, QWidget* parent) : ThemedView(parent), m_message(std::move(message)) {
    auto* col = new QVBoxLayout(this);
    col->addStretch();
    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    m_title = new QLabel(QStringLiteral("Terminal sin tienda"), this);
    m_title->setAlignment(Qt::AlignCenter);
    m_body = new QLabel(m_message, this);
    m_body->setAlignment(Qt::AlignCenter);
    m_body->setWordWrap(true);
    m_body->setProperty("pvRole", QStringLiteral("muted"));
    col->addWidget(m_icon);
    col->addWidget(m_title);
    col->addWidget(m_body);
    col->addStretch();
    render();
}

void NoStoreNotice::render() {
    setMaterialIcon(m_icon, QStringLiteral("storefront"), theme().scheme.onSurfaceVariant, 48);
    m_title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    m_body->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(stockui::cssColor(theme().scheme.onSurfaceVariant)));
}

namespace stockui {

// Compares light against dark only, so a change between two light palettes does not count.
// Starting light, the first call returns true as nothing is remembered yet, a second returns
// false, and the next after a switch to dark returns true. Ask once per event, since a repeated
// call answers false.
bool themeFlipped(QWidget* widget) {
    const bool dark = isDarkPalette(widget->palette());
    const QVariant last = widget->property("stockDrawnDark");
    widget->setProperty("stockDrawnDark", dark);
    return !last.isValid() || last.toBool() != dark;
}

QString cssColor(const QColor& color) {
    // Qualified because the plain name would find this function again and recurse without end.
    return palvenor::cssColor(color);
}

QLabel* label(const QString& text, const QString& css, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    if (!css.isEmpty()) l->setStyleSheet(css);
    return l;
}

QLabel* icon(const QString& name, const QColor& color, int px, QWidget* parent) {
    auto* l = new QLabel(parent);
    setMaterialIcon(l, name, color, px);
    l->setFixedSize(px, px);
    return l;
}

// Empties the layout but keeps it, ready to be filled again. Widgets are hidden at once because
// deleteLater() waits for the event loop, and until then they would still show beside their
// replacements; the delay also lets a button's own handler call this.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // Widgets in a nested layout belong to the surrounding widget, so deleting the layout
        // would leave them behind. For a nested layout the item is the layout itself, which the
        // delete below frees.
        if (QLayout* inner = item->layout()) clear(inner);
        delete item;
    }
}

// The result has no parent, so the caller must place it or delete it. An action button becomes its
// child, and an invalid iconColor falls back to the theme's muted colour.
QWidget* placeholder(const AppTheme& theme, const QString& iconName, const QString& title, const QString& message,
                     QPushButton* action, const QColor& iconColor) {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->addStretch();
    auto* i = icon(iconName, iconColor.isValid() ? iconColor : theme.scheme.onSurfaceVariant, 48);
    col->addWidget(i, 0, Qt::AlignHCenter);
    auto* t = label(title, QStringLiteral("font-size: 16px; font-weight: 600;"));
    t->setAlignment(Qt::AlignCenter);
    t->setWordWrap(true);
    col->addWidget(t);
    if (!message.isEmpty()) {
        auto* m = label(message, QStringLiteral("font-size: 13px; color: %1;").arg(cssColor(theme.scheme.onSurfaceVariant)));
        m->setAlignment(Qt::AlignCenter);
        m->setWordWrap(true);
        col->addWidget(m);
    }
    if (action) {
        action->setProperty("variant", QStringLiteral("outlined"));
        col->addWidget(action, 0, Qt::AlignHCenter);
    }
    col->addStretch();
    return w;
}

QWidget* centredSpinner() {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->addStretch();
    col->addWidget(new BusySpinner(32, 3), 0, Qt::AlignHCenter);
    col->addStretch();
    return w;
}

QWidget* box(QWidget* content, const QColor& fill, int radius, int margin, const QColor& border) {
    auto* frame = new QWidget;
    frame->setAttribute(Qt::WA_StyledBackground);
    // Style sheets also apply to descendants, so boxes sharing a name would restyle a box nested
    // inside them. Numbering gives "stockBox1", "stockBox2" and so on; the plain counter relies on
    // widgets being built on the UI thread.
    static int serial = 0;
    const QString name = QStringLiteral("stockBox%1").arg(++serial);
    frame->setObjectName(name);
    frame->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: %3px; border: %4; }")
                             .arg(name, cssColor(fill))
                             .arg(radius)
                             .arg(border.isValid() ? QStringLiteral("2px solid ") + cssColor(border) : QStringLiteral("none")));
    auto* l = new QVBoxLayout(frame);
    l->setContentsMargins(margin, margin, margin, margin);
    l->addWidget(content);
    return frame;
}

namespace {
// An already finished task for the refresh area. Keeping it out of the lambda leaves that an
// ordinary function, so no coroutine frame depends on the lambda's captures.
QCoro::Task<void> stockRefreshStarted() { co_return; }
}  // namespace

QWidget* refreshable(QWidget* list, std::function<void()> reload) {
    // The pages show their own loading state, so the area's run ends once the load has started.
    return new RefreshArea(list, [reload = std::move(reload)] {
        reload();
        return stockRefreshStarted();
    });
}

}  // namespace stockui

}  // namespace palvenor
