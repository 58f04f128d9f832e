/*
 * Lets a user register the arrival of a purchase order: it loads the order, shows its lines for
 * editing, and saves what was received with the supplier's invoice. openPurchaseReception() hosts
 * the page in a dialog and turns its finished signal into the boolean result. load() merges the
 * order with catalogue and price list values into m_entries; render() builds the widgets, and the
 * item rows edit those entries in place through raw pointers. submit() checks the input, asks for
 * confirmation and hands a request to the form notifier, whose state changes return through
 * onFormState(). Store locations arrive by a separate path, a shared cache, and redraw just their
 * own block. Coroutines hold a QPointer to the page, because it can be destroyed while they are
 * suspended.
 */
#include "features/purchases/presentation/purchase_reception_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/presentation/catalog_dialog.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/device/domain/store_switcher.h"
#include "features/price_lists/data/price_list_grpc_datasource.h"
#include "features/purchases/domain/purchase_exceptions.h"
#include "features/purchases/domain/purchase_repository.h"
#include "features/purchases/presentation/purchase_form_notifier.h"
#include "features/stock/domain/stock_exceptions.h"
#include "features/stock/presentation/store_locations.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

QLabel* receptionChip(const QString& text, const QColor& bg, const QColor& fg, QWidget* parent) {
    auto* chip = new QLabel(text, parent);
    // chipTexts() finds the chips by this object name, so the two strings must stay equal.
    chip->setObjectName(QStringLiteral("receptionChip"));
    chip->setFont(appFont(11, 600));
    chip->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; padding: 2px 8px;")
                            .arg(cssColor(bg), cssColor(fg)));
    return chip;
}

// The leading stretch and the right-aligned text push the note to the right edge of the row. Only
// the text label carries the receptionNote name, so noteTexts() collects the words and skips the
// icon label.
QWidget* receptionNote(const QString& icon, const QString& text, const QColor& color, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addStretch(1);
    auto* ic = new QLabel(w);
    ic->setPixmap(materialIconPixmap(icon, color, 14, parent->devicePixelRatioF()));
    row->addWidget(ic);
    auto* t = new QLabel(text, w);
    t->setObjectName(QStringLiteral("receptionNote"));
    t->setFont(appFont(11));
    t->setWordWrap(true);
    t->setAlignment(Qt::AlignRight);
    t->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    row->addWidget(t);
    return w;
}

// Deletes the widgets at once and not with deleteLater, so a findChildren() call right after a
// rebuild, as in chipTexts() or rows(), cannot return old ones. Spacer items have no widget, and
// deleting a null pointer does nothing. Widgets inside a nested layout would not be deleted, so
// layouts cleared here should hold their widgets directly. A signal handler of a widget in the
// layout must not reach this function synchronously.
void clearReceptionLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// An unknown or empty type falls through to the generic "place" icon, so a new location type still
// gets a picture.
QString locationIconOf(const QString& type) {
    if (type == QLatin1String("warehouse")) return QStringLiteral("warehouse");
    if (type == QLatin1String("floor")) return QStringLiteral("storefront");
    if (type == QLatin1String("cold")) return QStringLiteral("kitchen");
    if (type == QLatin1String("display")) return QStringLiteral("visibility");
    return QStringLiteral("place");
}

// Turns a caught exception into text for the user by rethrowing it and matching its type. The
// pointer must not be null, since rethrowing a null exception_ptr is undefined; callers pass
// std::current_exception() from inside a catch block. The feature exceptions are matched before
// std::exception so that their message() is used and not what().
QString receptionErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const PurchaseException& e) {
        return e.message();
    } catch (const CatalogFeatureException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Error desconocido");
    }
}

}  // namespace

// Builds one widget per item, in the order given. A closing item becomes a plain muted label, a
// line item an icon with text, and the remaining kinds a coloured box. m_texts records the text of
// each item, whichever kind it is.
ConfirmReceptionDialog::ConfirmReceptionDialog(QWidget* parent, const QList<ReceptionConfirmItem>& items)
    : CappedDialog(parent, 460) {
    setObjectName(QStringLiteral("confirmReceptionDialog"));
    const AppTheme& theme = widgetTheme(parent);
    const ColorScheme& s = theme.scheme;
    auto* heading = new QLabel(QStringLiteral("Confirmar recepción"), panel());
    heading->setProperty("pvRole", QStringLiteral("pageTitle"));
    content()->addWidget(heading);
    for (const ReceptionConfirmItem& item : items) {
        m_texts << item.text;
        if (item.kind == ReceptionConfirmItem::Kind::closing) {
            auto* l = new QLabel(item.text, panel());
            l->setObjectName(QStringLiteral("confirmClosing"));
            l->setWordWrap(true);
            l->setFont(appFont(12, 600));
            l->setProperty("pvRole", QStringLiteral("muted"));
            content()->addWidget(l);
            continue;
        }
        auto* box = new QFrame(panel());
        auto* row = new QHBoxLayout(box);
        row->setSpacing(10);
        QColor fg = s.onSurfaceVariant;
        if (item.kind == ReceptionConfirmItem::Kind::line) {
            row->setContentsMargins(0, 2, 0, 2);
        } else {
            // Warnings take the error colours, and any other notice takes the secondary ones. The
            // foreground is picked together with the background because the icon and the text
            // below both use it.
            const bool warning = item.kind == ReceptionConfirmItem::Kind::warning;
            const QColor bg = warning ? s.errorContainer : s.secondaryContainer;
            fg = warning ? s.onErrorContainer : s.onSecondaryContainer;
            box->setObjectName(QStringLiteral("confirmNotice"));
            box->setStyleSheet(QStringLiteral("#confirmNotice { background: %1; border-radius: 10px; }").arg(cssColor(bg)));
            row->setContentsMargins(12, 10, 12, 10);
        }
        auto* ic = new QLabel(box);
        ic->setPixmap(materialIconPixmap(item.icon, fg, 18, devicePixelRatioF()));
        row->addWidget(ic, 0, Qt::AlignTop);
        auto* t = new QLabel(item.text, box);
        t->setWordWrap(true);
        // Line items have no coloured background, so their text keeps the theme's own colour.
        if (item.kind != ReceptionConfirmItem::Kind::line) t->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(fg)));
        row->addWidget(t, 1);
        content()->addWidget(box);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_back = new QPushButton(QStringLiteral("Volver"), panel());
    m_back->setProperty("variant", QStringLiteral("text"));
    // Without this, Qt would make "Volver" the default button when it gets the focus, and Enter
    // would go back. Enter stays with m_confirm, which is set as the default below.
    m_back->setAutoDefault(false);
    m_confirm = new QPushButton(QStringLiteral("Confirmar"), panel());
    m_confirm->setObjectName(QStringLiteral("confirmReceptionYes"));
    m_confirm->setDefault(true);
    buttons->addWidget(m_back);
    buttons->addWidget(m_confirm);
    content()->addSpacing(8);
    content()->addLayout(buttons);
    connect(m_back, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
}

// Shows the dialog and resumes when it has closed, returning true only for an accepted result. The
// parent can be destroyed during the wait and take the dialog with it; the QPointer is then null
// and the answer is false, so a vanished dialog never counts as a confirmation.
QCoro::Task<bool> ConfirmReceptionDialog::ask(QWidget* parent, QList<ReceptionConfirmItem> items) {
    QPointer<QDialog> dialog = new ConfirmReceptionDialog(parent, items);
    co_await showUntilClosed(dialog);
    const bool yes = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    co_return yes;
}

