/*
 * Builds and drives the three-step purchase order form (order, products, summary) and shows a
 * received or cancelled order as a read-only summary. PurchaseFormPage keeps the order's data in
 * its members, and render() rebuilds the current step's widgets from them, so changing step loses
 * no data. The order and the supplier list load in two coroutines that may finish in either order,
 * and each fills in the supplier when it can. Saving goes through saveCurrent to the
 * PurchaseFormNotifier, whose changed signal returns to onFormState, which moves to the summary,
 * closes the page or shows the error. Widgets of a step exist only while that step is shown, so
 * code that can run at another time checks their pointers first.
 */
#include "features/purchases/presentation/purchase_wizard_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/app_shell/app_shell_page_bar.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/catalog/presentation/catalog_dialog.h"
#include "features/catalog/presentation/product_picker_field.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/device/domain/device_info_provider.h"
#include "features/purchases/domain/purchase_exceptions.h"
#include "features/purchases/domain/purchase_repository.h"
#include "features/purchases/presentation/purchase_form_notifier.h"
#include "features/purchases/presentation/purchase_notifiers.h"
#include "features/purchases/presentation/purchase_reception_page.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace palvenor {

// Sums the received quantity of each entry valued at its sale price. An entry without a sale price
// enters with a price of 0 instead of stopping the sum, so the total covers the priced entries.
// The weight unit goes along because a weighed quantity is counted in that unit.
qint64 receivedTotalAtSalePrice(const QList<ReceptionEntry>& entries) {
    qint64 total = 0;
    for (const ReceptionEntry& e : entries) {
        total += receivedValueCents(e.salePriceCents().value_or(0), e.qtyReceived(), e.weightUnit);
    }
    return total;
}

// An absent day and an invalid one both give the dash, so callers can pass an optional straight
// through without checking it.
QString wizardDayText(const std::optional<QDateTime>& day) {
    if (!day || !day->isValid()) return QStringLiteral("—");
    return day->date().toString(QStringLiteral("dd/MM/yyyy"));
}

namespace {

// A unit marks a weighed product, whose quantity is formatted together with that unit; without one
// the plain quantity format is used.
QString wizardQtyText(double qty, const std::optional<QString>& unit) {
    return unit ? displayStockQty(qty, *unit) : displayQty(qty);
}

// Makes the quantity field shared by the add row and the order lines. The unit label is created
// hidden and is found again by its object name in setWizardQuantityUnit, so that name must stay
// the same in both places.
QLineEdit* wizardQuantityEdit(const QString& objectName, int width, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setAlignment(Qt::AlignCenter);
    edit->setMinimumHeight(40);
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // The pattern limits the characters and not their order: an empty text or "1,,2" still passes.
    // Whoever reads the field must therefore parse the text and check the result.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.,]*")), edit));
    // The unit sits inside the field, after the number, and shows only for a weighed product.
    auto* unit = new QLabel(edit);
    unit->setObjectName(QStringLiteral("quantityUnit"));
    unit->setProperty("pvRole", QStringLiteral("muted"));
    // A click on the unit goes through to the field below, so it places the cursor as a click
    // anywhere else in the field does.
    unit->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* inside = new QHBoxLayout(edit);
    inside->setContentsMargins(0, 0, 10, 0);
    inside->addStretch(1);
    inside->addWidget(unit);
    unit->hide();
    // Room for a five-digit weight ("5000", "12500") besides the field's own padding.
    edit->setProperty("pvBaseWidth", width);
    // The width asked for is a minimum; a wide font wins. If "00000,0" measures 50 pixels, a field
    // asked for at 72 becomes 90. The requested width is kept in pvBaseWidth because
    // setWizardQuantityUnit has to start from it again.
    edit->setFixedWidth(std::max(width, edit->fontMetrics().horizontalAdvance(QStringLiteral("00000,0")) + 40));
    return edit;
}

// Shows the unit after the quantity ("g", "ml") or none, widening the field by its room.
void setWizardQuantityUnit(QLineEdit* edit, const std::optional<QString>& unit) {
    auto* label = edit->findChild<QLabel*>(QStringLiteral("quantityUnit"));
    const bool shown = unit && !unit->isEmpty();
    label->setText(shown ? *unit : QString());
    label->setVisible(shown);
    const int room = shown ? edit->fontMetrics().horizontalAdvance(*unit) + 10 : 0;
    // The number stays centred in what the unit leaves.
    edit->setTextMargins(room, 0, room, 0);
    // The base is worked out afresh and not taken from the present width, so repeated calls with
    // changing units do not make the field grow each time.
    const int base = std::max(edit->property("pvBaseWidth").toInt(),
                              edit->fontMetrics().horizontalAdvance(QStringLiteral("00000,0")) + 40);
    // Room is added on both sides because the text margins are the same left and right. A unit 8
    // pixels wide gives a room of 18, so the field becomes 36 wider than its base.
    edit->setFixedWidth(base + 2 * room);
}

QFrame* wizardCard(QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setProperty("pvRole", QStringLiteral("card"));
    return card;
}

// One label-and-value row of the order card.
void addSummaryRow(QVBoxLayout* rows, QWidget* host, const QString& icon, const QString& label, const QString& value) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* ic = new QLabel(host);
    ic->setPixmap(materialIconPixmap(icon, widgetTheme(host).scheme.onSurfaceVariant, 18, host->devicePixelRatioF()));
    row->addWidget(ic, 0, Qt::AlignTop);
    auto* l = new QLabel(label, host);
    // Each row is a layout of its own, so only this fixed width makes the values of the different
    // rows start at the same place.
    l->setFixedWidth(110);
    l->setProperty("pvRole", QStringLiteral("muted"));
    l->setFont(appFont(12));
    row->addWidget(l, 0, Qt::AlignTop);
    auto* v = new QLabel(value, host);
    v->setWordWrap(true);
    v->setObjectName(QStringLiteral("summaryValue"));
    row->addWidget(v, 1);
    rows->addLayout(row);
}

QLabel* summaryChip(const QString& text, const QColor& bg, const QColor& fg, QWidget* parent) {
    auto* chip = new QLabel(text, parent);
    chip->setFont(appFont(11, 600));
    chip->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; padding: 2px 8px;")
                            .arg(cssColor(bg), cssColor(fg)));
    return chip;
}

QFrame* wizardDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("pvRole", QStringLiteral("divider"));
    line->setFixedHeight(1);
    return line;
}

}  // namespace

// Lays out one circle with its text per label and a line between neighbours: three labels give
// three circles and two lines. The three lists are filled in step order, which setCurrent relies
// on when it goes through them by index.
PurchaseStepIndicator::PurchaseStepIndicator(const QStringList& labels, QWidget* parent)
    : QWidget(parent), m_labels(labels) {
    setObjectName(QStringLiteral("purchaseStepIndicator"));
    setMaximumWidth(560);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 8);
    row->setSpacing(8);
    for (int i = 0; i < labels.size(); ++i) {
        auto* col = new QVBoxLayout;
        col->setSpacing(4);
        auto* circle = new QLabel(this);
        circle->setFixedSize(32, 32);
        circle->setAlignment(Qt::AlignCenter);
        col->addWidget(circle, 0, Qt::AlignHCenter);
        auto* text = new QLabel(labels[i], this);
        text->setAlignment(Qt::AlignCenter);
        col->addWidget(text, 0, Qt::AlignHCenter);
        row->addLayout(col);
        m_circles << circle;
        m_texts << text;
        if (i + 1 < labels.size()) {
            auto* line = new QWidget(this);
            line->setFixedHeight(2);
            line->setMinimumWidth(24);
            row->addWidget(line, 1, Qt::AlignTop);
            row->setAlignment(line, Qt::AlignVCenter);
            m_lines << line;
        }
    }
    // Until this call the circles have neither number nor colour, as setCurrent is what paints
    // them.
    setCurrent(0);
}

