/*
 * Shows a searchable, filtered list of sales that grows page by page, with a sheet for the detail
 * of one sale. The tab sends filter changes to a notifier, which fetches pages in coroutines and
 * publishes one of three states: loading, failure or loaded. The tab redraws from the current
 * state, rebuilding the rows for a loaded list. Request tickets drop answers that a newer load has
 * overtaken, and guarded pointers end coroutines whose notifier or sheet is gone. A change of
 * scope replaces the whole notifier, so the tab's callbacks look up the current one when they run.
 */
#include "features/reports/presentation/sales_list.h"

#include "core/async/tasks.h"
#include "core/theme/material_icons.h"
#include "core/theme/report_colors.h"
#include "core/utils/date_labels.h"
#include "core/utils/price_formatter.h"
#include "core/utils/rut.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/filter_chip_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/payments/domain/payment_kinds_sync.h"
#include "features/reports/data/report_grpc_datasource.h"
#include "features/reports/domain/report_exceptions.h"
#include "features/reports/domain/report_texts.h"
#include "features/reports/presentation/report_widgets.h"
#include "features/reports/presentation/sales_scope.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Empties a layout so that it can be filled again. Deletion of the widgets is deferred because a
// rebuild can start from a click inside them: "Cargar más" calls loadMore(), whose new state makes
// render() clear the results holding that very button.
void clearSalesListLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden before losing its parent, since a widget without a parent counts as a window
            // of its own. Once detached, it is also out of reach of findChild() on the old
            // container.
            w->hide();
            w->setParent(nullptr);  // gone from the view at once, deleted on the next turn
            w->deleteLater();
        }
        // A nested layout is its own layout item, so it is emptied first and then destroyed by the
        // delete below. Deleting it without the recursion would leave its widgets on the parent.
        if (QLayout* inner = item->layout()) clearSalesListLayout(inner);
        delete item;
    }
}

QLabel* salesListColored(const QString& text, int px, int weight, const QColor& color) {
    QLabel* l = reportLabel(text, px, weight);
    setLabelColor(l, color);
    return l;
}

}  // namespace

// ---- notifier ----------------------------------------------------------------

SalesListNotifier::SalesListNotifier(Container& container, QObject* parent)
    : StateHolder<SalesListState>(SalesListLoading{}, parent), m_container(container) {}

// Starts again from page 1 with the notifier's current filters. A list already on screen stays
// there, marked as reloading; from the loading or failure state the view goes back to the spinner.
void SalesListNotifier::load() {
    m_lastPage = 1;
    if (auto* loaded = std::get_if<SalesListLoaded>(&state())) {
        SalesListLoaded next = *loaded;
        next.reloading = true;
        // A page still being fetched belongs to the list being replaced, so its progress mark is
        // dropped here. Its answer is discarded later by the ticket check in runLoadMore().
        next.loadingMore = false;
        setState(next);
    } else {
        setState(SalesListLoading{});
    }
    // Taking a ticket makes earlier ones stale. It is also kept for loadMore(), so that further
    // pages are tied to the load that produced the list they extend.
    m_loadTicket = m_latest.next();
    startDetached(runLoad(QPointer<SalesListNotifier>(this), m_loadTicket));
}

// Fetches the first page and publishes either the loaded list or a failure. The coroutine runs at
// once up to its first wait, so self is still alive while the scope and filters are copied; after
// a wait it must be checked again.
QCoro::Task<void> SalesListNotifier::runLoad(QPointer<SalesListNotifier> self, LatestRequest::Ticket ticket) {
    Container& c = self->m_container;
    const SalesScope scope = c.read(salesScopeProvider).state();
    // Copies, because the members may change during the waits. The same values go into the request
    // and into the resulting state, so a loaded list carries the filters it was really fetched
    // with.
    const QString search = self->m_search;
    const QString method = self->m_paymentMethod;
    const bool only = self->m_onlyDiscounted;
    const AuthSessionPtr session = co_await awaitReportSession(c);
    // The notifier may have been destroyed by recreateNotifier(), or a newer load() may have
    // started. With searches "12" and then "123", the answer for "12" is dropped even if it
    // arrives last.
    if (!self || !self->m_latest.isLatest(ticket)) co_return;
    if (!session || session->orgId().isEmpty()) {
        self->setState(SalesListFailure{QString::fromUtf8(kReportNoOrgMessage)});
        co_return;
    }
    auto datasource = c.readShared(reportGrpcDatasourceProvider);
    SalesListState next;
    try {
        auto task = datasource->listSales(scope.period, scope.storeId, search, method, only, 1);
        SalesListResult result = co_await std::move(task);
        next = SalesListLoaded{result.sales, result.total, result.totalCents, search, method, only, false, false};
    } catch (...) {
        // The error becomes a state like any other result, so it passes through the same ticket
        // check below and an outdated failure can't replace a newer list.
        next = SalesListFailure{reportErrorText(std::current_exception())};
    }
    if (!self || !self->m_latest.isLatest(ticket)) co_return;
    self->setState(next);
}