// Edits one order line. The row does not own the entry: it keeps the pointer and writes each
// change of text straight into it, so the page can read m_entries at any moment without asking the
// rows. The entry must therefore stay at the same address for as long as the row exists.
ReceptionItemRow::ReceptionItemRow(ReceptionEntry* entry, QWidget* parent) : QWidget(parent), m_entry(entry) {
    setObjectName(QStringLiteral("receptionItemRow"));
    const AppTheme& theme = widgetTheme(this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 10, 0, 10);
    col->setSpacing(8);
    auto* head = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    auto* name = new ElidedLabel(entry->productName, 1, this);
    name->setFont(appFont(14, 600));
    names->addWidget(name);
    auto* sku = new QLabel(entry->productSku, this);
    sku->setProperty("pvRole", QStringLiteral("muted"));
    sku->setFont(appFont(12));
    names->addWidget(sku);
    head->addLayout(names, 1);
    m_chips = new QWidget(this);
    auto* chipRow = new QHBoxLayout(m_chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(4);
    head->addWidget(m_chips, 0, Qt::AlignTop);
    col->addLayout(head);

    // The choice between list price and general price exists only for products with a list price.
    // For the others m_toList, m_toGeneral and m_list are not created here, which is why
    // refreshPriceField() and placeFields() test for them.
    if (entry->listPrice) {
        auto* choice = new QHBoxLayout;
        choice->setSpacing(0);
        // "Lista general" stays as it is, not "Lista Lista general".
        const QString listName = entry->listPrice->listName.trimmed();
        // The test ignores case: "LISTA VIP" is shown unchanged, while "Mayorista" becomes "Lista
        // Mayorista".
        m_toList = new QPushButton(listName.startsWith(QStringLiteral("lista"), Qt::CaseInsensitive)
                                       ? listName
                                       : QStringLiteral("Lista ") + listName,
                                   this);
        m_toList->setObjectName(QStringLiteral("receptionToList"));
        m_toGeneral = new QPushButton(QStringLiteral("General"), this);
        m_toGeneral->setObjectName(QStringLiteral("receptionToGeneral"));
        for (QPushButton* b : {m_toList, m_toGeneral}) {
            b->setCheckable(true);
            b->setProperty("variant", QStringLiteral("segment"));
            b->setCursor(Qt::PointingHandCursor);
            choice->addWidget(b);
        }
        choice->addStretch(1);
        col->addLayout(choice);
        m_listLine = new QLabel(QStringLiteral("Esta sucursal cobra ") + formatCLP(entry->listPrice->unitPriceCents) +
                                    QStringLiteral(" (lista) · general ") + formatCLP(entry->currentSalePriceCents),
                                this);
        m_listLine->setProperty("pvRole", QStringLiteral("muted"));
        m_listLine->setFont(appFont(12));
        col->addWidget(m_listLine);
        // A click on a checkable button flips its own checked state first, so clicking the option
        // already chosen would leave both unchecked. refreshPriceField() sets both buttons again
        // from listTarget, which holds the real choice. The notes follow because they are computed
        // from the entry, whose target has just changed.
        connect(m_toList, &QPushButton::clicked, this, [this] {
            m_entry->listTarget = true;
            refreshPriceField();
            refreshNotes();
        });
        connect(m_toGeneral, &QPushButton::clicked, this, [this] {
            m_entry->listTarget = false;
            refreshPriceField();
            refreshNotes();
        });
    }

    m_fields = new QWidget(this);
    new QGridLayout(m_fields);
    m_fields->layout()->setContentsMargins(0, 0, 0, 0);
    m_qtyBox = new QWidget(m_fields);
    auto* qtyCol = new QVBoxLayout(m_qtyBox);
    qtyCol->setContentsMargins(0, 0, 0, 0);
    qtyCol->setSpacing(4);
    auto* qtyLabel = new QLabel(QStringLiteral("Recibido"), m_qtyBox);
    qtyLabel->setFont(appFont(12, 600));
    qtyCol->addWidget(qtyLabel);
    auto* qtyRow = new QHBoxLayout;
    qtyRow->setSpacing(4);
    m_qty = new QLineEdit(entry->qtyText, m_qtyBox);
    m_qty->setObjectName(QStringLiteral("receptionQty"));
    m_qty->setFixedWidth(90);
    m_qty->setMinimumHeight(36);
    m_qty->setAlignment(Qt::AlignCenter);
    // Weighed products accept digits, dots and commas; the others accept digits alone, so "1,5"
    // can be typed only for a weighed product. The validator filters characters and not number
    // format, and the star lets the field be emptied. Turning the text into a quantity is left to
    // the entry.
    m_qty->setValidator(new QRegularExpressionValidator(
        QRegularExpression(entry->isWeighed() ? QStringLiteral("[0-9.,]*") : QStringLiteral("[0-9]*")), m_qty));
    qtyRow->addWidget(m_qty);
    if (entry->weightUnit) {
        auto* unit = new QLabel(*entry->weightUnit, m_qtyBox);
        unit->setProperty("pvRole", QStringLiteral("muted"));
        qtyRow->addWidget(unit);
    }
    qtyCol->addLayout(qtyRow);
    ClpPriceFieldOptions costOptions;
    costOptions.label = QStringLiteral("Costo");
    costOptions.dense = true;
    costOptions.textAlign = Qt::AlignCenter;
    m_cost = new ClpPriceField(costOptions, m_fields);
    m_cost->setObjectName(QStringLiteral("receptionCost"));
    m_cost->setText(entry->costText);
    ClpPriceFieldOptions saleOptions = costOptions;
    saleOptions.label = entry->listPrice ? QStringLiteral("P. venta general") : QStringLiteral("P. venta");
    // The entry holds cents and the field shows whole pesos, so 199000 gives the placeholder 1990.
    // Below 100 cents the division would give 0, and a placeholder of zero pesos would look like a
    // real price, so none is set.
    if (entry->currentSalePriceCents >= 100) saleOptions.placeholderPesos = entry->currentSalePriceCents / 100;
    m_sale = new ClpPriceField(saleOptions, m_fields);
    m_sale->setObjectName(QStringLiteral("receptionSalePrice"));
    m_sale->setText(entry->salePriceText);
    if (entry->listPrice) {
        ClpPriceFieldOptions listOptions = costOptions;
        // A list can hold prices with tax or net ones. The label says which of the two has to be
        // typed, since the number goes to the entry as entered.
        listOptions.label = entry->listPrice->pricesIncludeTax ? QStringLiteral("P. venta lista") : QStringLiteral("Neto lista");
        if (entry->listPrice->currentCents() >= 100) listOptions.placeholderPesos = entry->listPrice->currentCents() / 100;
        m_list = new ClpPriceField(listOptions, m_fields);
        m_list->setObjectName(QStringLiteral("receptionListPrice"));
        m_list->setText(entry->listPriceText);
        // Connected after setText() so that filling in the initial value does not call
        // refreshNotes(), which needs m_notes, and that widget is created further down. The
        // handlers for the other fields are likewise connected once the whole row exists.
        connect(m_list->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& t) {
            m_entry->listPriceText = t;
            refreshNotes();
        });
    }
    col->addWidget(m_fields);
    m_notes = new QWidget(this);
    auto* notesCol = new QVBoxLayout(m_notes);
    notesCol->setContentsMargins(0, 0, 0, 0);
    notesCol->setSpacing(2);
    col->addWidget(m_notes);
    auto* divider = new QFrame(this);
    divider->setProperty("pvRole", QStringLiteral("divider"));
    divider->setFixedHeight(1);
    col->addWidget(divider);

    connect(m_qty, &QLineEdit::textChanged, this, [this](const QString& t) {
        m_entry->qtyText = t;
        // The quantity affects the chips, where the pending amount is shown, while cost and prices
        // affect the notes. Each handler refreshes just the part that depends on its field, and
        // neither part contains the field being typed in, so the cursor is not disturbed.
        refreshChips();
    });
    connect(m_cost->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& t) {
        m_entry->costText = t;
        refreshNotes();
    });
    connect(m_sale->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& t) {
        m_entry->salePriceText = t;
        refreshNotes();
    });
    (void)theme;
    refreshChips();
    refreshPriceField();
    refreshNotes();
}