void PurchaseStepIndicator::setCurrent(int step) {
    m_current = step;
    const AppTheme& theme = widgetTheme(this);
    const ColorScheme& s = theme.scheme;
    for (int i = 0; i < m_circles.size(); ++i) {
        QLabel* c = m_circles[i];
        const bool done = i < step;
        const bool current = i == step;
        const QColor bg = done || current ? s.primary : s.surfaceVariant;
        const QColor fg = done || current ? s.onPrimary : s.onSurfaceVariant;
        c->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 16px;").arg(cssColor(bg), cssColor(fg)));
        if (done) {
            c->setText(QString());
            c->setPixmap(materialIconPixmap(QStringLiteral("check"), fg, 18, devicePixelRatioF()));
        } else {
            // A QLabel holds either a pixmap or a text. After going back a step the circle may
            // still hold its tick, which has to make way for the number.
            c->setPixmap(QPixmap());
            c->setFont(appFont(14, 700));
            c->setText(QString::number(i + 1));
        }
        m_texts[i]->setFont(appFont(12, current ? 700 : 400));
        m_texts[i]->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(current ? s.primary : s.onSurfaceVariant)));
    }
    for (int i = 0; i < m_lines.size(); ++i) {
        m_lines[i]->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(i < step ? s.primary : s.outline)));
    }
}

// Builds a fixed picture of the view it is given: later changes to the order show only after
// renderStep builds it again. With readOnly set it lists the reception entries with quantities,
// cost, price and margin; otherwise it lists the ordered lines with name, SKU and quantity. The
// returned widget belongs to parent.
QWidget* buildPurchaseStepConfirm(const PurchaseSummaryView& view, QWidget* parent) {
    auto* host = new QWidget(parent);
    host->setObjectName(QStringLiteral("purchaseStepConfirm"));
    const AppTheme& theme = widgetTheme(parent);
    const ColorScheme& s = theme.scheme;
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* orderCard = wizardCard(host);
    auto* rows = new QVBoxLayout(orderCard);
    rows->setContentsMargins(16, 14, 16, 14);
    rows->setSpacing(10);
    const auto dash = [](const QString& t) { return t.isEmpty() ? QStringLiteral("—") : t; };
    addSummaryRow(rows, orderCard, QStringLiteral("local_shipping"), QStringLiteral("Proveedor"), dash(view.supplierName));
    addSummaryRow(rows, orderCard, QStringLiteral("store"), QStringLiteral("Tienda"), dash(view.storeName));
    addSummaryRow(rows, orderCard, QStringLiteral("calendar_today"), QStringLiteral("Fecha de orden"),
                  wizardDayText(view.orderedAt));
    // Expected date, reference and notes get a row only when they have a value, while supplier,
    // shop and order date keep their row and show a dash when empty.
    if (view.expectedAt) {
        addSummaryRow(rows, orderCard, QStringLiteral("event"), QStringLiteral("Entrega esperada"), wizardDayText(view.expectedAt));
    }
    if (!view.reference.isEmpty()) {
        addSummaryRow(rows, orderCard, QStringLiteral("receipt"), QStringLiteral("N° Factura"), view.reference);
    }
    if (!view.notes.isEmpty()) addSummaryRow(rows, orderCard, QStringLiteral("notes"), QStringLiteral("Notas"), view.notes);
    column->addWidget(orderCard);

    // The count comes from the same list that is shown below, entries or lines according to
    // readOnly, so the heading agrees with the rows.
    auto* heading = new QLabel(view.readOnly
                                   ? QStringLiteral("Productos recibidos (%1)").arg(view.entries.size())
                                   : QStringLiteral("Productos pedidos (%1)").arg(view.lines.size()),
                               host);
    heading->setObjectName(QStringLiteral("summaryHeading"));
    heading->setFont(appFont(14, 600));
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(s.primary)));
    column->addWidget(heading);

    auto* linesCard = wizardCard(host);
    auto* lines = new QVBoxLayout(linesCard);
    lines->setContentsMargins(16, 10, 16, 10);
    lines->setSpacing(8);
    if (!view.readOnly) {
        for (int i = 0; i < view.lines.size(); ++i) {
            const PurchaseItemInput& l = view.lines[i];
            if (i > 0) lines->addWidget(wizardDivider(linesCard));
            auto* top = new QHBoxLayout;
            auto* name = new ElidedLabel(l.productName, 1, linesCard);
            name->setFont(appFont(14, 700));
            top->addWidget(name, 1);
            auto* qty = new QLabel(wizardQtyText(l.qtyOrdered, l.weightUnit), linesCard);
            qty->setObjectName(QStringLiteral("summaryQty"));
            top->addWidget(qty);
            lines->addLayout(top);
            auto* sku = new QLabel(l.productSku, linesCard);
            sku->setProperty("pvRole", QStringLiteral("muted"));
            sku->setFont(appFont(12));
            lines->addWidget(sku);
        }
    } else {
        for (int i = 0; i < view.entries.size(); ++i) {
            const ReceptionEntry& e = view.entries[i];
            if (i > 0) lines->addWidget(wizardDivider(linesCard));
            auto* top = new QHBoxLayout;
            auto* name = new ElidedLabel(e.productName, 1, linesCard);
            name->setFont(appFont(14, 700));
            top->addWidget(name, 1);
            auto* sku = new QLabel(e.productSku, linesCard);
            sku->setProperty("pvRole", QStringLiteral("muted"));
            sku->setFont(appFont(12));
            top->addWidget(sku);
            lines->addLayout(top);
            auto* chips = new QHBoxLayout;
            chips->setSpacing(6);
            chips->addWidget(summaryChip(QStringLiteral("Pedido: ") + wizardQtyText(e.qtyOrdered, e.weightUnit),
                                         s.surfaceVariant, s.onSurfaceVariant, linesCard));
            // Receiving more than was ordered also counts as full: with 10 ordered, 10 and 12 get
            // the normal colours, while 8 gets the error colours. The object name follows the same
            // choice.
            const bool full = e.qtyReceived() >= e.qtyOrdered;
            auto* received = summaryChip(QStringLiteral("Recibido: ") + wizardQtyText(e.qtyReceived(), e.weightUnit),
                                         full ? s.secondaryContainer : s.errorContainer,
                                         full ? s.onSecondaryContainer : s.onErrorContainer, linesCard);
            received->setObjectName(full ? QStringLiteral("receivedChipFull") : QStringLiteral("receivedChipShort"));
            chips->addWidget(received);
            chips->addStretch(1);
            lines->addLayout(chips);
            auto* figures = new QHBoxLayout;
            // The lambda captures by reference, which holds because it is called only within the
            // same pass of the loop, while its figures layout is in scope. Equal stretch gives the
            // three columns the same share of the width.
            auto figure = [&](const QString& label, const QString& value, bool error) {
                auto* col = new QVBoxLayout;
                col->setSpacing(0);
                auto* l = new QLabel(label, linesCard);
                l->setProperty("pvRole", QStringLiteral("muted"));
                l->setFont(appFont(11));
                col->addWidget(l);
                auto* v = new QLabel(value, linesCard);
                v->setObjectName(QStringLiteral("summaryFigure"));
                if (error) v->setProperty("pvRole", QStringLiteral("error"));
                col->addWidget(v);
                figures->addLayout(col, 1);
            };
            const auto cost = e.costCents();
            const auto price = e.salePriceCents();
            figure(QStringLiteral("Costo"), cost ? formatCLP(*cost) : QStringLiteral("—"), false);
            figure(QStringLiteral("P. venta"), price ? formatCLP(*price) : QStringLiteral("—"), false);
            // The loss is tested before the margin is asked for, so a sale below cost reads "a
            // pérdida" in the error style and not as a percentage. Otherwise a margin of 33.33
            // shows as "33.3%", and a margin that cannot be given shows as a dash.
            if (e.sellsBelowCost()) {
                figure(QStringLiteral("Margen"), QStringLiteral("a pérdida"), true);
            } else if (const auto m = e.marginPct()) {
                figure(QStringLiteral("Margen"), QString::number(*m, 'f', 1) + QLatin1Char('%'), false);
            } else {
                figure(QStringLiteral("Margen"), QStringLiteral("—"), false);
            }
            lines->addLayout(figures);
        }
        // The total row appears only for a sum above zero, so entries without prices do not
        // produce a total of nothing.
        const qint64 total = receivedTotalAtSalePrice(view.entries);
        if (total > 0) {
            lines->addWidget(wizardDivider(linesCard));
            auto* row = new QHBoxLayout;
            auto* l = new QLabel(QStringLiteral("Total a precio de venta"), linesCard);
            l->setFont(appFont(14, 700));
            row->addWidget(l, 1);
            auto* v = new QLabel(formatCLP(total), linesCard);
            v->setObjectName(QStringLiteral("summaryTotal"));
            v->setFont(appFont(14, 700));
            v->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(s.primary)));
            row->addWidget(v);
            lines->addLayout(row);
        }
    }
    column->addWidget(linesCard);
    column->addStretch(1);
    return host;
}