// Asks for the next page unless there is no list, a reload is running, the list is complete or a
// page is already on its way. With 50 of 120 sales loaded it proceeds; with 120 of 120 it returns.
void SalesListNotifier::loadMore() {
    const auto* loaded = std::get_if<SalesListLoaded>(&state());
    if (!loaded || loaded->reloading || loaded->sales.size() >= loaded->total || m_busyMore) return;
    // Kept apart from loadingMore in the state: load() clears that mark but not this flag, so a
    // page in flight goes on blocking another one until it returns.
    m_busyMore = true;
    SalesListLoaded next = *loaded;
    next.loadingMore = true;
    setState(next);
    // The page belongs to the list of the latest load; a newer load started meanwhile drops it.
    startDetached(runLoadMore(QPointer<SalesListNotifier>(this), m_loadTicket));
}

QCoro::Task<void> SalesListNotifier::runLoadMore(QPointer<SalesListNotifier> self, LatestRequest::Ticket ticket) {
    Container& c = self->m_container;
    const SalesScope scope = c.read(salesScopeProvider).state();
    // loadMore() has just set a loaded state, so the pointer is valid here. It must not be used
    // after the first wait, when another state may have taken its place; hence the copies below.
    const auto* shown = std::get_if<SalesListLoaded>(&self->state());
    const QString search = shown->search;
    // The filters come from the list on screen and not from the members, because the new page has
    // to continue the same query as the rows before it.
    const QString method = shown->paymentMethod;
    const bool only = shown->onlyDiscounted;
    const int page = self->m_lastPage + 1;
    const AuthSessionPtr session = co_await awaitReportSession(c);
    if (!self) co_return;
    if (!session || session->orgId().isEmpty()) {
        self->m_busyMore = false;
        co_return;
    }
    auto datasource = c.readShared(reportGrpcDatasourceProvider);
    std::optional<SalesListResult> result;
    try {
        auto task = datasource->listSales(scope.period, scope.storeId, search, method, only, page);
        result = co_await std::move(task);
    } catch (...) {
        // A failed page leaves the result empty: the rows already loaded stay on screen and no
        // failure state is set.
        result.reset();
    }
    if (!self) co_return;
    // Released before the ticket check, because a page that is about to be dropped must free the
    // flag too. Otherwise loadMore() would refuse to run for the rest of this notifier's life.
    self->m_busyMore = false;
    // A new first page asked meanwhile wins; this page belongs to a list no longer shown.
    if (!self->m_latest.isLatest(ticket)) co_return;
    auto* loaded = std::get_if<SalesListLoaded>(&self->state());
    if (!loaded) co_return;
    SalesListLoaded next = *loaded;
    next.loadingMore = false;
    if (result) {
        // Moves on only after success. If page 3 fails, the counter stays at 2 and the next call
        // asks for page 3 again, leaving no gap in the list.
        self->m_lastPage = page;
        // The total count and the sum stay as the first page reported them; further pages only add
        // rows.
        next.sales.append(result->sales);
    }
    self->setState(next);
}

// Surrounding spaces are removed, so " 123 " is searched as "123". Like the other two filter
// setters, it restarts from page 1, since pages of the old query can't be continued under the new
// one.
void SalesListNotifier::setSearch(const QString& text) {
    m_search = text.trimmed();
    load();
}

void SalesListNotifier::setPaymentMethod(const QString& code) {
    m_paymentMethod = code;
    load();
}

void SalesListNotifier::setOnlyDiscounted(bool only) {
    m_onlyDiscounted = only;
    load();
}

// ---- sale card -------------------------------------------------------------------

SaleAvatarLook saleAvatarLook(int dteCode, const QWidget* context) {
    // The context widget only supplies the theme. Codes 33 and 34 share the factura colours and 39
    // and 41 the boleta ones, while a code not listed falls through to a neutral receipt look.
    const AppTheme& theme = widgetTheme(context);
    switch (dteCode) {
    case 33:
    case 34:
        return {QStringLiteral("description"), ReportColors::facturaBackground(theme.isDark),
                ReportColors::facturaIcon(theme.isDark)};
    case 39:
    case 41: return {QStringLiteral("receipt_long"), ReportColors::boletaBackground(theme.isDark), theme.scheme.primary};
    case 61:
        return {QStringLiteral("undo"), ReportColors::amberBackground(theme.isDark), ReportColors::amberAccent(theme.isDark)};
    default: break;
    }
    return {QStringLiteral("receipt"), ReportColors::surfaceHighest(theme), theme.scheme.onSurfaceVariant};
}