// Rebuilds the chips from the entry. The ordered quantity is always shown; the amounts already
// received and still pending appear only above zero, so a fully received line loses its pending
// chip while the user types.
void ReceptionItemRow::refreshChips() {
    const ColorScheme& s = widgetTheme(this).scheme;
    clearReceptionLayout(m_chips->layout());
    auto* row = static_cast<QHBoxLayout*>(m_chips->layout());
    row->addWidget(receptionChip(QStringLiteral("Pedido: ") + m_entry->fmt(m_entry->qtyOrdered), s.surfaceVariant,
                                 s.onSurfaceVariant, m_chips));
    if (m_entry->previouslyReceived > 0) {
        row->addWidget(receptionChip(QStringLiteral("Ya recibido: ") + m_entry->fmt(m_entry->previouslyReceived),
                                     s.secondaryContainer, s.onSecondaryContainer, m_chips));
    }
    if (m_entry->pending() > 0) {
        row->addWidget(receptionChip(QStringLiteral("Pendiente: ") + m_entry->fmt(m_entry->pending()), s.errorContainer,
                                     s.onErrorContainer, m_chips));
    }
}

QStringList ReceptionItemRow::chipTexts() const {
    QStringList out;
    for (QLabel* l : m_chips->findChildren<QLabel*>(QStringLiteral("receptionChip"))) out << l->text();
    return out;
}

QStringList ReceptionItemRow::noteTexts() const {
    QStringList out;
    for (QLabel* l : m_notes->findChildren<QLabel*>(QStringLiteral("receptionNote"))) out << l->text();
    return out;
}

// Brings the buttons and the visible price field in line with the entry's listTarget. It changes
// no entry data, so it can be called at any time once m_fields and the fields inside it exist.
void ReceptionItemRow::refreshPriceField() {
    if (m_toList) {
        m_toList->setChecked(m_entry->listTarget);
        m_toGeneral->setChecked(!m_entry->listTarget);
    }
    placeFields();
}

// Recomputes the notes under the fields from what is typed now: first loss or margin, then the
// change to the price list, then the changes to the catalogue. The first two exclude each other,
// and a line whose margin cannot be computed gets neither.
void ReceptionItemRow::refreshNotes() {
    const ColorScheme& s = widgetTheme(this).scheme;
    clearReceptionLayout(m_notes->layout());
    auto* col = static_cast<QVBoxLayout*>(m_notes->layout());
    const ReceptionEntry& e = *m_entry;
    if (e.sellsBelowCost()) {
        col->addWidget(receptionNote(QStringLiteral("trending_down"),
                                     QStringLiteral("Costo igual o mayor al precio de venta: se vendería a pérdida"), s.error, m_notes));
    } else if (const auto m = e.marginPct()) {
        // Both dereferences below rely on marginPct() having a value only when sale price and cost
        // are both known. With a sale price of 199000 cents and a cost of 120000, the amount per
        // unit is 79000 cents.
        col->addWidget(receptionNote(QStringLiteral("trending_up"),
                                     QStringLiteral("Margen ") + QString::number(*m, 'f', 1) + QStringLiteral("%  ·  ") +
                                         formatCLP(*e.salePriceCents() - *e.costCents()) + QStringLiteral(" por unidad"),
                                     s.primary, m_notes));
    }
    if (e.listPriceChanged()) {
        const ReceptionListPrice& lp = *e.listPrice;
        QString text = QStringLiteral("Actualiza en la lista \"") + lp.listName + QStringLiteral("\": ") +
                       (lp.pricesIncludeTax ? QStringLiteral("precio") : QStringLiteral("neto"));
        // The earlier price is mentioned only if there was one; a product whose list price is zero
        // gets the note without "antes".
        if (lp.currentCents() >= 1) text += QStringLiteral(" (antes ") + formatCLP(lp.currentCents()) + QLatin1Char(')');
        // For a net list the typed number is not what the customer pays, so the price with IVA is
        // added, taken from the entry's salePriceCents().
        if (!lp.pricesIncludeTax) text += QStringLiteral(" · con IVA ") + formatCLP(e.salePriceCents().value_or(0));
        col->addWidget(receptionNote(QStringLiteral("sell"), text, s.onSurfaceVariant, m_notes));
    }
    // Price and cost changes share one note: both changed gives "precio (antes …) · costo (antes
    // …)", and one alone gives no separator. A previous value of zero is left out, as there is
    // nothing useful to compare with.
    QStringList parts;
    if (e.salePriceChanged()) {
        parts << (e.currentSalePriceCents > 0
                      ? QStringLiteral("precio (antes ") + formatCLP(e.currentSalePriceCents) + QLatin1Char(')')
                      : QStringLiteral("precio"));
    }
    if (e.costChanged()) {
        parts << (e.currentCostCents > 0 ? QStringLiteral("costo (antes ") + formatCLP(e.currentCostCents) + QLatin1Char(')')
                                         : QStringLiteral("costo"));
    }
    if (!parts.isEmpty()) {
        col->addWidget(receptionNote(QStringLiteral("sync_alt"),
                                     QStringLiteral("Actualiza en el catálogo: ") + parts.join(QStringLiteral(" · ")),
                                     s.onSurfaceVariant, m_notes));
    }
    // Hides the container when it has no notes, so that the column does not reserve spacing for an
    // empty widget.
    m_notes->setVisible(col->count() > 0);
}

// Lays out quantity, cost and one price field again, either on one line or with the price on a
// second line. The widgets stay children of m_fields throughout, so taking them out of the grid
// loses neither their text nor their connections.
void ReceptionItemRow::placeFields() {
    auto* grid = static_cast<QGridLayout*>(m_fields->layout());
    while (grid->count() > 0) grid->takeAt(0);
    // Just one of the two price fields is shown. Both conditions are needed: the entry must target
    // the list, and the row must have been built with a list field. The hidden field keeps its
    // text, so switching back and forth does not erase a typed price.
    ClpPriceField* price = (m_entry->toList() && m_list) ? m_list : m_sale;
    if (m_list) m_list->setVisible(price == m_list);
    m_sale->setVisible(price == m_sale);
    m_twoLines = width() > 0 && width() < 420;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->addWidget(m_qtyBox, 0, 0, Qt::AlignBottom);
    grid->addWidget(m_cost, 0, 1);
    if (m_twoLines) {
        // Spans the two columns used by the first line, so the price takes the full width. Column
        // 2 is then empty, and its stretch is set to 0 below so that it takes no room from the
        // cost field.
        grid->addWidget(price, 1, 0, 1, 2);
    } else {
        grid->addWidget(price, 0, 2);
    }
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, m_twoLines ? 0 : 1);
}