// Opens an existing order when one is given and starts a new one otherwise. The router tells where
// the page lives: with one the title goes into the shell's bar, without one the page draws its own
// bar. The order date starts as the present moment until loadOrder or the date picker replaces it.
PurchaseFormPage::PurchaseFormPage(Container& container, std::optional<PurchaseSummaryEntity> order, QWidget* parent,
                                   AppRouter* routed)
    : QWidget(parent),
      m_container(container),
      m_order(std::move(order)),
      m_notifier(std::make_shared<PurchaseFormNotifier>(container, container.read(purchaseRepositoryProvider))),
      m_routed(routed),
      m_orderedAt(QDateTime::currentDateTime()) {
    setObjectName(QStringLiteral("purchaseFormPage"));
    // A new order goes to the shop this device belongs to, while an existing one keeps its own
    // shop whatever the device. If the device is not known the shop id stays empty, and
    // saveCurrent then refuses to save.
    if (!m_order) {
        if (const auto device = container.read(deviceInfoProvider).device()) {
            m_storeId = device->storeId;
            m_storeName = device->storeName;
        }
    } else {
        m_storeId = m_order->storeId;
        m_storeName = m_order->storeName;
    }
    // The frame has to exist before the loads start, because both coroutines touch its widgets
    // before they first wait. The signals are connected before that too, so no change of state
    // during a load goes unnoticed.
    buildFrame();
    connect(m_notifier.get(), &StateHolderBase::changed, this, &PurchaseFormPage::onFormState);
    connect(&container.read(suppliersForPickerProvider), &SupplierPickerCache::invalidated, this,
            [this] { startDetached(loadSuppliers()); });
    if (m_order) startDetached(loadOrder());
    startDetached(loadSuppliers());
    render();
}

PurchaseFormPage::~PurchaseFormPage() = default;

// The status of the last successful save wins over the one the order was opened with, and an order
// that was neither opened nor saved counts as a draft. m_order itself is not updated by a save, so
// its status alone would be out of date.
QString PurchaseFormPage::status() const {
    if (m_savedStatus) return *m_savedStatus;
    if (m_order) return m_order->status;
    return purchase_status::kDraft;
}

// Decided from status() on each call, so a save that closes the order also locks the page. A
// partially received order stays editable.
bool PurchaseFormPage::isReadOnly() const {
    const QString s = status();
    return s == purchase_status::kReceived || s == purchase_status::kCancelled;
}

// Empty when nobody is signed in. The supplier load and the product picker both take their
// organisation from here.
QString PurchaseFormPage::orgId() const {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

// Creates the parts that last as long as the page: title bar, stack, step indicator, bottom
// buttons, and the notes and quantity fields. The step views are left to renderStep. The "Recibir"
// button and the menu are made only for orders that allow them, so their pointers can be null and
// are tested wherever they are used.
void PurchaseFormPage::buildFrame() {
    const AppTheme& theme = widgetTheme(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const QString titleText = m_order ? m_order->purchaseNumber : QStringLiteral("Nueva orden de compra");
    QList<QWidget*> actions;
    // Only a pending or partially received order can take in goods, so a draft has no "Recibir"
    // button. This is settled once here from the opened order; render() can hide the button later
    // but does not create it.
    const bool canReceive = m_order && (m_order->status == purchase_status::kPending ||
                                        m_order->status == purchase_status::kPartial);
    if (canReceive && !isReadOnly()) {
        m_receive = new QPushButton(QStringLiteral("Recibir"));
        m_receive->setObjectName(QStringLiteral("purchaseFormReceive"));
        m_receive->setIcon(materialIcon(QStringLiteral("inventory_2"), theme.filledButton.foreground, 18));
        connect(m_receive, &QPushButton::clicked, this, [this] { startDetached(receiveOrder()); });
        actions << m_receive;
    }
    if (m_order && !isReadOnly()) {
        m_menu = new QToolButton;
        m_menu->setObjectName(QStringLiteral("purchaseFormMenu"));
        m_menu->setToolTip(QStringLiteral("Más acciones"));
        m_menu->setIcon(materialIcon(QStringLiteral("more_vert"), theme.scheme.onSurface, 22));
        m_menu->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(m_menu);
        QAction* cancel = menu->addAction(materialIcon(QStringLiteral("block"), theme.scheme.onSurface, 18),
                                          QStringLiteral("Cancelar orden"));
        cancel->setData(QStringLiteral("cancel"));
        QAction* del = menu->addAction(materialIcon(QStringLiteral("delete"), theme.scheme.error, 18), QStringLiteral("Eliminar"));
        del->setData(QStringLiteral("delete"));
        connect(cancel, &QAction::triggered, this, [this] { startDetached(cancelOrder()); });
        connect(del, &QAction::triggered, this, [this] { startDetached(deleteOrder()); });
        m_menu->setMenu(menu);
        actions << m_menu;
    }
    m_title = new QLabel(titleText, this);
    m_title->setObjectName(QStringLiteral("purchaseFormTitle"));
    m_title->setProperty("pvRole", QStringLiteral("pageTitle"));
    m_title->setFont(appFont(18, 600));
    if (m_routed) {
        m_title->hide();  // the shell's bar carries the title
        auto* gap = new QWidget;
        gap->setFixedWidth(8);
        actions << gap;
        outer->addWidget(new AppShellPageBar(*m_routed, titleText, actions, this));
    } else {
        auto* bar = new QWidget(this);
        bar->setProperty("pvRole", QStringLiteral("appBar"));
        auto* barRow = new QHBoxLayout(bar);
        barRow->setContentsMargins(16, 10, 8, 10);
        barRow->addWidget(m_title, 1);
        for (QWidget* w : actions) barRow->addWidget(w);
        barRow->addSpacing(8);
        outer->addWidget(bar);
    }

    m_body = new QStackedWidget(this);
    m_spinner = busyPage();
    m_loadError = new ListMessageView(QStringLiteral("purchaseForm"));
    // The error page's button loads the order again, and loadOrder clears the failure flag before
    // it starts.
    connect(m_loadError, &ListMessageView::buttonClicked, this, [this] { startDetached(loadOrder()); });
    m_stepHost = new QWidget;
    QScrollArea* scroll = centredColumnScroll(m_stepHost, 560, QMargins(16, 8, 16, 16));
    m_stepLayout = new QVBoxLayout(m_stepHost);
    m_stepLayout->setContentsMargins(0, 0, 0, 0);
    m_stepLayout->setSpacing(12);
    m_indicator = new PurchaseStepIndicator({QStringLiteral("Orden"), QStringLiteral("Productos"), QStringLiteral("Resumen")},
                                            m_stepHost);
    m_stepLayout->addWidget(m_indicator, 0, Qt::AlignHCenter);
    // The order of these three pages matters: render() picks the error page as index 1 and the
    // step area as index 2.
    m_body->addWidget(m_spinner);
    m_body->addWidget(m_loadError);
    m_body->addWidget(scroll);
    outer->addWidget(m_body, 1);

    m_bottom = new QWidget(this);
    m_bottom->setObjectName(QStringLiteral("purchaseFormBottom"));
    auto* bottom = new QHBoxLayout(m_bottom);
    bottom->setContentsMargins(16, 10, 16, 14);
    bottom->setSpacing(8);
    m_back = new QPushButton(QStringLiteral("Volver"), m_bottom);
    m_back->setObjectName(QStringLiteral("purchaseFormBack"));
    m_back->setProperty("variant", QStringLiteral("outlined"));
    m_back->setIcon(materialIcon(QStringLiteral("arrow_back"), theme.scheme.primary, 18));
    m_saveExit = new QPushButton(QStringLiteral("Guardar y salir"), m_bottom);
    m_saveExit->setObjectName(QStringLiteral("purchaseFormSaveExit"));
    m_saveExit->setProperty("variant", QStringLiteral("outlined"));
    m_saveExit->setIcon(materialIcon(QStringLiteral("save"), theme.scheme.primary, 18));
    m_main = new QPushButton(m_bottom);
    m_main->setObjectName(QStringLiteral("purchaseFormMain"));
    m_main->setMinimumHeight(40);
    bottom->addWidget(m_back);
    bottom->addStretch(1);
    bottom->addWidget(m_saveExit);
    bottom->addWidget(m_main);
    connect(m_back, &QPushButton::clicked, this, &PurchaseFormPage::goBack);
    connect(m_saveExit, &QPushButton::clicked, this, &PurchaseFormPage::saveAndExit);
    // One button serves all steps: on the summary it saves and closes, before that it goes
    // forward. The step is read at the click, so the connection needs no change when the step
    // does.
    connect(m_main, &QPushButton::clicked, this, [this] {
        if (m_step == 2) saveAndExit();
        else goOn();
    });
    outer->addWidget(m_bottom);
    // Messages show at the foot of the step, above the buttons they would otherwise cover.
    m_snack = new SnackBar(m_body);

    // The notes field outlives step changes.
    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("purchaseNotes"));
    m_notes->setTabChangesFocus(true);
    // Three lines of text plus 20 pixels for the frame and margins: a line spacing of 16 gives a
    // height of 68.
    m_notes->setFixedHeight(QFontMetrics(m_notes->font()).lineSpacing() * 3 + 20);
    // QPlainTextEdit has no length limit of its own, so a longer text is cut after the change: a
    // paste that makes 620 characters leaves the first 500.
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        const QString t = m_notes->toPlainText();
        if (t.size() > 500) {
            // Without the blocker, setPlainText would emit textChanged again from inside this
            // handler. It also puts the cursor at the start, which is why the next line moves it
            // to the end.
            const QSignalBlocker block(m_notes);
            m_notes->setPlainText(t.left(500));
            m_notes->moveCursor(QTextCursor::End);
        }
    });
    // Like the notes field, this one belongs to the page and not to a step, so it has no parent
    // yet. buildProductsStep takes it in and renderStep takes it out again, which keeps a typed
    // quantity across step changes.
    m_qty = wizardQuantityEdit(QStringLiteral("purchaseAddQty"), 88, nullptr);
    m_qty->setText(QStringLiteral("1"));
}