// Builds the card once from the sale. Icons and colours are fixed at this point, so a switch
// between light and dark needs new cards, which SalesListTab::changeEvent() brings about through
// render().
SaleCard::SaleCard(const SaleListItemEntity& sale, bool showStore, QWidget* parent) : QWidget(parent), m_sale(sale) {
    setObjectName(QStringLiteral("saleCard"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // A plain QWidget subclass doesn't paint a style sheet background by itself; this attribute
    // makes it do so for the "card" role.
    setAttribute(Qt::WA_StyledBackground);
    setProperty("pvRole", QStringLiteral("card"));
    const AppTheme& theme = widgetTheme(this);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(12, 10, 12, 10);
    h->setSpacing(12);
    const SaleAvatarLook look = saleAvatarLook(sale.dteCode, this);
    auto* avatar = new QLabel;
    avatar->setObjectName(QStringLiteral("saleAvatar"));
    avatar->setProperty("icon", look.icon);
    avatar->setFixedSize(40, 40);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setPixmap(materialIconPixmap(iconLigature(look.icon), look.iconColor, 22, devicePixelRatioF()));
    avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(cssColor(look.background)));
    h->addWidget(avatar, 0, Qt::AlignTop);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    first->addWidget(reportLabel(sale.timeLabel(), 15, 600));
    auto* doc = reportLabel(sale.docTitle(), 13, 400, QStringLiteral("muted"));
    doc->setObjectName(QStringLiteral("saleDocTitle"));
    // With the Ignored policy the text doesn't ask for its natural width. A long title is cut at
    // the space left over instead of widening the card and the list; the meta line and the
    // customer line do the same.
    doc->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    first->addWidget(doc, 1);
    middle->addLayout(first);
    // Parts without a value are left out so that no empty separators appear. The store is named
    // only when the caller asks for it, which the tab does when the scope isn't limited to one
    // store.
    QStringList parts{countNoun(sale.itemCount, QStringLiteral("ítem"), QStringLiteral("ítems"))};
    if (!sale.paymentMethods.isEmpty()) parts << sale.paymentMethods.join(QStringLiteral(" + "));
    if (showStore && !sale.storeName.isEmpty()) parts << sale.storeName;
    if (!sale.cashierName.isEmpty()) parts << sale.cashierName;
    auto* meta = reportLabel(parts.join(QStringLiteral("  ·  ")), 12, 400, QStringLiteral("muted"));
    meta->setObjectName(QStringLiteral("saleMeta"));
    meta->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    middle->addWidget(meta);
    if (sale.hasCustomer()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(reportIcon(QStringLiteral("person"), theme.scheme.onSurfaceVariant, 14));
        auto* customer = reportLabel(sale.customerName + QStringLiteral("  ·  ") + formatRut(sale.customerRut), 12);
        customer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(customer, 1);
        middle->addLayout(row);
    }
    if (sale.manualDiscountCents > 0) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(reportIcon(QStringLiteral("flag"), theme.scheme.error, 14));
        auto* flag = salesListColored(QStringLiteral("Descuento manual"), 12, 600, theme.scheme.error);
        flag->setObjectName(QStringLiteral("saleDiscountFlag"));
        row->addWidget(flag, 1);
        middle->addLayout(row);
    }
    h->addLayout(middle, 1);

    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    auto* total = reportLabel(formatCLP(sale.totalCents), 15, 700);
    total->setAlignment(Qt::AlignRight);
    right->addWidget(total);
    const SiiChipKind kind = siiChipKind(sale);
    auto* chip = new QHBoxLayout;
    chip->setSpacing(3);
    chip->addStretch(1);
    // "sin DTE" is muted like the other states, in the same readable secondary colour.
    QColor chipColor = theme.scheme.onSurfaceVariant;
    // Accepted sales get green text and a check mark, and sent or pending ones a clock in the
    // muted colour. Any other state shows its text alone, without an icon.
    if (kind == SiiChipKind::accepted) chipColor = ReportColors::greenText(theme.isDark);
    if (kind == SiiChipKind::accepted) chip->addWidget(reportIcon(QStringLiteral("check_circle"), chipColor, 13));
    if (kind == SiiChipKind::sent || kind == SiiChipKind::pending) {
        chip->addWidget(reportIcon(QStringLiteral("schedule"), chipColor, 13));
    }
    auto* chipText = salesListColored(siiChipText(kind), 11, 600, chipColor);
    chipText->setObjectName(QStringLiteral("saleSiiChip"));
    chip->addWidget(chipText);
    right->addLayout(chip);
    right->addStretch(1);
    h->addLayout(right);
}