// Relays the fields only when the width crosses the limit, not on each resize step: 419 pixels use
// two lines and 420 use one. The limit must match the one in placeFields(), which sets m_twoLines,
// or the comparison here would be wrong.
void ReceptionItemRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool two = event->size().width() < 420;
    if (two != m_twoLines) placeFields();
}

PurchaseReceptionPage::PurchaseReceptionPage(Container& container, PurchaseSummaryEntity purchase, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_purchase(std::move(purchase)),
      m_notifier(std::make_shared<PurchaseFormNotifier>(container, container.read(purchaseRepositoryProvider))) {
    setObjectName(QStringLiteral("purchaseReceptionPage"));
    const AppTheme& theme = widgetTheme(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* header = new QWidget(this);
    header->setProperty("pvRole", QStringLiteral("appBar"));
    auto* headRow = new QHBoxLayout(header);
    headRow->setContentsMargins(8, 8, 16, 8);
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("receptionClose"));
    close->setToolTip(QStringLiteral("Cerrar"));
    close->setIcon(materialIcon(QStringLiteral("close"), theme.scheme.onSurface, 22));
    close->setAutoRaise(true);
    // The page does not close itself. It reports through finished, with false for leaving without
    // saving, and its host decides what happens next.
    connect(close, &QToolButton::clicked, this, [this] { Q_EMIT finished(false); });
    headRow->addWidget(close);
    auto* title = new QLabel(QStringLiteral("Recibir ") + m_purchase.purchaseNumber, header);
    title->setObjectName(QStringLiteral("receptionTitle"));
    title->setProperty("pvRole", QStringLiteral("pageTitle"));
    title->setFont(appFont(18, 600));
    headRow->addWidget(title, 1);
    outer->addWidget(header);

    m_stack = new QStackedWidget(this);
    m_spinner = busyPage();
    m_failure = new ListMessageView(QStringLiteral("reception"));
    connect(m_failure, &ListMessageView::buttonClicked, this, [this] { startDetached(load()); });
    m_content = new QWidget;
    QScrollArea* scroll = centredColumnScroll(m_content, 560, QMargins(16, 16, 16, 16));
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    // The order matters: the scroll area has to be the third page, because render() selects it by
    // index 2.
    m_stack->addWidget(m_spinner);
    m_stack->addWidget(m_failure);
    m_stack->addWidget(scroll);
    outer->addWidget(m_stack, 1);

    m_bottom = new QWidget(this);
    auto* bottom = new QHBoxLayout(m_bottom);
    bottom->setContentsMargins(16, 10, 16, 14);
    bottom->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), m_bottom);
    m_cancel->setObjectName(QStringLiteral("receptionCancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_confirm = new QPushButton(QStringLiteral("Confirmar recepción"), m_bottom);
    m_confirm->setObjectName(QStringLiteral("receptionConfirm"));
    m_confirm->setIcon(materialIcon(QStringLiteral("check"), theme.filledButton.foreground, 18));
    m_confirm->setMinimumHeight(40);
    bottom->addWidget(m_cancel);
    bottom->addWidget(m_confirm);
    outer->addWidget(m_bottom);
    connect(m_cancel, &QPushButton::clicked, this, [this] { Q_EMIT finished(false); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { startDetached(submit()); });
    m_snack = new SnackBar(this);
    connect(m_notifier.get(), &StateHolderBase::changed, this, &PurchaseReceptionPage::onFormState);
    // Must come before render(): renderLocations() reads m_locationsValue without checking it for
    // null, and watchLocations() is what sets it.
    watchLocations();
    render();
    // Starts loading on the next turn of the event loop, when the constructor has returned and the
    // caller has been able to connect to finished.
    QTimer::singleShot(0, this, [this] { startDetached(load()); });
}

PurchaseReceptionPage::~PurchaseReceptionPage() = default;

QList<ReceptionItemRow*> PurchaseReceptionPage::rows() const {
    return m_content->findChildren<ReceptionItemRow*>();
}

// Loads the order and then what enriches it. Only a failure to load the order itself leads to the
// error view; missing catalogue values or price lists leave the page usable with fewer details.
// Results are collected in locals and reach the page after the last wait, so a page destroyed
// meanwhile is not touched and a half-loaded state is never shown.
QCoro::Task<void> PurchaseReceptionPage::load() {
    QPointer<PurchaseReceptionPage> self(this);
    // Taken before the first wait so that the steps after a suspension do not reach the container
    // through this, which may be gone by then. The container itself has to outlive the coroutine.
    Container* container = &m_container;
    m_loading = true;
    render();
    PurchaseDetailEntity detail;
    QHash<QString, std::tuple<qint64, qint64, double>> catalog;  // cost, price, rate
    QHash<QString, ReceptionListPrice> listPrices;
    try {
        auto call = m_notifier->loadDetail(m_purchase.id);
        detail = co_await call;
        for (const PurchaseItemEntity& line : detail.items) {
            // A product that appears on several lines is read once. One that failed or was not
            // found is not stored, so a later line with the same product tries again.
            if (catalog.contains(line.productId)) continue;
            try {
                auto entry = container->read(productByIdProvider, line.productId);
                auto task = entry->loaded();
                const std::optional<ProductEntity> product = co_await task;
                if (product) {
                    // An exempt product gets rate 0 whatever rate its record carries. The tuple
                    // order is cost, price, rate, and the std::get indexes further down depend on
                    // it.
                    catalog.insert(line.productId,
                                   {product->costCents, product->unitPriceCents, product->isTaxExempt ? 0.0 : product->taxRatePct});
                }
            } catch (...) {
                // Without catalogue values the line falls back to the order's own.
            }
            if (!self) co_return;
        }
        // Has its own try block so that a failure with the stores or the price list does not fall
        // into the outer handler, which would discard the order that was already loaded.
        try {
            const AuthSessionPtr session = container->read(sessionProvider).session();
            auto storesTask = container->read(storesForPickerProvider).forOrg(session ? session->orgId() : QString());
            const QList<StoreEntity> stores = co_await storesTask;
            QString listId;
            for (const StoreEntity& s : stores) {
                if (s.id == detail.summary.storeId) {
                    listId = s.priceListId;
                    break;
                }
            }
            // A store without a price list, or one not found among the stores, leaves listId
            // empty. No request is made then, and the lines get no list price.
            if (!listId.isEmpty()) {
                auto listTask = container->read(priceListGrpcDatasourceProvider).getPriceList(listId);
                const pricing::PriceListEntity list = co_await listTask;
                for (const auto& e : list.entries) {
                    // The map is matched against the product ids of the order lines, so service
                    // entries are left out.
                    if (e.ref.isService) continue;
                    ReceptionListPrice p;
                    p.listName = list.name;
                    p.pricesIncludeTax = list.includeTax;
                    // The rate comes from the catalogue values read above and is 0 for products
                    // that are not on the order or could not be loaded. Entries for products
                    // outside the order are stored too, but no line looks them up.
                    p.taxRatePct = catalog.contains(e.ref.id) ? std::get<2>(catalog.value(e.ref.id)) : 0.0;
                    p.unitPriceCents = e.unitPriceCents;
                    p.netPriceCents = e.netPriceCents;
                    listPrices.insert(e.ref.id, p);
                }
            }
        } catch (...) {
            listPrices.clear();  // every line then uses the general price
        }
    } catch (...) {
        const QString text = receptionErrorText(std::current_exception());
        if (!self) co_return;
        // The order of these steps matters. m_loading must be false before render(), which would
        // otherwise stop at the spinner, and render() ends by selecting the content page and
        // showing the bottom bar. The failure view and the hidden bar therefore have to be set
        // after it.
        self->m_failure->show(QStringLiteral("error_outline"), QStringLiteral("No se pudo cargar la orden. ") + text,
                              QStringLiteral("Reintentar"), true);
        self->m_loading = false;
        self->m_detail = {};
        self->render();
        self->m_stack->setCurrentWidget(self->m_failure);
        self->m_bottom->hide();
        co_return;
    }
    if (!self) co_return;
    self->m_detail = detail;
    // The rows on screen still point into this list. That is harmless only because nothing here
    // returns to the event loop before render() deletes them and builds new ones.
    self->m_entries.clear();
    const bool moved = purchaseMovedStock(detail.summary.status);
    for (const PurchaseItemEntity& line : detail.items) {
        // A product missing from the catalogue map gives zeros for cost and price.
        const auto values = catalog.value(line.productId, {0, 0, 0.0});
        // The order's status decides how the entry is built: one whose stock has already moved is
        // a further reception, and any other is the first one.
        ReceptionEntry e = moved ? ReceptionEntry::fromEntity(line, std::get<0>(values), std::get<1>(values))
                                 : ReceptionEntry::forFirstReception(line, std::get<0>(values), std::get<1>(values));
        // The list price has to be attached before append(), which stores a copy; a change to e
        // afterwards would not reach the list.
        if (listPrices.contains(line.productId)) e.attachListPrice(listPrices.value(line.productId));
        self->m_entries.append(e);
    }
    // Keeps the day and drops the time. It is set before render(), which fills the new date field
    // from m_due.
    self->m_due = detail.summary.invoiceDueDate ? std::optional<QDate>(detail.summary.invoiceDueDate->date()) : std::nullopt;
    self->m_loading = false;
    self->render();
    // render() has just carried the previous text over into the new fields, so the loaded values
    // are written afterwards. The number is replaced even by an empty text, but the amount only if
    // the order has one. Amounts are stored in cents and shown in pesos: 1250000 becomes 12500.
    self->m_invoiceNumber->setText(detail.summary.reference.value_or(QString()));
    if (detail.summary.invoiceAmountCents > 0) {
        self->m_invoiceAmount->setText(ClpPriceField::display(detail.summary.invoiceAmountCents / 100));
    }
    self->setDueDate(self->m_due);
}

// Rebuilds the whole content from m_detail, m_entries and m_due. While loading it only switches to
// the spinner and leaves the old widgets in place. Text in the invoice fields is carried across by
// hand; what was typed in the rows needs no such step, as it already lives in the entries.
void PurchaseReceptionPage::render() {
    if (m_loading) {
        m_stack->setCurrentWidget(m_spinner);
        m_bottom->hide();
        return;
    }
    // What was typed in the invoice survives a rebuild.
    const QString oldNumber = m_invoiceNumber ? m_invoiceNumber->text() : QString();
    const QString oldAmount = m_invoiceAmount ? m_invoiceAmount->text() : QString();
    clearReceptionLayout(m_contentLayout);
    // These pointers refer to widgets that were just deleted. Other methods test them for null to
    // learn whether a widget exists, so a stale address would be dereferenced.
    m_invoiceNumber = nullptr;
    m_invoiceAmount = nullptr;
    m_dueDate = nullptr;
    m_useSuggested = nullptr;
    m_locationBox = nullptr;
    m_createLocation = nullptr;
    const AppTheme& theme = widgetTheme(this);
    const ColorScheme& s = theme.scheme;

    auto* banner = new QFrame(m_content);
    banner->setObjectName(QStringLiteral("receptionSupplierBanner"));
    banner->setStyleSheet(QStringLiteral("#receptionSupplierBanner { background: %1; border-radius: 12px; }")
                              .arg(cssColor(s.secondaryContainer)));
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(14, 10, 14, 10);
    auto* truck = new QLabel(banner);
    truck->setPixmap(materialIconPixmap(QStringLiteral("local_shipping"), s.onSecondaryContainer, 20, devicePixelRatioF()));
    bannerRow->addWidget(truck);
    // The detail is empty before loading and after a failure; the summary passed to the
    // constructor then supplies the name, and the status below in the same way.
    auto* supplier = new QLabel(m_detail.summary.supplierName.isEmpty() ? m_purchase.supplierName : m_detail.summary.supplierName,
                                banner);
    supplier->setFont(appFont(14, 600));
    supplier->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(s.onSecondaryContainer)));
    bannerRow->addWidget(supplier, 1);
    auto* status = new QLabel(statusLabel(m_detail.summary.status.isEmpty() ? m_purchase.status : m_detail.summary.status), banner);
    status->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(s.onSecondaryContainer)));
    bannerRow->addWidget(status);
    m_contentLayout->addWidget(banner);
    m_contentLayout->addSpacing(16);

    m_locationBlock = new QWidget(m_content);
    new QVBoxLayout(m_locationBlock);
    m_locationBlock->layout()->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->addWidget(m_locationBlock);
    renderLocations();
    m_contentLayout->addSpacing(16);

    // The supplier invoice.
    auto* invoice = new QWidget(m_content);
    invoice->setObjectName(QStringLiteral("purchaseInvoiceSection"));
    auto* inv = new QVBoxLayout(invoice);
    inv->setContentsMargins(0, 0, 0, 0);
    inv->setSpacing(4);
    auto* invTitle = new QLabel(QStringLiteral("Factura del proveedor"), invoice);
    invTitle->setFont(appFont(14, 600));
    invTitle->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(s.primary)));
    inv->addWidget(invTitle);
    auto* invHelp = new QLabel(QStringLiteral("Opcional. Si registras la fecha de pago, la factura aparece en Compromisos."), invoice);
    invHelp->setProperty("pvRole", QStringLiteral("muted"));
    invHelp->setFont(appFont(12));
    invHelp->setWordWrap(true);
    inv->addWidget(invHelp);
    inv->addSpacing(8);
    auto* numLabel = new QLabel(QStringLiteral("N° Factura proveedor"), invoice);
    numLabel->setFont(appFont(12, 600));
    inv->addWidget(numLabel);
    m_invoiceNumber = new QLineEdit(oldNumber, invoice);
    m_invoiceNumber->setObjectName(QStringLiteral("receptionInvoiceNumber"));
    m_invoiceNumber->setMaxLength(100);
    m_invoiceNumber->setMinimumHeight(40);
    m_invoiceNumber->setInputMethodHints(Qt::ImhPreferUppercase);
    m_invoiceNumber->addAction(materialIcon(QStringLiteral("receipt"), s.onSurfaceVariant, 18), QLineEdit::LeadingPosition);
    inv->addWidget(m_invoiceNumber);
    inv->addSpacing(8);
    auto* pair = new QGridLayout;
    pair->setHorizontalSpacing(12);
    pair->setVerticalSpacing(12);
    ClpPriceFieldOptions amountOptions;
    amountOptions.label = QStringLiteral("Monto factura");
    m_invoiceAmount = new ClpPriceField(amountOptions, invoice);
    m_invoiceAmount->setObjectName(QStringLiteral("receptionInvoiceAmount"));
    m_invoiceAmount->setText(oldAmount);
    auto* dueBox = new QWidget(invoice);
    auto* dueCol = new QVBoxLayout(dueBox);
    dueCol->setContentsMargins(0, 0, 0, 0);
    dueCol->setSpacing(4);
    auto* dueLabel = new QLabel(QStringLiteral("Fecha de pago"), dueBox);
    dueLabel->setFont(appFont(12, 600));
    dueCol->addWidget(dueLabel);
    m_dueDate = new QLineEdit(dueBox);
    m_dueDate->setObjectName(QStringLiteral("receptionDueDate"));
    m_dueDate->setReadOnly(true);
    m_dueDate->setMinimumHeight(40);
    m_dueDate->setPlaceholderText(QStringLiteral("Sin plazo"));
    m_dueDate->setCursor(Qt::PointingHandCursor);
    m_dueDate->addAction(materialIcon(QStringLiteral("calendar_today"), s.onSurfaceVariant, 18), QLineEdit::LeadingPosition);
    QAction* clearDue = m_dueDate->addAction(materialIcon(QStringLiteral("close"), s.onSurfaceVariant, 18),
                                             QLineEdit::TrailingPosition);
    clearDue->setToolTip(QStringLiteral("Quitar fecha"));
    clearDue->setObjectName(QStringLiteral("receptionDueClear"));
    connect(clearDue, &QAction::triggered, this, [this] { setDueDate(std::nullopt); });
    // The field is read-only, so clicks and keys are caught in eventFilter() and open the date
    // picker.
    m_dueDate->installEventFilter(this);
    dueCol->addWidget(m_dueDate);
    // A width of 0 means the content has no size yet and is treated as wide. The width is read
    // once per render, and the two fields share a row from 420 pixels up.
    const bool wide = m_content->width() >= 420 || m_content->width() == 0;
    pair->addWidget(m_invoiceAmount, 0, 0);
    if (wide) pair->addWidget(dueBox, 0, 1);
    else pair->addWidget(dueBox, 1, 0);
    inv->addLayout(pair);
    m_useSuggested = new QPushButton(invoice);
    m_useSuggested->setObjectName(QStringLiteral("receptionUseSuggested"));
    m_useSuggested->setProperty("variant", QStringLiteral("text"));
    m_useSuggested->setIcon(materialIcon(QStringLiteral("auto_awesome"), s.primary, 16));
    // Computes the sum anew at the click from the current entries, the same source
    // refreshSuggested() uses for the button text. The result is in cents and the field takes
    // pesos, hence the division by 100.
    connect(m_useSuggested, &QPushButton::clicked, this, [this] {
        m_invoiceAmount->setText(ClpPriceField::display(suggestedInvoiceCents(m_entries) / 100));
    });
    inv->addWidget(m_useSuggested, 0, Qt::AlignLeft);
    m_contentLayout->addWidget(invoice);
    m_contentLayout->addSpacing(16);
    setDueDate(m_due);

    auto* heading = new QLabel(QStringLiteral("Productos recibidos"), m_content);
    heading->setFont(appFont(14, 600));
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(s.primary)));
    m_contentLayout->addWidget(heading);
    m_contentLayout->addSpacing(8);
    // Iterates by reference because each row keeps the address of its element. While the rows
    // exist, m_entries must not be resized, reordered or replaced without another render().
    for (ReceptionEntry& e : m_entries) {
        auto* row = new ReceptionItemRow(&e, m_content);
        // Qt calls slots in the order they were connected. The row connected its own handler in
        // its constructor, so the entry already holds the new text when refreshSuggested() adds up
        // the entries. Connecting the page first would show the sum from one keystroke earlier.
        connect(row->quantityField(), &QLineEdit::textChanged, this, &PurchaseReceptionPage::refreshSuggested);
        connect(row->costField()->lineEdit(), &QLineEdit::textChanged, this, &PurchaseReceptionPage::refreshSuggested);
        m_contentLayout->addWidget(row);
    }
    m_contentLayout->addStretch(1);
    refreshSuggested();
    m_stack->setCurrentIndex(2);
    m_bottom->show();
}