// Brings the whole page in line with the members; call it after changing the step, the loading
// flags or the status. Loading comes before failure, and the step is built only when neither
// holds, so no half-loaded order can be edited.
void PurchaseFormPage::render() {
    const bool readOnly = isReadOnly();
    if (m_loading) {
        m_body->setCurrentWidget(m_spinner);
    } else if (m_detailFailed) {
        m_body->setCurrentIndex(1);
    } else {
        m_body->setCurrentIndex(2);
    }
    m_bottom->setVisible(!m_loading && !m_detailFailed && !readOnly);
    m_indicator->setVisible(!readOnly);
    if (m_receive) m_receive->setVisible(!readOnly);
    if (m_menu) m_menu->setVisible(!readOnly);
    if (!m_loading && !m_detailFailed) renderStep();
    updateButtons();
}

// Replaces the step view below the indicator with a new one for the present state. The old view is
// deleted at once, so this must not be called from a signal of a widget inside that view; the
// bottom buttons lie outside it and may lead here.
void PurchaseFormPage::renderStep() {
    if (m_stepView) {
        // The page-owned fields leave before the old view goes.
        m_notes->setParent(nullptr);
        m_qty->setParent(nullptr);
        // The pointers below refer to children of this view and die with it. Setting them to null
        // lets fillSupplierBox, rebuildLines and the date pickers see that their widgets are gone
        // when they run during another step.
        delete m_stepView;
        m_stepView = nullptr;
        m_supplierBox = nullptr;
        m_supplierError = nullptr;
        m_supplierStatus = nullptr;
        m_orderDate = m_expectedDate = nullptr;
        m_picker = nullptr;
        m_add = nullptr;
        m_linesHost = nullptr;
        m_linesLayout = nullptr;
    }
    // A closed order skips the steps whatever m_step says. Its supplier name comes from the opened
    // order and not from m_supplier, so the summary does not have to wait for the supplier list.
    if (isReadOnly()) {
        auto* host = new QWidget(m_stepHost);
        auto* col = new QVBoxLayout(host);
        col->setContentsMargins(0, 8, 0, 0);
        col->setSpacing(12);
        const bool cancelled = status() == purchase_status::kCancelled;
        auto* banner = new QFrame(host);
        banner->setObjectName(QStringLiteral("purchaseReadOnlyBanner"));
        const AppTheme& theme = widgetTheme(this);
        banner->setStyleSheet(QStringLiteral("#purchaseReadOnlyBanner { background: %1; border-radius: 12px; }")
                                  .arg(cssColor(theme.scheme.surfaceVariant)));
        auto* row = new QHBoxLayout(banner);
        row->setContentsMargins(14, 12, 14, 12);
        auto* icon = new QLabel(banner);
        icon->setPixmap(materialIconPixmap(cancelled ? QStringLiteral("block") : QStringLiteral("lock"),
                                           theme.scheme.onSurfaceVariant, 20, devicePixelRatioF()));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* text = new QLabel(cancelled ? QStringLiteral("Orden cancelada. Se conserva en el historial y ya no espera mercadería.")
                                          : QStringLiteral("Orden recibida. El stock ya se ingresó, así que no se puede editar."),
                                banner);
        text->setObjectName(QStringLiteral("purchaseReadOnlyText"));
        text->setWordWrap(true);
        row->addWidget(text, 1);
        col->addWidget(banner);
        PurchaseSummaryView view;
        view.readOnly = true;
        view.entries = m_entries;
        view.lines = m_lines;
        view.supplierName = m_order ? m_order->supplierName : QString();
        view.storeName = m_order ? m_order->storeName : QString();
        view.orderedAt = m_orderedAt;
        view.expectedAt = m_expectedAt;
        view.reference = m_reference.trimmed();
        view.notes = m_notes->toPlainText().trimmed();
        col->addWidget(buildPurchaseStepConfirm(view, host));
        m_stepView = host;
    } else if (m_step == 0) {
        m_stepView = buildOrderStep();
    } else if (m_step == 1) {
        m_stepView = buildProductsStep();
    } else {
        PurchaseSummaryView view;
        view.lines = m_lines;
        view.supplierName = m_supplier ? m_supplier->name : QString();
        view.storeName = m_storeName;
        view.orderedAt = m_orderedAt;
        view.expectedAt = m_expectedAt;
        view.reference = m_reference.trimmed();
        view.notes = m_notes->toPlainText().trimmed();
        m_stepView = buildPurchaseStepConfirm(view, m_stepHost);
    }
    m_indicator->setCurrent(m_step);
    m_stepLayout->addWidget(m_stepView, 1);
}