void SaleCard::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // The release must fall inside the card, so pressing and then dragging off it cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped(m_sale.id);
}

// Makes a focused card open from the keyboard as it does with a click. Other keys go to the base
// class, which lets the widgets around the card handle them.
void SaleCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT tapped(m_sale.id);
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- detail -----------------------------------------------------------------------

SaleDetailSheet::SaleDetailSheet(Container& container, QString saleId, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("saleDetailSheet"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(20, 16, 20, 20);
    m_column->setSpacing(6);
    m_column->addWidget(reportCentredSpinner());
    // The id is moved into the coroutine's own parameter, so it outlives this constructor. The
    // container is passed as a plain pointer and has to outlive the request.
    startDetached(fetch(QPointer<SaleDetailSheet>(this), &container, std::move(saleId)));
}

// Loads one sale and hands it to showDetail(), or a message to showError(). Closing the dialog or
// the sheet deletes this widget while the request may still be running, so self is checked after
// both waits.
QCoro::Task<void> SaleDetailSheet::fetch(QPointer<SaleDetailSheet> self, Container* container, QString id) {
    const AuthSessionPtr session = co_await awaitReportSession(*container);
    if (!self) co_return;
    if (!session || session->orgId().isEmpty()) {
        self->showError(QString::fromUtf8(kReportNoOrgMessage));
        co_return;
    }
    auto datasource = container->readShared(reportGrpcDatasourceProvider);
    try {
        auto task = datasource->getSaleDetail(id);
        SaleDetailEntity detail = co_await std::move(task);
        if (self) self->showDetail(detail);
    } catch (...) {
        const QString message = reportErrorText(std::current_exception());
        if (self) self->showError(message);
    }
}

// Replaces the spinner with the message, held in the middle by a stretch above and one below.
void SaleDetailSheet::showError(const QString& message) {
    clearSalesListLayout(m_column);
    auto* text = reportLabel(message, 14, 400, QStringLiteral("muted"));
    text->setObjectName(QStringLiteral("saleDetailError"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    m_column->addStretch(1);
    m_column->addWidget(text);
    m_column->addStretch(1);
}

// Builds the sheet from top to bottom: heading, lines with their discounts, totals, payments. It
// clears the column first, which removes the spinner.
void SaleDetailSheet::showDetail(const SaleDetailEntity& d) {
    clearSalesListLayout(m_column);
    m_loaded = true;
    const AppTheme& theme = widgetTheme(this);
    const QDateTime now = m_container.read(reportClockProvider).now();
    auto* title = reportLabel(d.summary.docTitle(), 19, 700);
    title->setObjectName(QStringLiteral("saleDetailTitle"));
    m_column->addWidget(title);
    // dayLabel() takes date-times, so the sale's day is passed as its midnight, together with the
    // time from the app's clock provider.
    QStringList meta{dayLabel(QDateTime(d.summary.day(), QTime(0, 0)), now), d.summary.timeLabel()};
    if (!d.summary.storeName.isEmpty()) meta << d.summary.storeName;
    // Unlike the card, which leaves a missing cashier out, the detail says outright that none was
    // recorded.
    meta << (d.summary.cashierName.isEmpty() ? QStringLiteral("cajero no registrado") : d.summary.cashierName);
    m_column->addWidget(reportLabel(meta.join(QStringLiteral("  ·  ")), 12, 400, QStringLiteral("muted")));
    if (!d.summary.customerName.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(reportIcon(QStringLiteral("person"), theme.scheme.onSurfaceVariant, 16), 0, Qt::AlignTop);
        auto* c = reportLabel(d.summary.customerName + QStringLiteral("  ·  ") + formatRut(d.summary.customerRut), 13);
        c->setWordWrap(true);
        row->addWidget(c, 1);
        m_column->addLayout(row);
    }
    m_column->addSpacing(8);
    for (const auto& line : d.lines) {
        auto* block = new QHBoxLayout;
        block->setSpacing(12);
        auto* left = new QVBoxLayout;
        left->setSpacing(2);
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(4);
        if (line.isService) nameRow->addWidget(reportIcon(QStringLiteral("design_services"), theme.scheme.onSurfaceVariant, 14));
        auto* name = reportLabel(line.name.isEmpty() ? QStringLiteral("Ítem eliminado") : line.name, 14, 600);
        name->setWordWrap(true);
        nameRow->addWidget(name, 1);
        left->addLayout(nameRow);
        QString qty = line.qtyLabel() + QStringLiteral(" × ") + formatCLP(line.unitPriceCents);
        if (!line.sku.isEmpty()) qty += QStringLiteral("  ·  ") + line.sku;
        auto* qtyLabel = reportLabel(qty, 12, 400, QStringLiteral("muted"));
        qtyLabel->setObjectName(QStringLiteral("saleLineQty"));
        left->addWidget(qtyLabel);
        if (!line.manualDiscountReason.isEmpty()) {
            auto* reason = reportLabel(QStringLiteral("\"") + line.manualDiscountReason + QStringLiteral("\""), 12, 400,
                                       QStringLiteral("muted"));
            reason->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            left->addWidget(reason);
        }
        block->addLayout(left, 1);
        auto* right = new QVBoxLayout;
        right->setSpacing(2);
        // Falls back to the line total when there is no positive gross amount: gross 0 with a line
        // total of 5990 uses 5990. Discounts follow as negative rows of their own.
        auto* amount = reportLabel(formatCLP(line.grossCents < 1 ? line.lineTotalCents : line.grossCents), 14, 600);
        amount->setObjectName(QStringLiteral("saleLineAmount"));
        amount->setAlignment(Qt::AlignRight);
        right->addWidget(amount);
        right->addStretch(1);
        block->addLayout(right);
        m_column->addLayout(block);
        for (const auto& disc : line.discounts) {
            auto* row = new QHBoxLayout;
            row->addWidget(salesListColored(disc.label, 12, 400, theme.scheme.primary), 1);
            row->addWidget(salesListColored(QStringLiteral("-") + formatCLP(disc.amountCents), 12, 700, theme.scheme.primary));
            m_column->addLayout(row);
        }
        m_column->addSpacing(6);
    }
    m_column->addWidget(reportDivider());
    // Adds one row with a label and an amount, larger and bolder when emphasised. The amount's
    // object name is built from the visible label, as in "saleTotal_Neto", so rewording a label
    // also changes the name.
    auto totalRow = [this](const QString& label, qint64 cents, bool emphasised) {
        auto* row = new QHBoxLayout;
        const int px = emphasised ? 17 : 13;
        const int weight = emphasised ? 800 : 400;
        row->addWidget(reportLabel(label, px, weight), 1);
        auto* amount = reportLabel(formatCLP(cents), px, weight);
        amount->setObjectName(QStringLiteral("saleTotal_") + label);
        row->addWidget(amount);
        m_column->addLayout(row);
    };
    // The exempt row appears only for a positive amount, while net, tax and total are shown even
    // at zero.
    if (d.exemptCents > 0) totalRow(QStringLiteral("Exento"), d.exemptCents, false);
    totalRow(QStringLiteral("Neto"), d.netCents, false);
    totalRow(QStringLiteral("IVA"), d.taxCents, false);
    totalRow(QStringLiteral("Total"), d.summary.totalCents, true);
    m_column->addSpacing(10);
    auto* pagos = new QLabel(QStringLiteral("PAGOS"));
    pagos->setProperty("pvRole", QStringLiteral("sectionLabel"));
    m_column->addWidget(pagos);
    for (const auto& p : d.payments) {
        auto* row = new QHBoxLayout;
        row->addWidget(reportLabel(p.reference.isEmpty() ? p.label : p.label + QStringLiteral(" · ") + p.reference, 13), 1);
        row->addWidget(reportLabel(formatCLP(p.amountCents), 13, 600));
        m_column->addLayout(row);
    }
    m_column->addStretch(1);
}

// Opens the detail in a dialog on wide windows and in a bottom sheet on others. The sheet widget
// belongs to the scroll area, and that to the dialog or bottom sheet, so deletion on close frees
// the whole tree and ends a pending fetch.
void openSaleDetail(Container& container, QWidget* context, const QString& saleId) {
    QWidget* window = context->window();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(new SaleDetailSheet(container, saleId));
    if (reportWideWindow(context)) {
        auto* dialog = new CappedDialog(window, 560);
        dialog->setObjectName(QStringLiteral("saleDetailDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Keeps 80 pixels of the window free when it is low: a height of 600 gives 520, while 900
        // gives the full 560.
        scroll->setMinimumHeight(std::min(560, window->height() - 80));
        dialog->content()->addWidget(scroll);
        dialog->open();
    } else {
        auto* sheet = new BottomSheet(window);
        sheet->setObjectName(QStringLiteral("saleDetailBottomSheet"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setHeightLimits(0.4, 0.95);
        // Opens at three quarters of the height, between the limits of 0.4 and 0.95 set above.
        sheet->setHeightFraction(0.75);
        sheet->body()->addWidget(scroll);
        sheet->open();
    }
}

// ---- tab ---------------------------------------------------------------------------

SalesListTab::SalesListTab(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("salesListTab"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(8);
    m_search = new SearchTextField(QStringLiteral("Buscar por folio"));
    auto* searchBox = new QHBoxLayout;
    searchBox->setContentsMargins(16, 0, 16, 0);
    searchBox->addWidget(m_search);
    column->addLayout(searchBox);
    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kSearchDebounceMs);
    // Starting a running timer again resets it, so a search is sent after a pause in typing and
    // not per keystroke.
    connect(m_search, &SearchTextField::changed, this, [this] { m_debounce->start(); });
    connect(m_debounce, &QTimer::timeout, this, [this] { m_notifier->setSearch(m_search->text()); });
    connect(m_search, &SearchTextField::cleared, this, [this] {
        // Drops a countdown left from earlier typing, because the empty search is sent right away.
        m_debounce->stop();
        m_notifier->setSearch(QString());
    });

    auto* chipScroll = new QScrollArea;
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setFixedHeight(44);
    m_chipRow = new QWidget;
    auto* chips = new QHBoxLayout(m_chipRow);
    chips->setContentsMargins(16, 0, 16, 0);
    chips->setSpacing(8);
    m_discountChip = new QPushButton(QStringLiteral("Descuento manual"));
    m_discountChip->setObjectName(QStringLiteral("discountChip"));
    m_discountChip->setProperty("variant", QStringLiteral("chip"));
    m_discountChip->setCheckable(true);
    m_discountChip->setCursor(Qt::PointingHandCursor);
    keepChipLabelWhole(m_discountChip);
    m_discountChip->setIcon(materialIcon(QStringLiteral("flag"), widgetTheme(this).scheme.onSurfaceVariant, 16));
    // Uses clicked and not toggled: renderFilters() calls setChecked(), which emits toggled, and
    // that would start a load on each redraw.
    connect(m_discountChip, &QPushButton::clicked, this, [this](bool checked) { m_notifier->setOnlyDiscounted(checked); });
    chips->addWidget(m_discountChip);
    // This stretch has to remain the last item of the row; rebuildPaymentChips() inserts its
    // widgets just before it.
    chips->addStretch(1);
    chipScroll->setWidget(m_chipRow);
    // Both scroll bars are switched off, so the wheel is turned into sideways movement to reach
    // chips beyond the edge.
    scrollSidewaysByWheel(chipScroll);
    column->addWidget(chipScroll);

    auto* stackBox = new QWidget;
    m_stack = new QStackedLayout(stackBox);
    m_spinner = reportCentredSpinner();
    m_stack->addWidget(m_spinner);
    m_messageBox = new QWidget;
    // The layout attaches itself to the box. It stays empty until render() fills it with a failure
    // or an empty-list message.
    new QVBoxLayout(m_messageBox);
    m_stack->addWidget(m_messageBox);
    m_resultsBox = new QWidget;
    auto* results = new QVBoxLayout(m_resultsBox);
    results->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_resultsBox);
    column->addWidget(stackBox, 1);
    outer->addWidget(reportMaxWidth(content, 960));

    PaymentKindsNotifier& kinds = container.read(paymentKindsProvider);
    connect(&kinds, &StateHolderBase::changed, this, [this] { rebuildPaymentChips(); });
    // Runs before the first notifier exists, which is why renderFilters() has to cope with a null
    // one.
    rebuildPaymentChips();
    connect(&container.read(salesScopeProvider), &StateHolderBase::changed, this, [this] { recreateNotifier(); });
    recreateNotifier();
}

// Replacing the notifier destroys the previous one, and its running coroutines find their guarded
// pointer null and stop. The signal is connected before load() so that the first state change
// already reaches render().
void SalesListTab::recreateNotifier() {
    m_notifier = std::make_unique<SalesListNotifier>(m_container);
    connect(m_notifier.get(), &StateHolderBase::changed, this, [this] { render(); });
    m_notifier->load();
}

// Starts over with a new notifier, whereas pulling the list down calls load() on the existing one
// and keeps the rows on screen meanwhile.
void SalesListTab::refresh() {
    recreateNotifier();
}

// Replaces the separator and the payment chips with those for the current kinds. When there are
// none, or they haven't loaded, just the discount chip remains.
void SalesListTab::rebuildPaymentChips() {
    QList<QWidget*> old(m_paymentChips.begin(), m_paymentChips.end());
    // The separator has no member of its own and is found by name. Detaching it below matters: a
    // separator waiting for deletion but still in the row would be found again by the next
    // rebuild.
    if (QWidget* sep = m_chipRow->findChild<QWidget*>(QStringLiteral("paymentSeparator"))) old << sep;
    for (QWidget* w : old) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    m_paymentChips.clear();
    m_paymentCodes.clear();
    const auto& state = m_container.read(paymentKindsProvider).state();
    if (!state.hasValue() || state.value().isEmpty()) return;
    auto* row = static_cast<QHBoxLayout*>(m_chipRow->layout());
    auto* separator = new QFrame;
    separator->setObjectName(QStringLiteral("paymentSeparator"));
    separator->setFixedSize(1, 22);
    separator->setProperty("pvRole", QStringLiteral("divider"));
    // Position count - 1 is just before the closing stretch. A row of discount chip and stretch
    // has count 2, so the separator goes to 1; the count is then 3 and the first payment chip goes
    // to 2.
    row->insertWidget(row->count() - 1, separator);
    for (const PaymentKindEntity& kind : state.value()) {
        auto* chip = new QPushButton(kind.label);
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        keepChipLabelWhole(chip);
        const QString code = kind.code;
        connect(chip, &QPushButton::clicked, this,
                [this, code](bool checked) { m_notifier->setPaymentMethod(checked ? code : QString()); });
        row->insertWidget(row->count() - 1, chip);
        m_paymentChips.append(chip);
        // Codes and chips are appended together, because renderFilters() pairs them by index.
        m_paymentCodes.append(code);
    }
    renderFilters();
}

void SalesListTab::renderFilters() {
    const auto* loaded = m_notifier ? std::get_if<SalesListLoaded>(&m_notifier->state()) : nullptr;
    // The chips show the filters of the list on screen (a reloading state still carries those),
    // not those of a load still running.
    m_discountChip->setChecked(loaded && loaded->onlyDiscounted);
    for (int i = 0; i < m_paymentChips.size(); ++i) {
        // A list has a single payment code, and comparing each chip with it makes the chips
        // exclusive without a button group.
        m_paymentChips[i]->setChecked(loaded && loaded->paymentMethod == m_paymentCodes[i]);
    }
}

// Redraws only when the palette crosses between light and dark, since icons and label colours are
// set when the widgets are built. The notifier is checked because a palette change can arrive
// while the constructor is still running.
void SalesListTab::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && isDarkPalette(palette()) != m_dark) {
        m_dark = isDarkPalette(palette());
        if (m_notifier) render();
    }
}

// Brings the view in line with the notifier's state by choosing one of three pages: spinner,
// message or results. Loaded results are rebuilt from scratch, not updated row by row.
void SalesListTab::render() {
    const SalesListState& state = m_notifier->state();
    renderFilters();
    if (std::holds_alternative<SalesListLoading>(state)) {
        m_stack->setCurrentWidget(m_spinner);
        return;
    }
    if (const auto* failure = std::get_if<SalesListFailure>(&state)) {
        clearSalesListLayout(m_messageBox->layout());
        m_messageBox->layout()->addWidget(
            new ReportMessage(QStringLiteral("cloud_off"), failure->message, [this] { m_notifier->load(); }));
        m_stack->setCurrentWidget(m_messageBox);
        return;
    }
    const auto& loaded = std::get<SalesListLoaded>(state);
    // An empty list that is being reloaded goes on to the results page, where the progress line
    // shows; the message waits for the final answer.
    if (loaded.sales.isEmpty() && !loaded.reloading) {
        clearSalesListLayout(m_messageBox->layout());
        const QString text = loaded.hasFilters()
                                 ? QStringLiteral("Ninguna venta calza con los filtros.")
                                 : QStringLiteral("No hubo ventas en ") +
                                       m_container.read(salesScopeProvider).state().period.label().toLower() +
                                       QLatin1Char('.');
        m_messageBox->layout()->addWidget(new ReportMessage(QStringLiteral("receipt_long"), text));
        m_stack->setCurrentWidget(m_messageBox);
        return;
    }
    auto* results = m_resultsBox->layout();
    QScrollArea* oldScroll = m_resultsBox->findChild<QScrollArea*>(QStringLiteral("salesScroll"));
    // Read before the clearing below, which detaches the old scroll area together with its
    // position.
    const int y = oldScroll ? oldScroll->verticalScrollBar()->value() : 0;
    clearSalesListLayout(results);
    QWidget* built = buildResults(loaded);
    results->addWidget(built);
    if (auto* scroll = built->findChild<QScrollArea*>(QStringLiteral("salesScroll"))) scroll->verticalScrollBar()->setValue(y);
    m_stack->setCurrentWidget(m_resultsBox);
}

// Builds the results page: a header with count and sum, then day headings, sale cards and possibly
// a tile for loading more. The caller takes ownership of the returned widget.
QWidget* SalesListTab::buildResults(const SalesListLoaded& loaded) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("salesResults"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 16, 0);
    auto* count = reportLabel(salesListHeader(int(loaded.sales.size()), loaded.total), 13, 400, QStringLiteral("muted"));
    count->setObjectName(QStringLiteral("salesHeaderCount"));
    header->addWidget(count, 1);
    // This is the sum reported for the whole query, not one added up from the rows loaded so far.
    auto* sum = reportLabel(formatCLP(loaded.totalCents), 14, 700);
    sum->setObjectName(QStringLiteral("salesHeaderSum"));
    header->addWidget(sum);
    v->addLayout(header);
    if (loaded.reloading) v->addWidget(reportThinProgress());

    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("salesRows"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(16, 4, 16, 24);
    rows->setSpacing(8);
    const bool moreExist = loaded.sales.size() < loaded.total;
    const bool showStore = m_container.read(salesScopeProvider).state().storeId.isEmpty();
    const QDateTime now = m_container.read(reportClockProvider).now();
    QWidget* moreTile = nullptr;
    for (const SalesRow& row : buildSalesRows(moreExist, loaded.sales)) {
        if (const auto* day = std::get_if<SalesDayRow>(&row)) {
            auto* h = new QHBoxLayout;
            h->setContentsMargins(0, 8, 0, 0);
            auto* label = new QLabel(dayLabel(QDateTime(day->day, QTime(0, 0)), now).toUpper());
            label->setObjectName(QStringLiteral("salesDayLabel"));
            label->setProperty("pvRole", QStringLiteral("sectionLabel"));
            h->addWidget(label);
            h->addWidget(reportLabel(countNoun(day->count, QStringLiteral("venta"), QStringLiteral("ventas")), 12, 400,
                                     QStringLiteral("muted")));
            h->addStretch(1);
            // The day's sum is optional: the heading goes without it when buildSalesRows()
            // supplies none.
            if (day->totalCents) {
                auto* daySum = reportLabel(formatCLP(*day->totalCents), 13, 700);
                daySum->setObjectName(QStringLiteral("salesDaySum"));
                h->addWidget(daySum);
            }
            rows->addLayout(h);
        } else if (const auto* sale = std::get_if<SalesSaleRow>(&row)) {
            auto* card = new SaleCard(sale->sale, showStore);
            Container* c = &m_container;
            // The tab and not the card is the context for the detail, because a redraw may delete
            // the card while the detail is open.
            connect(card, &SaleCard::tapped, this, [this, c](const QString& id) { openSaleDetail(*c, this, id); });
            rows->addWidget(card);
        } else {
            moreTile = new QWidget;
            moreTile->setObjectName(QStringLiteral("salesMoreTile"));
            auto* h = new QHBoxLayout(moreTile);
            if (loaded.loadingMore) {
                h->addWidget(reportCentredSpinner());
            } else {
                auto* button = new QPushButton(QStringLiteral("Cargar más"));
                button->setObjectName(QStringLiteral("loadMoreButton"));
                button->setProperty("variant", QStringLiteral("text"));
                button->setCursor(Qt::PointingHandCursor);
                connect(button, &QPushButton::clicked, this, [this] { m_notifier->loadMore(); });
                h->addWidget(button, 0, Qt::AlignCenter);
            }
            rows->addWidget(moreTile);
        }
    }
    rows->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("salesScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    // While a reload runs, the old rows stay readable but dimmed, and disabling them keeps cards
    // of the outgoing list from being opened.
    if (loaded.reloading) {
        auto* effect = new QGraphicsOpacityEffect;
        effect->setOpacity(0.5);
        list->setGraphicsEffect(effect);
        list->setEnabled(false);
    }
    // The task finishes as soon as load() has started; from then on the reloading state shows the
    // progress.
    auto* refresh = new RefreshArea(scroll, [this]() -> QCoro::Task<void> {
        m_notifier->load();
        co_return;
    });
    v->addWidget(refresh, 1);
    // No automatic fetch is set up while a page or a reload is running. The redraw after it
    // finishes builds a new tile and sets up the check again.
    if (moreTile && !loaded.loadingMore && !loaded.reloading) {
        // Scrolling the tile into view fetches the next page by itself.
        QPointer<QWidget> tile(moreTile);
        QPointer<QScrollArea> area(scroll);
        auto check = [this, tile, area] {
            if (!tile || !area || !tile->isVisible()) return;
            // A tile scrolled out of sight still counts as visible to Qt, so its rectangle is
            // compared with the viewport. In a viewport 600 high, a tile starting at 580 triggers
            // the fetch and one at 640 doesn't.
            const QRect inViewport(tile->mapTo(area->viewport(), QPoint(0, 0)), tile->size());
            if (inViewport.intersects(area->viewport()->rect())) m_notifier->loadMore();
        };
        // With the tile as context, the connection ends when the tile is deleted. Repeated scroll
        // signals do no harm, since loadMore() ignores calls while a page is on its way.
        connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, tile, check);
        // Checks once more after control returns to the event loop, for lists too short to scroll.
        // As each new page rebuilds the list, pages keep coming until the tile lies below the
        // viewport or the list is complete.
        QTimer::singleShot(0, tile, check);
    }
    return box;
}

}  // namespace palvenor