// Updates the shortcut that copies the received cost into the invoice amount. It is hidden when
// the sum is zero or less. The null check covers calls made while the button does not exist.
void PurchaseReceptionPage::refreshSuggested() {
    if (!m_useSuggested) return;
    const qint64 cents = suggestedInvoiceCents(m_entries);
    m_useSuggested->setVisible(cents > 0);
    m_useSuggested->setText(QStringLiteral("Usar el costo recibido: ") + formatCLP(cents));
}

// Follows the locations of the order's store. There are two signals to watch: the value reports
// its own changes, while the cache reports that a value was dropped, after which the one held here
// is out of date and a fresh one has to be fetched and connected.
void PurchaseReceptionPage::watchLocations() {
    auto& cache = m_container.read(storeLocationsProvider);
    auto value = cache.get(m_purchase.storeId);
    m_locationsValue = value;
    connect(value.get(), &StateHolderBase::changed, this, &PurchaseReceptionPage::renderLocations, Qt::UniqueConnection);
    connect(&cache, &StoreLocationsCache::dropped, this,
            [this](const QString& storeId) {
                // The cache serves more than one store, so drops for the others are ignored.
                if (storeId != m_purchase.storeId) return;
                // Cuts every connection from the old value to this page, so that a late change in
                // it cannot cause a redraw.
                if (m_locationsValue) disconnect(m_locationsValue.get(), nullptr, this, nullptr);
                auto& c = m_container.read(storeLocationsProvider);
                auto fresh = c.get(m_purchase.storeId);
                m_locationsValue = fresh;
                connect(fresh.get(), &StateHolderBase::changed, this, &PurchaseReceptionPage::renderLocations);
                // Draws the state the fresh value has right now, without waiting for its first
                // change signal.
                renderLocations();
            });
}