// Builds the first step from the members. Choices go straight back to them through chooseSupplier
// and the date coroutines, so leaving the step needs no collecting of values.
QWidget* PurchaseFormPage::buildOrderStep() {
    auto* host = new QWidget(m_stepHost);
    host->setObjectName(QStringLiteral("purchaseStepOrder"));
    auto* col = new QVBoxLayout(host);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    const AppTheme& theme = widgetTheme(this);

    auto* supplierCol = new QVBoxLayout;
    supplierCol->setSpacing(4);
    auto* supplierLabel = new QLabel(host);
    supplierLabel->setFont(appFont(12, 600));
    supplierCol->addWidget(supplierLabel);
    m_supplierBox = new QComboBox(host);
    m_supplierBox->setObjectName(QStringLiteral("purchaseSupplier"));
    m_supplierBox->setMinimumHeight(40);
    supplierCol->addWidget(m_supplierBox);
    m_supplierStatus = new QLabel(host);
    m_supplierStatus->setObjectName(QStringLiteral("purchaseSupplierStatus"));
    supplierCol->addWidget(m_supplierStatus);
    m_supplierError = formErrorLine(host);  // its place kept: the fields below never move
    m_supplierError->setObjectName(QStringLiteral("purchaseSupplierError"));
    supplierCol->addWidget(m_supplierError);
    col->addLayout(supplierCol);
    // fillSupplierBox looks this label up by name among the children of the box's parent, so the
    // name must be set before the call below.
    supplierLabel->setObjectName(QStringLiteral("purchaseSupplierLabel"));
    // The activated signal comes only from the person's own choice, not from setCurrentIndex, so
    // filling the box does not choose a supplier. The lookup goes by id because the box leaves out
    // inactive suppliers and its indexes can differ from those of m_suppliers.
    connect(m_supplierBox, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const QString id = m_supplierBox->itemData(index).toString();
        for (const SupplierEntity& s : m_suppliers) {
            if (s.id == id) {
                chooseSupplier(s);
                return;
            }
        }
    });
    fillSupplierBox();

    auto* storeCol = new QVBoxLayout;
    storeCol->setSpacing(4);
    auto* storeLabel = new QLabel(QStringLiteral("Tienda de destino"), host);
    storeLabel->setFont(appFont(12, 600));
    storeCol->addWidget(storeLabel);
    auto* store = new QLineEdit(m_storeName.isEmpty() ? QStringLiteral("—") : m_storeName, host);
    store->setObjectName(QStringLiteral("purchaseStore"));
    store->setReadOnly(true);
    store->setMinimumHeight(40);
    store->addAction(materialIcon(QStringLiteral("store"), theme.scheme.onSurfaceVariant, 18), QLineEdit::LeadingPosition);
    storeCol->addWidget(store);
    col->addLayout(storeCol);

    auto* dates = new QHBoxLayout;
    dates->setSpacing(12);
    m_orderDate = new PickerFieldBox(QStringLiteral("Fecha de orden *"), QStringLiteral("calendar_today"), QStringLiteral("—"), host);
    m_orderDate->setObjectName(QStringLiteral("purchaseOrderDate"));
    m_orderDate->setClearable(false);
    m_orderDate->setText(wizardDayText(m_orderedAt));
    connect(m_orderDate, &PickerFieldBox::openRequested, this, [this] { startDetached(pickOrderDate()); });
    m_expectedDate = new PickerFieldBox(QStringLiteral("Entrega esperada"), QStringLiteral("event"), QStringLiteral("—"), host);
    m_expectedDate->setObjectName(QStringLiteral("purchaseExpectedDate"));
    // No expected date is given as an empty text and not as the dash of wizardDayText, the same as
    // after clearing. Unlike the order date, this one may be left out.
    m_expectedDate->setText(m_expectedAt ? wizardDayText(m_expectedAt) : QString());
    connect(m_expectedDate, &PickerFieldBox::openRequested, this, [this] { startDetached(pickExpectedDate()); });
    connect(m_expectedDate, &PickerFieldBox::clearRequested, this, [this] {
        m_expectedAt.reset();
        if (m_expectedDate) m_expectedDate->setText(QString());
    });
    dates->addWidget(m_orderDate, 1);
    dates->addWidget(m_expectedDate, 1);
    col->addLayout(dates);

    auto* notesCol = new QVBoxLayout;
    notesCol->setSpacing(4);
    auto* notesLabel = new QLabel(QStringLiteral("Notas"), host);
    notesLabel->setFont(appFont(12, 600));
    notesCol->addWidget(notesLabel);
    m_notes->setParent(host);
    // Changing the parent hides a widget in Qt, so the field has to be shown again each time a new
    // step view takes it in.
    m_notes->show();
    notesCol->addWidget(m_notes);
    col->addLayout(notesCol);
    col->addStretch(1);
    return host;
}

// Brings the supplier part of the first step in line with m_supplierState. It does nothing while
// that step is not on screen, because building the step calls it again. The chosen supplier itself
// is not touched: reloading the list empties the box but not m_supplier.
void PurchaseFormPage::fillSupplierBox() {
    if (!m_supplierBox) return;
    auto* label = m_supplierBox->parentWidget()->findChild<QLabel*>(QStringLiteral("purchaseSupplierLabel"));
    const QSignalBlocker block(m_supplierBox);
    m_supplierBox->clear();
    m_supplierError->hide();
    switch (m_supplierState) {
    case SupplierList::loading:
        label->setText(QStringLiteral("Proveedor"));
        m_supplierBox->hide();
        m_supplierStatus->setText(QStringLiteral("Cargando…"));
        m_supplierStatus->setProperty("pvRole", QStringLiteral("muted"));
        m_supplierStatus->show();
        break;
    case SupplierList::failed:
        label->setText(QStringLiteral("Error al cargar proveedores"));
        m_supplierBox->hide();
        m_supplierStatus->setText(QStringLiteral("Error al cargar"));
        m_supplierStatus->setProperty("pvRole", QStringLiteral("error"));
        m_supplierStatus->show();
        break;
    case SupplierList::loaded: {
        label->setText(QStringLiteral("Proveedor *"));
        m_supplierStatus->hide();
        m_supplierBox->show();
        m_supplierBox->setPlaceholderText(QStringLiteral("Elige un proveedor"));
        const QIcon truck = materialIcon(QStringLiteral("local_shipping"), widgetTheme(this).scheme.onSurfaceVariant, 18);
        for (const SupplierEntity& s : m_suppliers) {
            // Only active suppliers are offered for a new choice; a chosen one that is missing
            // here is added below and selected at the last index. With three active suppliers it
            // lands at index 3.
            if (s.active) m_supplierBox->addItem(truck, s.name, s.id);
        }
        if (m_supplier) {
            int at = m_supplierBox->findData(m_supplier->id);
            if (at < 0) {
                // An inactive supplier of an existing order still shows as chosen.
                m_supplierBox->addItem(truck, m_supplier->name, m_supplier->id);
                at = m_supplierBox->count() - 1;
            }
            m_supplierBox->setCurrentIndex(at);
        } else {
            // A QComboBox selects the first item added to it. Without this the box would show a
            // supplier while m_supplier is empty, and goOn would still ask for one.
            m_supplierBox->setCurrentIndex(-1);
        }
        break;
    }
    }
    // A style sheet rule that depends on a property is not applied again when the property
    // changes, so the label is unpolished and polished to pick up the muted or error look.
    m_supplierStatus->style()->unpolish(m_supplierStatus);
    m_supplierStatus->style()->polish(m_supplierStatus);
}

// Builds the second step: picker, quantity and add button above the list of lines. The picker
// starts with m_pending, so a product chosen but not yet added is still there after moving between
// steps.
QWidget* PurchaseFormPage::buildProductsStep() {
    auto* host = new QWidget(m_stepHost);
    host->setObjectName(QStringLiteral("purchaseStepProducts"));
    auto* col = new QVBoxLayout(host);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_picker = new ProductPickerField(m_container, orgId(), m_pending, {}, true, host);
    m_picker->setObjectName(QStringLiteral("purchaseProductPicker"));
    connect(m_picker, &ProductPickerField::selected, this, [this](const ProductEntity& p) { chooseProduct(p); });
    connect(m_picker, &ProductPickerField::cleared, this, [this] { chooseProduct(std::nullopt); });
    row->addWidget(m_picker, 1, Qt::AlignBottom);
    auto* qtyCol = new QVBoxLayout;
    qtyCol->setSpacing(4);
    auto* qtyLabel = new QLabel(QStringLiteral("Cant."), host);
    qtyLabel->setFont(appFont(12, 600));
    qtyCol->addWidget(qtyLabel);
    m_qty->setParent(host);
    m_qty->show();
    qtyCol->addWidget(m_qty);
    row->addLayout(qtyCol);
    m_add = new QPushButton(host);
    m_add->setObjectName(QStringLiteral("purchaseAdd"));
    m_add->setToolTip(QStringLiteral("Agregar"));
    m_add->setAccessibleName(QStringLiteral("Agregar"));
    m_add->setIcon(materialIcon(QStringLiteral("add"), widgetTheme(this).filledButton.foreground, 22));
    m_add->setFixedSize(44, 40);
    connect(m_add, &QPushButton::clicked, this, &PurchaseFormPage::addPendingProduct);
    // The quantity field outlives this step view, so each visit would add one more connection, and
    // Enter would then run the handler several times. The unique connection prevents that; the add
    // button is new each time and needs no such care.
    connect(m_qty, &QLineEdit::returnPressed, this, &PurchaseFormPage::addPendingProduct, Qt::UniqueConnection);
    row->addWidget(m_add, 0, Qt::AlignBottom);
    col->addLayout(row);
    m_linesHost = new QWidget(host);
    m_linesLayout = new QVBoxLayout(m_linesHost);
    m_linesLayout->setContentsMargins(0, 0, 0, 0);
    m_linesLayout->setSpacing(8);
    col->addWidget(m_linesHost);
    col->addStretch(1);
    // Sets the unit in the quantity field and the state of the new add button for the product that
    // is still pending, if there is one.
    chooseProduct(m_pending);
    rebuildLines();
    return host;
}

// Deletes all tiles and makes them again from m_lines. It does nothing when the products step is
// not shown. The deletion is immediate, so a handler of a widget inside a tile must not call it
// directly.
void PurchaseFormPage::rebuildLines() {
    if (!m_linesLayout) return;
    while (QLayoutItem* item = m_linesLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_lines.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("Aún no se han agregado productos."), m_linesHost);
        empty->setObjectName(QStringLiteral("purchaseNoLines"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setProperty("pvRole", QStringLiteral("muted"));
        empty->setContentsMargins(0, 24, 0, 24);
        m_linesLayout->addWidget(empty);
        return;
    }
    const AppTheme& theme = widgetTheme(this);
    for (int i = 0; i < m_lines.size(); ++i) {
        const PurchaseItemInput& line = m_lines[i];
        auto* tile = wizardCard(m_linesHost);
        tile->setObjectName(QStringLiteral("purchaseLineTile"));
        auto* row = new QHBoxLayout(tile);
        row->setContentsMargins(12, 8, 8, 8);
        row->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = new ElidedLabel(line.productName, 1, tile);
        name->setFont(appFont(14, 600));
        texts->addWidget(name);
        auto* sku = new QLabel(line.productSku, tile);
        sku->setProperty("pvRole", QStringLiteral("muted"));
        sku->setFont(appFont(12));
        texts->addWidget(sku);
        row->addLayout(texts, 1);
        auto* qty = wizardQuantityEdit(QStringLiteral("purchaseLineQty"), 72, tile);
        qty->setText(fmtQty(line.qtyOrdered));
        setWizardQuantityUnit(qty, line.weightUnit);
        row->addWidget(qty);
        // The handlers remember the product id and not the index, since removing a line shifts the
        // ones after it. addPendingProduct merges by the same id, so adding a product again does
        // not make a second line for it.
        const QString productId = line.productId;
        connect(qty, &QLineEdit::textEdited, this, [this, productId](const QString& text) {
            // The comparison is written as a negation so that a NaN is turned away along with zero
            // and negative values. textEdited reports typing only, so the setText above does not
            // come through here.
            const double v = parseTypedQuantity(text);
            if (!(v > 0)) return;  // the line keeps its last valid quantity
            for (PurchaseItemInput& l : m_lines) {
                if (l.productId == productId) {
                    l.qtyOrdered = v;
                    return;
                }
            }
        });
        auto* remove = new QToolButton(tile);
        remove->setObjectName(QStringLiteral("purchaseLineRemove"));
        remove->setToolTip(QStringLiteral("Quitar"));
        remove->setIcon(materialIcon(QStringLiteral("close"), theme.scheme.error, 18));
        remove->setAutoRaise(true);
        connect(remove, &QToolButton::clicked, this, [this, productId] {
            for (int j = 0; j < m_lines.size(); ++j) {
                if (m_lines[j].productId == productId) {
                    m_lines.removeAt(j);
                    break;
                }
            }
            // Rebuilding deletes this very button, which is still emitting clicked. The line
            // leaves m_lines at once, and the tiles are rebuilt when control is back in the event
            // loop; with the page as context, nothing runs if it has gone by then.
            QTimer::singleShot(0, this, [this] { rebuildLines(); });
        });
        row->addWidget(remove);
        m_linesLayout->addWidget(tile);
    }
}

// Returns an empty list outside the products step. The quantity field of the add row is not
// included, as it has another object name and lies outside the lines' host.
QList<QLineEdit*> PurchaseFormPage::lineQuantityFields() const {
    if (!m_linesHost) return {};
    return m_linesHost->findChildren<QLineEdit*>(QStringLiteral("purchaseLineQty"));
}

QList<QToolButton*> PurchaseFormPage::lineRemoveButtons() const {
    return m_linesHost ? m_linesHost->findChildren<QToolButton*>(QStringLiteral("purchaseLineRemove")) : QList<QToolButton*>{};
}

// Keeps a copy of the supplier, so the choice stays valid when the list is loaded again. The
// drop-down and both load coroutines end here.
void PurchaseFormPage::chooseSupplier(const SupplierEntity& supplier) {
    m_supplier = supplier;
    if (m_supplierError) m_supplierError->hide();
}

// The one place where the pending product changes together with what depends on it: the picker's
// text, the unit in the quantity field and the add button. An empty optional clears all three. The
// button needs a product and an idle notifier.
void PurchaseFormPage::chooseProduct(const std::optional<ProductEntity>& product) {
    m_pending = product;
    // The field shows what was chosen, and the quantity its unit.
    if (m_picker) m_picker->setProduct(m_pending);
    if (m_qty) {
        setWizardQuantityUnit(m_qty, m_pending && m_pending->isWeighable() ? std::optional<QString>(m_pending->stockUnit)
                                                                           : std::nullopt);
    }
    if (m_add) m_add->setEnabled(m_pending.has_value() && !m_notifier->isLoading());
}

// Turns the pending product and the typed quantity into an order line, then clears the add row for
// the next product. A bad quantity leaves the product, the text and the lines as they were, so it
// can be corrected.
void PurchaseFormPage::addPendingProduct() {
    if (!m_pending) return;
    // A typed quantity: the comma is the decimal mark and a point groups thousands.
    const TypedQty typed = readTypedQty(m_qty->text());
    // A text that could not be read counts as 0 and so ends in the same branch as a typed zero.
    // The status then picks the message: a decimal point or too many decimals gets its own
    // explanation, anything else the general one.
    const double qty = typed.ok() ? milliToDouble(typed.milli) : 0.0;
    if (!(qty > 0)) {
        const bool unread = typed.status == TypedQty::Status::decimalPoint ||
                            typed.status == TypedQty::Status::tooManyDecimals;
        m_snack->showError(unread ? typedQtyProblem(typed) : QStringLiteral("La cantidad debe ser mayor a 0."));
        return;
    }
    const ProductEntity& p = *m_pending;
    const std::optional<QString> unit = p.isWeighable() ? std::optional<QString>(p.stockUnit) : std::nullopt;
    bool merged = false;
    // Adding a product that is already in the list raises its quantity: 2 in the list and 3 typed
    // give one line with 5. The line keeps the unit it already has.
    for (PurchaseItemInput& l : m_lines) {
        if (l.productId == p.id) {
            l.qtyOrdered += qty;
            merged = true;
            break;
        }
    }
    if (!merged) {
        PurchaseItemInput line;
        line.productId = p.id;
        line.productName = p.name;
        line.productSku = p.sku;
        line.qtyOrdered = qty;
        line.weightUnit = unit;
        m_lines.append(line);
    }
    // p is a reference into m_pending, so the reset has to wait until the new line has copied what
    // it needs.
    m_pending.reset();
    if (m_picker) m_picker->setProduct(std::nullopt);
    m_qty->setText(QStringLiteral("1"));
    chooseProduct(std::nullopt);
    rebuildLines();
}

// Moves one step forward after checking the current one. Leaving the first step only changes the
// view, whereas leaving the second saves the order, and the summary appears once that save has
// succeeded.
void PurchaseFormPage::goOn() {
    if (m_notifier->isLoading()) return;
    if (m_step == 0) {
        // The drop-down's own check, when there is a drop-down.
        if (m_supplierState == SupplierList::loaded && !m_supplier) {
            if (m_supplierError) {
                m_supplierError->setText(QStringLiteral("Selecciona un proveedor"));
                m_supplierError->show();
            }
            return;
        }
        // Reached when the supplier list is still loading or has failed. The drop-down is hidden
        // then, so the message goes to the snack bar and not below the box.
        if (!m_supplier) {
            m_snack->showError(QStringLiteral("Selecciona un proveedor."));
            return;
        }
        m_step = 1;
        render();
        return;
    }
    if (m_step == 1) {
        if (m_lines.isEmpty()) {
            m_snack->showError(QStringLiteral("Agrega al menos un producto."));
            return;
        }
        // The target step is set before the save starts, because onFormState reads it when the
        // result comes in. If the save fails it is cleared and the page stays on the products
        // step.
        m_stepAfterSave = 2;
        saveCurrent(std::nullopt);
    }
}

// Going back saves nothing and loses nothing, as the values stay in the members and in the two
// fields owned by the page.
void PurchaseFormPage::goBack() {
    if (m_step == 0 || m_notifier->isLoading()) return;
    --m_step;
    render();
}

// Saves from any step and leaves the page. Without a supplier it goes back to the first step,
// where one can be chosen.
void PurchaseFormPage::saveAndExit() {
    if (m_notifier->isLoading()) return;
    if (!m_supplier) {
        m_snack->showError(QStringLiteral("Elige un proveedor antes de guardar."));
        if (m_step != 0) {
            m_step = 0;
            render();
        }
        return;
    }
    // An empty target step is what makes onFormState close the page after the save.
    m_stepAfterSave.reset();
    saveCurrent(std::nullopt);
}

// Gathers the whole order into one request and hands it to the notifier without waiting; the
// outcome arrives in onFormState. A given statusOverride replaces the status, as cancelOrder does,
// and without it the order keeps the status it has.
void PurchaseFormPage::saveCurrent(std::optional<QString> statusOverride) {
    // No order is saved without its lines, nor without its shop and supplier.
    if (m_detailFailed || m_loading) return;
    if (!m_supplier || m_storeId.isEmpty()) {
        m_stepAfterSave.reset();
        m_snack->showError(QStringLiteral("Elige un proveedor antes de guardar."));
        return;
    }
    PurchaseSaveRequest r;
    // The id from an earlier save in this page comes first. A new order is saved without an id
    // when leaving the products step; saving again from the summary then carries the id that came
    // back, so both requests concern the same order.
    if (m_savedId) r.id = m_savedId;
    else if (m_order) r.id = m_order->id;
    // The same order of preference as in status(), but with the override in front. For a new order
    // that has not been saved the status is left unset and not filled with the draft value.
    if (statusOverride) r.status = statusOverride;
    else if (m_savedStatus) r.status = m_savedStatus;
    else if (m_order) r.status = m_order->status;
    r.storeId = m_storeId;
    r.supplierId = m_supplier->id;
    r.orderedAt = m_orderedAt;
    r.expectedAt = m_expectedAt;
    const QString notes = m_notes->toPlainText().trimmed();
    if (!notes.isEmpty()) r.notes = notes;
    const QString reference = m_reference.trimmed();
    if (!reference.isEmpty()) r.reference = reference;
    r.items = linesToSend();
    // The invoice as it was read: an edit here never clears it.
    r.invoiceAmountCents = m_invoiceAmountCents;
    r.invoiceDueDate = m_invoiceDueDate;
    r.invoicePaidAt = m_invoicePaidAt;
    startDetached(m_notifier->save(std::move(r)));
}

// Joins the edited lines with the figures from the loaded reception entries, matched by product
// id. The lines decide what is sent: a removed line is dropped although its entry still exists,
// and a product added here has no entry and keeps the line's own values.
QList<PurchaseItemInput> PurchaseFormPage::linesToSend() const {
    // Holds pointers into m_entries, which is valid because that list does not change during this
    // function. If a product occurs twice, the last entry is the one used.
    QHash<QString, const ReceptionEntry*> byProduct;
    for (const ReceptionEntry& e : m_entries) byProduct.insert(e.productId, &e);
    // status() still gives the status before this save, even when the request carries another one,
    // because m_savedStatus changes only after a success.
    const bool moved = purchaseMovedStock(status());
    QList<PurchaseItemInput> out;
    for (const PurchaseItemInput& line : m_lines) {
        PurchaseItemInput i;
        i.productId = line.productId;
        i.productName = line.productName;
        i.productSku = line.productSku;
        i.qtyOrdered = line.qtyOrdered;
        i.weightUnit = line.weightUnit;
        i.listPriceCents = line.listPriceCents;
        const ReceptionEntry* e = byProduct.value(line.productId, nullptr);
        // Received quantities are sent only for an order whose goods have already moved stock. For
        // such an order with 4 received of 10, the line sends 4, while a product added just now
        // sends 0.
        if (moved) i.qtyReceived = e ? e->qtyReceived() : line.qtyReceived.value_or(0);
        // A cost in the entry wins and the line's own cost is the fallback; the suggested price
        // below follows the same rule. This keeps the figures of an earlier reception when the
        // order is only edited.
        const auto cost = e ? e->costCents() : std::nullopt;
        i.costCents = cost ? cost : line.costCents;
        const auto price = e ? e->suggestedPriceCents() : std::nullopt;
        i.suggestedPriceCents = price ? price : line.suggestedPriceCents;
        out.append(i);
    }
    return out;
}

// Sets the bottom buttons for the step and for a running save. The first step has no "Volver", and
// the summary has no "Guardar y salir" because its main button does the same. While the notifier
// is busy, the buttons that could start a second save are disabled.
void PurchaseFormPage::updateButtons() {
    const bool busy = m_notifier->isLoading();
    m_back->setVisible(m_step > 0);
    m_saveExit->setVisible(m_step < 2);
    m_main->setText(m_step == 2 ? QStringLiteral("Guardar orden") : QStringLiteral("Continuar"));
    const AppTheme& theme = widgetTheme(this);
    // The text has just been set anew above, so the dots are added once and do not pile up over
    // repeated calls.
    if (busy) {
        m_main->setIcon(QIcon());
        m_main->setText(m_main->text() + QStringLiteral(" …"));
    } else {
        m_main->setIcon(materialIcon(m_step == 2 ? QStringLiteral("save") : QStringLiteral("arrow_forward"),
                                     theme.filledButton.foreground, 18));
    }
    for (QPushButton* b : {m_back, m_saveExit, m_main}) b->setEnabled(!busy);
    if (m_receive) m_receive->setEnabled(!busy);
    if (m_add) m_add->setEnabled(m_pending.has_value() && !busy);
    auto* row = static_cast<QHBoxLayout*>(m_bottom->layout());
    // Index 1 is the stretch that buildFrame puts after "Volver" and that pushes the other buttons
    // to the right. A widget inserted before it there would make this index point at something
    // else.
    row->setStretch(1, 1);
}

// Receives every state change of the notifier. Success, deletion and failure end an action and
// return early; any other state, such as a running save, only refreshes the buttons.
void PurchaseFormPage::onFormState() {
    const PurchaseFormState& state = m_notifier->state();
    if (const auto* success = std::get_if<PurchaseFormSuccess>(&state)) {
        // The id is kept from the first save, while the status is taken from the latest one, so
        // status() and the next request agree with what was stored.
        if (!m_savedId) m_savedId = success->saved.summary.id;
        m_savedStatus = success->saved.summary.status;
        // The target step is taken out and cleared before anything else happens, so it serves this
        // save alone and cannot move the page after a later one.
        const std::optional<int> next = m_stepAfterSave;
        m_stepAfterSave.reset();
        m_notifier->reset();
        if (next) {
            m_step = *next;
            render();
        } else {
            Q_EMIT closeRequested();
        }
        return;
    }
    if (std::holds_alternative<PurchaseFormDeleted>(state)) {
        Q_EMIT closeRequested();
        return;
    }
    if (const auto* failure = std::get_if<PurchaseFormFailure>(&state)) {
        m_stepAfterSave.reset();
        // The message is copied first because failure points into the state, which the reset may
        // replace.
        const QString message = failure->message;
        m_notifier->reset();
        m_snack->showError(message);
        return;
    }
    updateButtons();
}

// Loads the full order into the members, at the start and again from the error page's button. The
// guard pointer is there because the page can be closed during the wait, so after it members are
// reached only through self, once it has been tested.
QCoro::Task<void> PurchaseFormPage::loadOrder() {
    if (!m_order) co_return;
    QPointer<PurchaseFormPage> self(this);
    m_loading = true;
    m_detailFailed = false;
    render();
    PurchaseDetailEntity detail;
    try {
        auto call = m_notifier->loadDetail(m_order->id);
        detail = co_await call;
    } catch (const std::exception& e) {
        if (!self) co_return;
        self->m_loading = false;
        self->m_detailFailed = true;
        // A PurchaseException brings its own message for the person; for other standard exceptions
        // the text of what() is shown instead.
        const auto* pe = dynamic_cast<const PurchaseException*>(&e);
        self->m_loadError->show(QStringLiteral("error_outline"),
                                QStringLiteral("No se pudo cargar la orden. ") +
                                    (pe ? pe->message() : QString::fromUtf8(e.what())),
                                QStringLiteral("Reintentar"), true);
        self->render();
        co_return;
    }
    if (!self) co_return;
    const PurchaseSummaryEntity& head = detail.summary;
    self->m_storeId = head.storeId;
    self->m_storeName = head.storeName;
    self->m_notes->setPlainText(head.notes.value_or(QString()));
    self->m_reference = head.reference.value_or(QString());
    self->m_orderedAt = head.orderedAt;
    self->m_expectedAt = head.expectedAt;
    self->m_invoiceAmountCents = head.invoiceAmountCents;
    self->m_invoiceDueDate = head.invoiceDueDate ? std::optional<QDate>(head.invoiceDueDate->date()) : std::nullopt;
    self->m_invoicePaidAt = head.invoicePaidAt;
    // Emptied first, so loading the order once more does not double its lines.
    self->m_lines.clear();
    self->m_entries.clear();
    // Each item goes into two lists: m_lines is what the form edits, m_entries keeps the reception
    // figures. The cost is not copied to the line because linesToSend takes it from the entry with
    // the same product.
    for (const PurchaseItemEntity& l : detail.items) {
        PurchaseItemInput i;
        i.productId = l.productId;
        i.productName = l.productName;
        i.productSku = l.productSku;
        i.qtyOrdered = l.qtyOrdered;
        i.qtyReceived = l.qtyReceived;
        i.weightUnit = l.weightUnit;
        i.suggestedPriceCents = l.suggestedPriceCents;
        i.listPriceCents = l.listPriceCents;
        self->m_lines.append(i);
        self->m_entries.append(ReceptionEntry::fromEntity(l));
    }
    self->m_loading = false;
    self->m_detailFailed = false;
    self->fillSupplierBox();
    // The order's supplier, once the list is there.
    if (!self->m_supplier && self->m_supplierState == SupplierList::loaded) {
        for (const SupplierEntity& s : self->m_suppliers) {
            if (s.id == head.supplierId) {
                self->chooseSupplier(s);
                break;
            }
        }
    }
    self->render();
}

// Runs at the start and whenever the picker's cache is invalidated. The loading state is shown
// before the wait, and both outcomes end in fillSupplierBox. After a failure the list is empty but
// a supplier already chosen stays, so the order can still be saved.
QCoro::Task<void> PurchaseFormPage::loadSuppliers() {
    QPointer<PurchaseFormPage> self(this);
    m_supplierState = SupplierList::loading;
    fillSupplierBox();
    QList<SupplierEntity> list;
    bool failed = false;
    try {
        auto call = m_container.read(suppliersForPickerProvider).forOrg(orgId());
        list = co_await call;
    } catch (...) {
        failed = true;
    }
    if (!self) co_return;
    self->m_supplierState = failed ? SupplierList::failed : SupplierList::loaded;
    self->m_suppliers = list;
    // Covers the case where the list arrives after the order; loadOrder does the same for the
    // opposite case. A supplier that is already set is left alone, so reloading the list does not
    // undo the person's choice.
    if (!failed && !self->m_supplier && self->m_order) {
        for (const SupplierEntity& s : list) {
            if (s.id == self->m_order->supplierId) {
                self->chooseSupplier(s);
                break;
            }
        }
    }
    self->fillSupplierBox();
}

// Lets the person choose the order date between the start of 2020 and the start of 2100. Closing
// the picker without a day keeps the old date. The field is checked afterwards because the step
// may have been rebuilt during the wait.
QCoro::Task<void> PurchaseFormPage::pickOrderDate() {
    QPointer<PurchaseFormPage> self(this);
    DatePickOptions o;
    o.initial = m_orderedAt.date();
    o.first = QDate(2020, 1, 1);
    o.last = QDate(2100, 1, 1);
    auto picking = pickDate(this, o);
    const auto day = co_await picking;
    if (!self || !day) co_return;
    // The day is stored as its first moment, so a new order loses the clock time it started with
    // once a date is picked.
    self->m_orderedAt = day->startOfDay();
    if (self->m_orderDate) self->m_orderDate->setText(wizardDayText(self->m_orderedAt));
}

QCoro::Task<void> PurchaseFormPage::pickExpectedDate() {
    QPointer<PurchaseFormPage> self(this);
    DatePickOptions o;
    // Without an expected date the calendar opens at the order date, the nearest known day.
    o.initial = (m_expectedAt ? *m_expectedAt : m_orderedAt).date();
    o.first = QDate(2020, 1, 1);
    o.last = QDate(2100, 1, 1);
    auto picking = pickDate(this, o);
    const auto day = co_await picking;
    if (!self || !day) co_return;
    self->m_expectedAt = day->startOfDay();
    if (self->m_expectedDate) self->m_expectedDate->setText(wizardDayText(self->m_expectedAt));
}

// Asks first, then saves the order with the cancelled status; the order itself remains, unlike in
// deleteOrder.
QCoro::Task<void> PurchaseFormPage::cancelOrder() {
    if (!m_order) co_return;
    QPointer<PurchaseFormPage> self(this);
    QPointer<ConfirmDialog> question =
        new ConfirmDialog(this, QStringLiteral("Cancelar orden"),
                          QStringLiteral("La orden ") + m_order->purchaseNumber +
                              QStringLiteral(" queda cerrada y deja de esperar mercadería. Se conserva en el "
                                             "historial: para borrarla del todo usa Eliminar."),
                          QStringLiteral("Cancelar orden"));
    // The confirming button already says "Cancelar orden", so the other one reads "Volver" to keep
    // the two answers apart.
    question->cancelButton()->setText(QStringLiteral("Volver"));
    // The dialog is a child of the page and can be destroyed with it during the wait. The pointer
    // is therefore tested before its result is read, and a dialog that has gone counts as a no.
    co_await showUntilClosed(QPointer<QDialog>(question.data()));
    const bool yes = question && question->result() == QDialog::Accepted;
    if (question) question->deleteLater();
    if (!yes || !self) co_return;
    self->m_stepAfterSave.reset();
    if (!self->m_supplier || self->m_storeId.isEmpty()) {
        self->m_snack->showError(QStringLiteral("Elige un proveedor antes de guardar."));
        co_return;
    }
    // This sends the whole order and not just the status, so edits made in the form but not yet
    // saved are stored along with the cancellation.
    self->saveCurrent(purchase_status::kCancelled);
}

// Asks first, then removes the order through the notifier. The page closes when onFormState sees
// the deleted state; a failure shows its message and leaves the page open.
QCoro::Task<void> PurchaseFormPage::deleteOrder() {
    if (!m_order) co_return;
    QPointer<PurchaseFormPage> self(this);
    auto asking = ConfirmDialog::ask(this, QStringLiteral("Eliminar orden"),
                                     QStringLiteral("¿Eliminar ") + m_order->purchaseNumber +
                                         QStringLiteral("? Esta acción no se puede deshacer."),
                                     QStringLiteral("Eliminar"), true);
    const bool yes = co_await asking;
    if (!yes || !self) co_return;
    startDetached(self->m_notifier->remove(self->m_order->id));
}

// Opens the reception for the order as it was opened, without the edits made in this form. The
// page closes afterwards whatever the answer, and a saved reception would leave its lines and
// status out of date.
QCoro::Task<void> PurchaseFormPage::receiveOrder() {
    if (!m_order) co_return;
    QPointer<PurchaseFormPage> self(this);
    auto reception = openPurchaseReception(this, m_container, *m_order);
    co_await reception;
    if (self) Q_EMIT self->closeRequested();
}

// Shows the form in a dialog and finishes when that closes; with no order it starts a new one. The
// page gets no router, so it draws its own title bar. Its closeRequested signal closes the dialog
// after a save or a deletion.
QCoro::Task<void> openPurchaseWizardDialog(QWidget* context, Container& container,
                                           std::optional<PurchaseSummaryEntity> order) {
    QPointer<CatalogDialog> dialog = new CatalogDialog(context, QSize(760, 880));
    auto* page = new PurchaseFormPage(container, std::move(order));
    dialog->setPage(page);
    QObject::connect(page, &PurchaseFormPage::closeRequested, dialog.data(), &QDialog::accept);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    // The dialog may already have gone during the wait, hence the guarded pointer. deleteLater
    // leaves the deletion to the event loop, when signals still in progress have finished.
    if (dialog) dialog->deleteLater();
}

}  // namespace palvenor