// Redraws the location block alone, so a change in the locations does not rebuild the invoice
// fields or the rows. It shows one of four things: a loading bar, an error with a retry button, an
// offer to create the first location, or the selector.
void PurchaseReceptionPage::renderLocations() {
    // A change can arrive before the first full render has created the block. Nothing is lost by
    // returning, because render() calls this method when it builds the block.
    if (!m_locationBlock) return;
    auto* layout = m_locationBlock->layout();
    clearReceptionLayout(layout);
    m_locationBox = nullptr;
    m_createLocation = nullptr;
    const auto* value = static_cast<StoreLocationsValue*>(m_locationsValue.get());
    const auto& state = value->state();
    const ColorScheme& s = widgetTheme(this).scheme;
    if (state.isLoading()) {
        auto* bar = new QFrame(m_locationBlock);
        bar->setFixedHeight(3);
        bar->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(s.primary)));
        layout->addWidget(bar);
        return;
    }
    if (state.hasError()) {
        auto* box = new QFrame(m_locationBlock);
        box->setObjectName(QStringLiteral("receptionLocationsError"));
        box->setStyleSheet(QStringLiteral("#receptionLocationsError { background: %1; border-radius: 10px; }")
                               .arg(cssColor(s.errorContainer)));
        auto* row = new QHBoxLayout(box);
        auto* t = new QLabel(QStringLiteral("No se pudieron cargar las ubicaciones de la sucursal."), box);
        t->setWordWrap(true);
        t->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(s.onErrorContainer)));
        row->addWidget(t, 1);
        auto* retry = new QPushButton(QStringLiteral("Reintentar"), box);
        retry->setProperty("variant", QStringLiteral("text"));
        // On the next turn: the drop redraws this block, and with it the button being clicked.
        connect(retry, &QPushButton::clicked, this, [this] {
            QTimer::singleShot(0, this, [this] { m_container.read(storeLocationsProvider).drop(m_purchase.storeId); });
        });
        row->addWidget(retry);
        layout->addWidget(box);
        return;
    }
    // Replaced only when a value has loaded; during loading or after an error the previous list
    // stays. Inactive locations are left out, so a chosen one that is later deactivated no longer
    // has a name in selectedLocationName(), and submit() then asks for a new choice.
    m_locations.clear();
    for (const LocationEntity& l : state.value()) {
        if (l.active) m_locations << l;
    }
    if (m_locations.isEmpty()) {
        auto* box = new QFrame(m_locationBlock);
        box->setObjectName(QStringLiteral("receptionNoLocations"));
        box->setStyleSheet(QStringLiteral("#receptionNoLocations { background: %1; border-radius: 12px; }")
                               .arg(cssColor(s.surfaceVariant)));
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(14, 12, 14, 12);
        auto* title = new QLabel(QStringLiteral("Esta sucursal no tiene ubicaciones"), box);
        title->setFont(appFont(14, 600));
        col->addWidget(title);
        auto* text = new QLabel(QStringLiteral("Una ubicación es el área donde queda guardado el stock: bodega, vitrina, "
                                               "refrigerado. Hace falta al menos una para registrar lo que llegó."),
                                box);
        text->setWordWrap(true);
        col->addWidget(text);
        m_createLocation = new QPushButton(QStringLiteral("Crear \"Bodega\""), box);
        m_createLocation->setObjectName(QStringLiteral("receptionCreateLocation"));
        m_createLocation->setProperty("variant", QStringLiteral("outlined"));
        m_createLocation->setIcon(materialIcon(QStringLiteral("add"), s.primary, 18));
        // The block can be redrawn while the creation is still running. The flag keeps the new
        // button disabled too, so a second location is not requested.
        m_createLocation->setEnabled(!m_busyLocation);
        connect(m_createLocation, &QPushButton::clicked, this, [this] { startDetached(createFirstLocation()); });
        col->addWidget(m_createLocation, 0, Qt::AlignLeft);
        auto* hint = new QLabel(QStringLiteral("Después podés agregar más en Configuración → Sucursales."), box);
        hint->setProperty("pvRole", QStringLiteral("muted"));
        hint->setFont(appFont(12));
        col->addWidget(hint);
        layout->addWidget(box);
        return;
    }
    auto* label = new QLabel(QStringLiteral("Ubicación de destino *"), m_locationBlock);
    label->setFont(appFont(12, 600));
    layout->addWidget(label);
    m_locationBox = new QComboBox(m_locationBlock);
    m_locationBox->setObjectName(QStringLiteral("receptionLocation"));
    m_locationBox->setMinimumHeight(40);
    m_locationBox->setPlaceholderText(QStringLiteral("Elige una ubicación"));
    for (const LocationEntity& l : m_locations) {
        m_locationBox->addItem(materialIcon(locationIconOf(l.type), s.onSurfaceVariant, 18),
                               l.name + QStringLiteral("  ·  ") + l.code, l.id);
    }
    // Restores the earlier choice after a redraw. findData() returns -1 when the id is not in the
    // list, which clears the selection and shows the placeholder, so no location is ever chosen on
    // the user's behalf.
    m_locationBox->setCurrentIndex(m_locationBox->findData(m_locationId));
    // activated fires for choices made by the user and not for setCurrentIndex(), so the call
    // inside chooseLocation() does not lead back here.
    connect(m_locationBox, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { chooseLocation(m_locationBox->itemData(index).toString()); });
    layout->addWidget(m_locationBox);
    auto* help = new QLabel(QStringLiteral("Dónde queda guardado lo que llegó"), m_locationBlock);
    help->setProperty("pvRole", QStringLiteral("muted"));
    help->setFont(appFont(12));
    layout->addWidget(help);
}

// The id is the source of truth and the box merely shows it, so a location can be set even while
// no box exists; the next redraw selects it.
void PurchaseReceptionPage::chooseLocation(const QString& id) {
    m_locationId = id;
    if (m_locationBox) m_locationBox->setCurrentIndex(m_locationBox->findData(id));
}

// Returns no value both when nothing was chosen and when the chosen id is not among the active
// locations. submit() relies on the second case to refuse a location that has disappeared.
std::optional<QString> PurchaseReceptionPage::selectedLocationName() const {
    if (m_locationId.isEmpty()) return std::nullopt;
    for (const LocationEntity& l : m_locations) {
        if (l.id == m_locationId) return l.name;
    }
    return std::nullopt;
}

// The single place where m_due and its field change together. The value is stored even without a
// field, and render() passes it in again once a new field exists. The clear icon is visible only
// while there is a date to remove.
void PurchaseReceptionPage::setDueDate(std::optional<QDate> day) {
    m_due = day;
    if (!m_dueDate) return;
    m_dueDate->setText(day ? invoiceDueText(*day) : QString());
    for (QAction* a : m_dueDate->actions()) {
        if (a->objectName() == QLatin1String("receptionDueClear")) a->setVisible(day.has_value());
    }
}

// Opens the picker on the current date, or 30 days from today if none is set. The range runs from
// 365 days back to 1095 ahead. Cancelling gives no day and leaves the existing date alone;
// removing it is the job of the clear icon.
QCoro::Task<void> PurchaseReceptionPage::pickDueDate() {
    QPointer<PurchaseReceptionPage> self(this);
    const QDate today = QDate::currentDate();
    DatePickOptions o;
    o.initial = m_due.value_or(today.addDays(30));
    o.first = today.addDays(-365);
    o.last = today.addDays(1095);
    o.helpText = QStringLiteral("Fecha de pago de la factura");
    auto picking = pickDate(this, o);
    const auto day = co_await picking;
    if (!self || !day) co_return;
    self->setDueDate(day);
}

// Makes the read-only date field behave like a button: releasing the mouse on it, or pressing
// Enter or Space, opens the picker. Returning true keeps those events from the line edit, and the
// rest, such as Tab, go on as usual.
bool PurchaseReceptionPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_dueDate && event->type() == QEvent::MouseButtonRelease) {
        startDetached(pickDueDate());
        return true;
    }
    if (watched == m_dueDate && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            startDetached(pickDueDate());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The field holds whole pesos and the result is in cents: a raw value of 12500 gives 1250000.
// Without a field the amount is 0.
qint64 PurchaseReceptionPage::invoiceAmountCents() const {
    return m_invoiceAmount ? ClpPriceField::rawValue(m_invoiceAmount->text()) * 100 : 0;
}

QList<PurchaseItemInput> PurchaseReceptionPage::buildItems() const {
    QHash<QString, const ReceptionEntry*> byProduct;
    for (const ReceptionEntry& e : m_entries) byProduct.insert(e.productId, &e);
    QList<PurchaseItemInput> out;
    for (const PurchaseItemEntity& line : m_detail.items) {
        const ReceptionEntry* e = byProduct.value(line.productId);
        PurchaseItemInput i;
        i.productId = line.productId;
        i.productName = line.productName;
        i.productSku = line.productSku;
        i.qtyOrdered = line.qtyOrdered;
        i.weightUnit = line.weightUnit;
        i.qtyReceived = e->qtyReceived();
        const auto cost = e->costCents();
        // A cost field without a usable value falls back to the cost on the order line, so
        // clearing it does not erase the cost. The suggested price works the same way, while the
        // list price has no fallback and is passed on as the entry gives it.
        i.costCents = cost ? cost : line.costCents;
        const auto suggested = e->wireSuggestedPriceCents();
        i.suggestedPriceCents = suggested ? suggested : line.suggestedPriceCents;
        i.listPriceCents = e->wireListPriceCents();
        // The page has one destination, so every line goes to the same location.
        i.locationId = m_locationId;
        out.append(i);
    }
    return out;
}

// Validates, asks for confirmation and starts the save. Each check that fails shows its own
// message and ends the attempt with the form as it was. While a load or a save is running the call
// does nothing, which keeps a second click from sending the reception twice.
QCoro::Task<void> PurchaseReceptionPage::submit() {
    if (m_loading || m_notifier->isLoading()) co_return;
    QPointer<PurchaseReceptionPage> self(this);
    // An id alone is not enough, since the location may have been deactivated or removed after it
    // was chosen; a name is found only for locations in the active list.
    if (m_locationId.isEmpty() || !selectedLocationName()) {
        m_snack->showError(QStringLiteral("Selecciona la ubicación de destino."));
        co_return;
    }
    bool changed = false;
    // qtyReceived() is compared with the amount received earlier, so it stands for the total and
    // not for an increase. A line with 4 received before and 4 in the field counts as unchanged,
    // and one line that differs is enough to go on.
    for (const ReceptionEntry& e : m_entries) changed = changed || e.qtyReceived() != e.previouslyReceived;
    if (!changed) {
        m_snack->showError(QStringLiteral("No hay cambios que registrar."));
        co_return;
    }
    const auto items = receptionConfirmItems(
        receptionConfirmInputs(m_entries, selectedLocationName(), m_due, invoiceAmountCents()));
    auto asking = ConfirmReceptionDialog::ask(this, items);
    const bool yes = co_await asking;
    // The page can be destroyed while the dialog is open. From here on, members are reached
    // through self.
    if (!yes || !self) co_return;
    const PurchaseSummaryEntity& head = self->m_detail.summary;
    PurchaseSaveRequest r;
    // The request carries the whole order, so the fields this page does not edit are copied from
    // the loaded summary.
    r.id = head.id;
    r.status = purchase_status::kReceived;
    r.storeId = head.storeId;
    r.supplierId = head.supplierId;
    r.orderedAt = head.orderedAt;
    r.expectedAt = head.expectedAt;
    r.notes = head.notes;
    // A number made only of spaces counts as blank, and r.reference is then left unset instead of
    // being given an empty text.
    const QString reference = self->m_invoiceNumber->text().trimmed();
    if (!reference.isEmpty()) r.reference = reference;
    r.invoiceDueDate = self->m_due;
    r.invoiceAmountCents = self->invoiceAmountCents();
    r.invoicePaidAt = head.invoicePaidAt;  // as read: a second reception never unpays
    r.items = self->buildItems();
    // The result is not awaited here. The notifier publishes its states, and onFormState() enables
    // the buttons, shows the error or reports success.
    startDetached(self->m_notifier->save(std::move(r)));
}

// Reacts to the progress of a save. Both buttons are disabled while it runs, so the page can be
// neither confirmed again nor cancelled with them halfway. After a success or a failure the
// notifier is reset, so the same outcome is not handled a second time.
void PurchaseReceptionPage::onFormState() {
    const PurchaseFormState& state = m_notifier->state();
    const bool busy = std::holds_alternative<PurchaseFormLoading>(state);
    m_confirm->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    m_confirm->setText(busy ? QStringLiteral("Confirmar recepción …") : QStringLiteral("Confirmar recepción"));
    if (std::holds_alternative<PurchaseFormSuccess>(state)) {
        m_notifier->reset();
        Q_EMIT finished(true);
        // Must return at once: state is a reference into the notifier, which has just been reset,
        // so testing it further would look at a different state.
        return;
    }
    if (const auto* failure = std::get_if<PurchaseFormFailure>(&state)) {
        // Copied before reset(), because failure points into the state that the reset replaces.
        const QString message = failure->message;
        m_notifier->reset();
        m_snack->showError(message);
    }
}

// Creates the store's default location from the empty-state button. m_busyLocation blocks a second
// run and, unlike the button's own state, survives a redraw of the block. Nothing is redrawn here:
// the new location appears through the signals connected in watchLocations().
QCoro::Task<void> PurchaseReceptionPage::createFirstLocation() {
    if (m_busyLocation) co_return;
    QPointer<PurchaseReceptionPage> self(this);
    m_busyLocation = true;
    if (m_createLocation) m_createLocation->setEnabled(false);
    try {
        auto task = createDefaultLocation(&m_container, m_purchase.storeId);
        co_await task;
    } catch (...) {
        const QString text = receptionErrorText(std::current_exception());
        if (self) self->m_snack->showError(QStringLiteral("No se pudo crear la ubicación: ") + text);
    }
    if (!self) co_return;
    self->m_busyLocation = false;
    // Reads the member again, since a redraw during the wait may have replaced the button or, once
    // a location exists, removed it.
    if (self->m_createLocation) self->m_createLocation->setEnabled(true);
}

QCoro::Task<bool> openPurchaseReception(QWidget* context, Container& container, PurchaseSummaryEntity purchase) {
    // Escape, a click outside, the close button and "Cancelar" close it at once while nothing was
    // typed, and ask first otherwise.
    QPointer<CatalogDialog> dialog = new CatalogDialog(context, QSize(640, 820));
    dialog->setObjectName(QStringLiteral("purchaseReceptionDialog"));
    auto* page = new PurchaseReceptionPage(container, std::move(purchase));
    dialog->setPage(page);
    // Translates the page's result into the dialog's: saved means accepted, and leaving means
    // rejected. The dialog is also the context object, so Qt drops the connection when it is
    // destroyed and the raw pointer captured here is not used afterwards.
    QObject::connect(page, &PurchaseReceptionPage::finished, dialog.data(), [d = dialog.data()](bool saved) {
        if (saved) {
            d->accept();
        } else {
            d->reject();
        }
    });
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    // True only after a completed save. If the dialog was destroyed along with its parent during
    // the wait, the QPointer is null and the caller gets false.
    const bool saved = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    co_return saved;
}

}  // namespace palvenor
