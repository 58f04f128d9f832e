/*
 * Builds the price list editor screen and keeps it in step with its notifier, the shops and the
 * loaded lists. Edits go to the notifier, whose change signal brings a full render; ticks, mode
 * and query live in the page itself and redraw just the table. The table shows either the list's
 * own prices, filtered locally, or a catalogue search. Saving, deleting, picking shops and bulk
 * adjusting are static coroutines that check the page again after every wait. Leaving with unsaved
 * changes is refused until the user has answered a question, after which the page closes itself.
 */
#include "features/price_lists/presentation/price_list_editor_page.h"

#include "core/utils/count_text.h"
#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/price_lists/domain/price_list_exceptions.h"
#include "features/price_lists/presentation/price_list_dialogs.h"
#include "features/price_lists/presentation/price_list_editor_notifier.h"
#include "features/price_lists/presentation/price_list_providers.h"
#include "features/price_lists/presentation/price_list_rows.h"
#include "features/users/presentation/users_providers.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace palvenor {

using pricing::PriceItemRef;
using pricing::PriceListDraft;

namespace {

// Where closePage() goes when the router has nothing to pop back to.
const QString kPriceListsRoute = QStringLiteral("/catalog/prices");

// An empty result can mean loading or failed as well as no shops; renderHeader() keeps the add
// button disabled in all three cases.
QList<StoreEntity> editorShops(Container& c) {
    const auto& s = c.read(orgStoresProvider).state();
    return s.hasValue() ? s.value() : QList<StoreEntity>{};
}

QList<pricing::PriceListEntity> editorLists(Container& c) {
    const auto& s = c.read(priceListsProvider).state();
    return s.hasValue() ? s.value() : QList<pricing::PriceListEntity>{};
}

// The words bring their own leading space: 1 gives "1 precio propio", while 0 and 2 give "0
// precios propios" and "2 precios propios".
QString editorCountWord(qsizetype n, const QString& one, const QString& many) {
    return QString::number(n) + (n == 1 ? one : many);
}

// Both widgets start without a parent: the layout takes over the one passed in, and the stack the
// caller adds the host to takes over the host.
QWidget* editorCentred(QWidget* spinnerOrLabel) {
    auto* host = new QWidget;
    auto* col = new QVBoxLayout(host);
    col->addStretch(1);
    col->addWidget(spinnerOrLabel, 0, Qt::AlignCenter);
    col->addStretch(1);
    return host;
}

// Each word has to appear in the name or the subtitle, in any order, and must already be lower
// case. The words "agua" and "500" match a row named "Agua" with the subtitle "500 ml".
bool editorOwnRowMatches(const PriceRowItem& row, const QStringList& words) {
    const QString name = row.name.toLower();
    const QString sub = row.subtitle.toLower();
    return std::all_of(words.cbegin(), words.cend(),
                       [&](const QString& w) { return name.contains(w) || sub.contains(w); });
}

}  // namespace

void PriceListEditorPage::followRowsScroll(int value) {
    if (!m_headerCard) return;
    QScrollBar* bar = m_rows->verticalScrollBar();
    // Only the very top brings the card back; scrolling up part of the way leaves it hidden.
    if (value == 0) {
        m_headerCard->show();
        return;
    }
    // Only when the rows still scroll without it: the card never comes and goes at one place.
    const int room = m_headerCard->height() + 12;
    if (m_headerCard->isVisible() && bar->maximum() > room) m_headerCard->hide();
}

// Builds every widget once; the render methods later change texts, visibility and order, and
// recreate just the shop chips and the mode pills. The page keeps the handle from the provider in
// m_notifier, because an editor is dropped when no page holds it.
PriceListEditorPage::PriceListEditorPage(Container& container, QString listId, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_listId(std::move(listId)),
      m_notifier(container.read(priceListEditorProvider, m_listId)) {
    setObjectName(QStringLiteral("priceListEditorPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // App bar: back, the two title lines, "Eliminar lista" and "Guardar".
    auto* bar = new QWidget(this);
    bar->setProperty("pvRole", QStringLiteral("appBar"));
    bar->setAttribute(Qt::WA_StyledBackground, true);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 16, 8);
    barRow->setSpacing(8);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("priceEditorBack"));
    m_back->setToolTip(QStringLiteral("Volver"));
    m_back->setAutoRaise(true);
    // Goes through goBack() and not closePage(), so that unsaved changes are asked about.
    connect(m_back, &QToolButton::clicked, this, &PriceListEditorPage::goBack);
    barRow->addWidget(m_back);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    m_title = new QLabel(bar);
    m_title->setObjectName(QStringLiteral("priceEditorTitle"));
    m_title->setProperty("pvRole", QStringLiteral("pageTitle"));
    // The name is typed by the user, so markup in it must appear as plain characters.
    m_title->setTextFormat(Qt::PlainText);
    // An ignored width hint keeps a long list name from forcing the window wider; the label takes
    // what the stretch leaves it.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_summary = new QLabel(bar);
    m_summary->setObjectName(QStringLiteral("priceEditorSummary"));
    m_summary->setProperty("pvRole", QStringLiteral("muted"));
    // Rich text for the coloured "sin guardar" part. renderHeader() therefore escapes the text it
    // puts in.
    m_summary->setTextFormat(Qt::RichText);
    m_summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(m_title);
    titles->addWidget(m_summary);
    barRow->addLayout(titles, 1);
    m_delete = new QToolButton(bar);
    m_delete->setObjectName(QStringLiteral("priceEditorDelete"));
    m_delete->setToolTip(QStringLiteral("Eliminar lista"));
    m_delete->setAccessibleName(QStringLiteral("Eliminar lista"));
    m_delete->setAutoRaise(true);
    connect(m_delete, &QToolButton::clicked, this, [this] { startDetached(deleteList()); });
    barRow->addWidget(m_delete);
    m_save = new QPushButton(QStringLiteral("Guardar"), bar);
    m_save->setObjectName(QStringLiteral("priceEditorSave"));
    m_save->setMinimumWidth(120);
    // A layout inside the button centres the spinner over it; renderHeader() empties the button's
    // text while the spinner shows.
    auto* saveLayout = new QHBoxLayout(m_save);
    saveLayout->setContentsMargins(0, 0, 0, 0);
    m_saveSpinner = new BusySpinner(18, 2, m_save);
    saveLayout->addWidget(m_saveSpinner, 0, Qt::AlignCenter);
    m_saveSpinner->hide();
    connect(m_save, &QPushButton::clicked, this, [this] { startDetached(save()); });
    barRow->addWidget(m_save);
    outer->addWidget(bar);

    m_body = new QStackedWidget(this);
    m_bodyMessage = new QLabel;
    m_bodyMessage->setObjectName(QStringLiteral("priceEditorFailure"));
    m_bodyMessage->setWordWrap(true);
    m_bodyMessage->setAlignment(Qt::AlignCenter);
    // Must stay the first page of the stack: renderHeader() selects the failure message by index
    // 0, as its host widget is not kept in a member.
    m_body->addWidget(editorCentred(m_bodyMessage));
    m_loading = editorCentred(new BusySpinner(32, 3));
    m_body->addWidget(m_loading);

    // The editor: header card, then the panel with toolbar, table header and rows.
    m_editor = new QWidget;
    auto* centreRow = new QHBoxLayout(m_editor);
    centreRow->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(m_editor);
    column->setMaximumWidth(1100);
    centreRow->addWidget(column, 1);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(12);

    auto* card = new QWidget(column);
    card->setObjectName(QStringLiteral("priceEditorHeader"));
    card->setProperty("pvRole", QStringLiteral("panel"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto* cardCol = new QVBoxLayout(card);
    cardCol->setContentsMargins(16, 12, 16, 12);
    cardCol->setSpacing(6);
    // Wide, the name and the shops stand side by side and the tax note beside its box: the card
    // takes half the height it did, and the rows get it (three showed at 1366x768).
    m_headerRow = new QBoxLayout(QBoxLayout::TopToBottom);
    m_headerRow->setSpacing(6);
    auto* nameCol = new QVBoxLayout;
    nameCol->setSpacing(6);
    auto* nameLabel = new QLabel(QStringLiteral("Nombre"), card);
    nameLabel->setProperty("pvRole", QStringLiteral("muted"));
    nameCol->addWidget(nameLabel);
    m_name = new QLineEdit(card);
    m_name->setObjectName(QStringLiteral("priceEditorName"));
    m_name->setAccessibleName(QStringLiteral("Nombre"));
    m_name->setPlaceholderText(QStringLiteral("Ej.: Aeropuerto, Mayorista"));
    // textEdited fires for typing but not for setText(), so filling the field in renderHeader()
    // does not come back as an edit.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) { m_notifier->setName(text); });
    nameCol->addWidget(m_name);
    nameCol->addStretch(1);
    m_headerRow->addLayout(nameCol, 1);
    auto* storesCol = new QVBoxLayout;
    storesCol->setSpacing(6);
    storesCol->addWidget(new SectionLabel(QStringLiteral("SE APLICA EN"), false, card));
    m_chipsHost = new QWidget(card);
    m_chips = new QHBoxLayout(m_chipsHost);
    m_chips->setContentsMargins(0, 0, 0, 0);
    m_chips->setSpacing(8);
    m_addStore = new QPushButton(QStringLiteral("Sucursal"), m_chipsHost);
    m_addStore->setObjectName(QStringLiteral("priceEditorAddStore"));
    m_addStore->setProperty("variant", QStringLiteral("chip"));
    connect(m_addStore, &QPushButton::clicked, this, [this] { startDetached(pickStores()); });
    // The button and the stretch after it stay the last two items of this layout. renderHeader()
    // relies on that when it clears the chips down to two items and inserts the new ones in front.
    m_chips->addWidget(m_addStore);
    m_chips->addStretch(1);
    storesCol->addWidget(m_chipsHost);
    m_noStores = new QLabel(QStringLiteral("Sin sucursales la lista no se aplica en ninguna caja."), card);
    m_noStores->setProperty("pvRole", QStringLiteral("error"));
    m_noStores->setWordWrap(true);
    storesCol->addWidget(m_noStores);
    storesCol->addStretch(1);
    m_headerRow->addLayout(storesCol, 1);
    cardCol->addLayout(m_headerRow);
    m_taxRow = new QBoxLayout(QBoxLayout::TopToBottom);
    m_taxRow->setSpacing(6);
    m_includeTax = new QCheckBox(QStringLiteral("Los precios incluyen impuestos"), card);
    m_includeTax->setObjectName(QStringLiteral("priceEditorIncludeTax"));
    // clicked, unlike toggled, is not emitted by setChecked(), so a render that sets the box does
    // not write to the draft again.
    connect(m_includeTax, &QCheckBox::clicked, this, [this](bool on) { m_notifier->setIncludeTax(on); });
    m_taxRow->addWidget(m_includeTax);
    m_includeTaxNote = new QLabel(card);
    m_includeTaxNote->setProperty("pvRole", QStringLiteral("muted"));
    m_includeTaxNote->setWordWrap(true);
    m_includeTaxNote->setContentsMargins(28, 0, 0, 0);
    m_taxRow->addWidget(m_includeTaxNote, 1);
    cardCol->addLayout(m_taxRow);
    layOutHeaderCard();
    col->addWidget(card);
    m_headerCard = card;

    auto* panel = new QWidget(column);
    panel->setObjectName(QStringLiteral("priceEditorPanel"));
    panel->setProperty("pvRole", QStringLiteral("panel"));
    panel->setAttribute(Qt::WA_StyledBackground, true);
    auto* panelCol = new QVBoxLayout(panel);
    panelCol->setContentsMargins(0, 12, 0, 0);
    panelCol->setSpacing(8);
    m_toolbar = new QVBoxLayout();
    m_toolbar->setContentsMargins(16, 0, 16, 0);
    m_toolbar->setSpacing(8);
    m_toolbarLine = new QHBoxLayout();
    m_toolbarLine->setSpacing(12);
    m_pillsHost = new QWidget(panel);
    auto* pillsRow = new QHBoxLayout(m_pillsHost);
    pillsRow->setContentsMargins(0, 0, 0, 0);
    m_toolbarLine->addWidget(m_pillsHost);
    m_search = new SearchTextField(QStringLiteral("Filtrar los precios de la lista…"), false, panel);
    m_search->setObjectName(QStringLiteral("priceEditorSearch"));
    connect(m_search, &SearchTextField::changed, this, &PriceListEditorPage::onSearch);
    m_toolbarLine->addWidget(m_search, 1);
    m_toolbar->addLayout(m_toolbarLine);
    m_narrowSelectRow = new QWidget(panel);
    auto* narrowRow = new QHBoxLayout(m_narrowSelectRow);
    narrowRow->setContentsMargins(0, 0, 0, 0);
    m_narrowSelectAll = new QCheckBox(QStringLiteral("Seleccionar todo"), m_narrowSelectRow);
    m_narrowSelectAll->setObjectName(QStringLiteral("priceNarrowSelectAll"));
    connect(m_narrowSelectAll, &QCheckBox::clicked, this, &PriceListEditorPage::selectAll);
    narrowRow->addWidget(m_narrowSelectAll);
    narrowRow->addStretch(1);
    m_toolbar->addWidget(m_narrowSelectRow);
    // The selection's bar floats over the foot of the rows while rows are ticked: kept in the column
    // (hidden, for the rows not to move at the first tick) it took a line of rows from the page.
    m_selectionBar = new QWidget(panel);
    m_selectionBar->setObjectName(QStringLiteral("priceSelectionBar"));
    m_selectionBar->setProperty("pvRole", QStringLiteral("panel"));
    m_selectionBar->setAttribute(Qt::WA_StyledBackground, true);
    m_selectionBar->hide();
    auto* selRow = new QHBoxLayout(m_selectionBar);
    selRow->setContentsMargins(16, 4, 8, 4);
    m_selectionCount = new QLabel(m_selectionBar);
    m_selectionCount->setObjectName(QStringLiteral("priceSelectionCount"));
    selRow->addWidget(m_selectionCount);
    selRow->addStretch(1);
    m_adjust = new QPushButton(QStringLiteral("Ajustar %"), m_selectionBar);
    m_adjust->setObjectName(QStringLiteral("priceAdjust"));
    m_adjust->setProperty("variant", QStringLiteral("text"));
    connect(m_adjust, &QPushButton::clicked, this, [this] { startDetached(bulkAdjust()); });
    selRow->addWidget(m_adjust);
    m_backToGeneral = new QPushButton(QStringLiteral("Volver al general"), m_selectionBar);
    m_backToGeneral->setObjectName(QStringLiteral("priceBackToGeneral"));
    m_backToGeneral->setProperty("variant", QStringLiteral("text"));
    connect(m_backToGeneral, &QPushButton::clicked, this, &PriceListEditorPage::removeSelected);
    selRow->addWidget(m_backToGeneral);
    panelCol->addLayout(m_toolbar);

    m_tableHeader = new PriceListTableHeader(panel);
    panelCol->addWidget(m_tableHeader);
    m_table = new QStackedWidget(panel);
    // The selection bar floats outside any layout, so the page has to watch the table's moves and
    // resizes to keep the bar at its foot.
    m_table->installEventFilter(this);
    m_rows = new PriceListRowsView(m_table);
    m_model = new PriceListRowModel(m_rows);
    m_rows->setModel(m_model);
    // The price goes to the draft first; the row shows its new state when the notifier's change
    // signal renders the table.
    connect(m_model, &PriceListRowModel::priceCommitted, this,
            [this](const PriceRowItem& item, qint64 pesos) { m_notifier->setPrice(item, pesos); });
    connect(m_model, &PriceListRowModel::selectionToggled, this, [this](const PriceItemRef& ref, bool on) {
        // Ticks belong to the page and not to the draft, so no change signal follows and the table
        // has to be redrawn here.
        if (on) m_selection.insert(ref);
        else m_selection.remove(ref);
        renderTable();
    });
    m_table->addWidget(m_rows);
    connect(m_rows->verticalScrollBar(), &QScrollBar::valueChanged, this, &PriceListEditorPage::followRowsScroll);
    m_tableMessageHost = new QWidget(m_table);
    auto* msgCol = new QVBoxLayout(m_tableMessageHost);
    msgCol->addStretch(1);
    m_tableMessage = new QLabel(m_tableMessageHost);
    m_tableMessage->setObjectName(QStringLiteral("priceTableMessage"));
    m_tableMessage->setWordWrap(true);
    m_tableMessage->setAlignment(Qt::AlignCenter);
    m_tableMessage->setProperty("pvRole", QStringLiteral("muted"));
    msgCol->addWidget(m_tableMessage);
    m_tableMessageButton = new QPushButton(QStringLiteral("Agregar desde el catálogo"), m_tableMessageHost);
    m_tableMessageButton->setObjectName(QStringLiteral("priceAddFromCatalog"));
    m_tableMessageButton->setProperty("variant", QStringLiteral("outlined"));
    // Offered on an empty list: it switches to the catalogue, where a price can be given to an
    // item that has none yet.
    connect(m_tableMessageButton, &QPushButton::clicked, this, [this] { setMode(Mode::all); });
    msgCol->addWidget(m_tableMessageButton, 0, Qt::AlignCenter);
    msgCol->addStretch(1);
    m_table->addWidget(m_tableMessageHost);
    m_tableLoading = editorCentred(new BusySpinner(28, 3));
    m_table->addWidget(m_tableLoading);
    panelCol->addWidget(m_table, 1);
    col->addWidget(panel, 1);
    m_body->addWidget(m_editor);
    outer->addWidget(m_body, 1);
    m_snack = new SnackBar(this);

    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kSearchDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &PriceListEditorPage::applyQuery);

    connect(m_notifier.get(), &StateHolderBase::changed, this, &PriceListEditorPage::render);
    // The chips take their names and order from the shops, and those may arrive after the draft
    // does.
    connect(&container.read(orgStoresProvider), &StateHolderBase::changed, this, &PriceListEditorPage::render);
    connect(&container.read(priceListsProvider), &StateHolderBase::changed, this, &PriceListEditorPage::render);

    // Every pop of this page's location asks it first.
    QPointer<PriceListEditorPage> self(this);
    // The guard holds a QPointer, so if it is called once the page is gone it lets the pop
    // through.
    container.read(routerProvider).setLeaveGuard(this, [self] { return !self || self->mayLeave(); });
    restyleIcons();
    // A new list is loaded before these connections exist and may send no further signal, so the
    // first drawing cannot wait for one.
    render();
}

PriceListEditorPage::~PriceListEditorPage() = default;

void PriceListEditorPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool wide = event->size().width() >= kWideWidth;
    // Acts only when the width crosses kWideWidth, not at every step of a resize. renderTable() is
    // included because it swaps the table header for the narrow select box and moves the search
    // field.
    if (wide != m_wide) {
        m_wide = wide;
        m_rows->setWide(wide);
        layOutHeaderCard();
        renderTable();
    }
}

// Has to run after the bar's visibility is set, because a hidden bar counts as height 0 and gives
// its room back to the rows.
void PriceListEditorPage::placeSelectionBar() {
    const int height = m_selectionBar->isVisible() ? m_selectionBar->sizeHint().height() : 0;
    // The last rows can still be scrolled above it.
    m_rows->setBottomRoom(height > 0 ? height + 16 : 0);
    if (height == 0) return;
    const QRect table = m_table->geometry();
    // Both widgets are children of the panel, so the table's geometry can be used as it is.
    // QRect::bottom() is the last pixel inside, hence the 1: for a table at y 100 and 400 high, a
    // bar of 40 starts at 499 + 1 - 40 - 8 = 452 and ends 8 pixels above the table's edge at 500.
    m_selectionBar->setGeometry(table.left() + 12, table.bottom() + 1 - height - 8, table.width() - 24, height);
    m_selectionBar->raise();
}

bool PriceListEditorPage::eventFilter(QObject* watched, QEvent* event) {
    // Qt has already stored the new geometry when these events arrive. The event is watched and
    // not consumed, so the table still handles it.
    if (watched == m_table && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) placeSelectionBar();
    return QWidget::eventFilter(watched, event);
}

// Run once while building and again whenever m_wide changes. Stacked, the tax note is indented by
// 28 under its box; side by side, it needs just a gap of 8.
void PriceListEditorPage::layOutHeaderCard() {
    m_headerRow->setDirection(m_wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_headerRow->setSpacing(m_wide ? 24 : 6);
    m_taxRow->setDirection(m_wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_includeTaxNote->setContentsMargins(m_wide ? 8 : 28, 0, 0, 0);
}

void PriceListEditorPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Icons are pictures in one theme's colours: drawn again when the theme changes.
    if (event->type() == QEvent::PaletteChange && isDarkPalette(palette()) != m_dark) {
        restyleIcons();
        // The chips carry their own coloured pictures and the summary has a theme colour written
        // into its text, so both must be built again.
        renderHeader();
    }
}

void PriceListEditorPage::restyleIcons() {
    // Remembered so that changeEvent() can tell a change of theme from other palette changes.
    m_dark = isDarkPalette(palette());
    const AppTheme& theme = widgetTheme(this);
    m_back->setIcon(materialIcon(QStringLiteral("arrow_back"), theme.scheme.onSurface, 24));
    m_delete->setIcon(materialIcon(QStringLiteral("delete_outline"), theme.scheme.error, 22));
    m_addStore->setIcon(materialIcon(QStringLiteral("add"), theme.scheme.onSurface, 18));
    m_adjust->setIcon(materialIcon(QStringLiteral("percent"), theme.scheme.primary, 18));
    m_backToGeneral->setIcon(materialIcon(QStringLiteral("undo"), theme.scheme.primary, 18));
}

void PriceListEditorPage::render() {
    renderHeader();
    renderTable();
}

// Safe to repeat at any time is the rule here: each call derives the app bar, the card and the
// visible body page from the notifier's state. Without a loaded draft it shows the message or the
// spinner and leaves the editor's widgets untouched.
void PriceListEditorPage::renderHeader() {
    const auto& st = m_notifier->state();
    const PriceListEditorState* s = st.valueOrNull();
    const AppTheme& theme = widgetTheme(this);
    // Off during a save as well, so a second click cannot start another one.
    m_save->setEnabled(s && s->draft.isDirty() && !m_saving);
    m_delete->setVisible(s && s->draft.id().has_value());
    m_delete->setEnabled(!m_saving);
    if (!s) {
        // "Nueva" needs an empty id and no error; a saved list has the neutral title until its
        // name has loaded.
        m_title->setText(st.hasError() || !m_listId.isEmpty() ? QStringLiteral("Lista de precios")
                                                              : QStringLiteral("Nueva lista de precios"));
        m_summary->hide();
        m_save->setText(QStringLiteral("Guardar"));
        if (st.hasError()) {
            m_bodyMessage->setText(st.errorMessage());
            m_body->setCurrentIndex(0);
        } else {
            m_body->setCurrentWidget(m_loading);
        }
        return;
    }
    const PriceListDraft& d = s->draft;
    // The saved name, not the one being typed: the title changes after a save and not with every
    // keystroke.
    m_title->setText(d.id() ? d.savedName() : QStringLiteral("Nueva lista de precios"));
    const qsizetype own = d.ownRefs().size();
    // New or changed prices and removals count alike: three prices set and one removed give 4,
    // shown as "4 cambios sin guardar" and "Guardar (4)".
    const qsizetype pending = d.changedPrices().size() + d.effectiveRemoves().size();
    QString summary = (editorCountWord(own, QStringLiteral(" precio propio"), QStringLiteral(" precios propios")) +
                       QStringLiteral(" · ") +
                       editorCountWord(d.storeIds().size(), QStringLiteral(" sucursal"), QStringLiteral(" sucursales")) +
                       QStringLiteral(" · ") + (d.includeTax() ? QStringLiteral("con IVA") : QStringLiteral("en neto")))
                          .toHtmlEscaped();
    QString tail;
    if (pending >= 1) {
        tail = QStringLiteral(" · ") + editorCountWord(pending, QStringLiteral(" cambio"), QStringLiteral(" cambios")) +
               QStringLiteral(" sin guardar");
    } else if (d.isDirty()) {
        // Reached when the name, shops or tax mode changed but no price did, so there is no number
        // to give.
        tail = QStringLiteral(" · cambios sin guardar");
    }
    if (!tail.isEmpty()) {
        summary += QStringLiteral("<span style=\"color:%1; font-weight:600\">%2</span>")
                       .arg(theme.scheme.primary.name(), tail.toHtmlEscaped());
    }
    m_summary->setText(summary);
    m_summary->show();
    m_save->setText(m_saving ? QString() : pending >= 1 ? QStringLiteral("Guardar (%1)").arg(pending) : QStringLiteral("Guardar"));
    m_saveSpinner->setVisible(m_saving);
    m_body->setCurrentWidget(m_editor);

    // The field is filled once, from the first loaded draft. Each keystroke leads back to this
    // method, and setting the text again would move the cursor while the user types.
    if (!m_nameLoaded) {
        m_nameLoaded = true;
        m_name->setText(d.name());
    }
    // Shop chips, in the organisation's order.
    const QList<StoreEntity> shops = editorShops(m_container);
    // Takes out the old chips and stops at the add button and the stretch. The layout item is
    // deleted by hand because takeAt() hands it over to the caller.
    while (m_chips->count() > 2) {
        QLayoutItem* item = m_chips->takeAt(0);
        if (QWidget* old = item->widget()) {
            // Its close button may be the one being clicked: hidden now, deleted later.
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    int at = 0;
    for (const QString& id : orderedStoreIds(d.storeIds(), shops)) {
        // An id without a shop still gets a chip, under a substitute name, so that the user can
        // see it and take it off the list.
        const auto shop = std::find_if(shops.cbegin(), shops.cend(), [&id](const StoreEntity& x) { return x.id == id; });
        auto* chip = new QWidget(m_chipsHost);
        chip->setObjectName(QStringLiteral("priceStoreChip"));
        chip->setProperty("pvRole", QStringLiteral("panelFill"));
        chip->setAttribute(Qt::WA_StyledBackground, true);
        auto* chipRow = new QHBoxLayout(chip);
        chipRow->setContentsMargins(10, 4, 4, 4);
        chipRow->setSpacing(6);
        auto* icon = new QLabel(chip);
        icon->setPixmap(materialIconPixmap(QStringLiteral("storefront"), theme.scheme.onSurfaceVariant, 16, devicePixelRatioF()));
        chipRow->addWidget(icon);
        auto* name = new QLabel(shop == shops.cend() ? QStringLiteral("Sucursal eliminada") : shop->name, chip);
        name->setObjectName(QStringLiteral("priceStoreChipName"));
        chipRow->addWidget(name);
        auto* remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("priceStoreChipRemove"));
        remove->setToolTip(QStringLiteral("Quitar sucursal"));
        remove->setAccessibleName(QStringLiteral("Quitar sucursal"));
        remove->setAutoRaise(true);
        remove->setIcon(materialIcon(QStringLiteral("close"), theme.scheme.onSurfaceVariant, 16));
        connect(remove, &QToolButton::clicked, this, [this, id] {
            // Reads the shops at the moment of the click and not those of this render, so an
            // earlier change to the set is not undone.
            if (const auto* now = m_notifier->current()) {
                QSet<QString> next = now->draft.storeIds();
                next.remove(id);
                m_notifier->setStores(next);
            }
        });
        chipRow->addWidget(remove);
        // The growing index places each chip after the previous one and before the add button.
        m_chips->insertWidget(at++, chip);
    }
    m_addStore->setEnabled(!shops.isEmpty());
    m_noStores->setVisible(d.storeIds().isEmpty());
    m_includeTax->setChecked(d.includeTax());
    m_includeTax->setEnabled(d.canToggleIncludeTax());
    m_includeTaxNote->setText(!d.canToggleIncludeTax() ? QStringLiteral("Guarda los precios pendientes antes de cambiar esto.")
                              : d.includeTax()         ? QStringLiteral("Tecleas el precio con IVA; el neto se calcula.")
                                                       : QStringLiteral("Tecleas el neto; el precio con IVA se calcula y es el que cobra la caja."));
    rebuildPills(static_cast<int>(own));
}

// The count is part of a pill's text, so a new count needs a new control; with the same count just
// the selected pill is set.
void PriceListEditorPage::rebuildPills(int ownCount) {
    if (ownCount == m_pillsCount && m_pills) {
        m_pills->setSelected(int(m_mode));
        return;
    }
    m_pillsCount = ownCount;
    if (m_pills) {
        // The old pills may be the ones whose change brought the new count: hidden now, deleted later.
        m_pills->hide();
        m_pills->deleteLater();
    }
    m_pills = new PillSegmentedControl(
        {PillItem{int(Mode::own), QStringLiteral("Con precio propio (%1)").arg(ownCount), QStringLiteral("sell")},
         PillItem{int(Mode::all), QStringLiteral("Todo el catálogo"), QStringLiteral("inventory_2")}},
        int(m_mode), m_pillsHost);
    m_pills->setObjectName(QStringLiteral("priceModePills"));
    // The value is the id given to the PillItem above, which is the Mode cast to int.
    connect(m_pills, &PillSegmentedControl::changed, this, [this](const QVariant& v) { setMode(Mode(v.toInt())); });
    m_pillsHost->layout()->addWidget(m_pills);
}

void PriceListEditorPage::setMode(Mode mode) {
    // Also ends the round trip when the mode reported is the one already shown.
    if (mode == m_mode) return;
    // A price still being typed is committed while its row is in the table; renderTable() below
    // replaces the rows.
    m_rows->commitOpenEditor();
    m_mode = mode;
    // Ticks made in one mode do not carry over to the rows of the other.
    m_selection.clear();
    m_search->setPlaceholderText(mode == Mode::all ? QStringLiteral("Buscar en el catálogo para agregar…")
                                                   : QStringLiteral("Filtrar los precios de la lista…"));
    if (m_pills) m_pills->setSelected(int(mode));
    followSearch();
    renderTable();
}

void PriceListEditorPage::onSearch(const QString&) {
    // Starting a running single-shot timer restarts it, so the query is applied once,
    // kSearchDebounceMs after the last change.
    m_debounce.start();
}

void PriceListEditorPage::applyQuery() {
    m_query = m_search->text().trimmed();
    followSearch();
    renderTable();
}

// Holds the search for the current query while the catalogue is shown and lets go of it in the
// other mode. Must be called after either m_mode or m_query changes, and before the table is
// drawn.
void PriceListEditorPage::followSearch() {
    if (m_mode != Mode::all) {
        m_searchEntry.reset();
        return;
    }
    auto entry = m_container.read(priceListCatalogSearchProvider, m_query);
    // The same entry is already connected; connecting again would draw the table twice for each
    // change.
    if (entry.get() == m_searchEntry.get()) return;
    m_searchEntry = entry;
    connect(entry.get(), &StateHolderBase::changed, this, [this, raw = entry.get()] {
        // Entries of earlier queries stay connected if they are still alive, so a late answer to
        // one of them is ignored here.
        if (raw == m_searchEntry.get()) renderTable();
    });
}

// The rows the table should show, before ticks and prices are added. An empty list can also mean
// not loaded, still searching or failed; the two optional flags tell the searching and failed
// cases apart for callers that care.
QList<PriceRowItem> PriceListEditorPage::visibleRows(bool* loading, bool* failed) const {
    if (loading) *loading = false;
    if (failed) *failed = false;
    const PriceListEditorState* s = m_notifier->current();
    if (!s) return {};
    if (m_mode == Mode::all) {
        // m_searchEntry is filled in followSearch() alone, from priceListCatalogSearchProvider,
        // and the cast depends on that. No entry yet is reported as loading.
        const auto* search = static_cast<const PriceRowsNotifier*>(m_searchEntry.get());
        if (!search || search->state().isLoading()) {
            if (loading) *loading = true;
            return {};
        }
        if (search->state().hasError()) {
            if (failed) *failed = true;
            return {};
        }
        return search->state().value();
    }
    const QList<PriceRowItem> own = s->ownRows();
    if (m_query.isEmpty()) return own;
    // Splits at runs of white space and drops empty parts, so "agua  500" gives two words whatever
    // the spacing.
    const QStringList words = m_query.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QList<PriceRowItem> out;
    for (const PriceRowItem& r : own) {
        if (editorOwnRowMatches(r, words)) out.append(r);
    }
    return out;
}

// Joins the visible rows with their draft prices and ticks, then settles the toolbar, the
// selection bar and which page of the table stack shows. Without a loaded draft it does nothing,
// as renderHeader() is then showing another body.
void PriceListEditorPage::renderTable() {
    const PriceListEditorState* s = m_notifier->current();
    if (!s) return;
    const PriceListDraft& d = s->draft;
    bool loading = false;
    bool failed = false;
    const QList<PriceRowItem> rows = visibleRows(&loading, &failed);
    const auto changed = d.changedPrices();
    const auto removes = d.effectiveRemoves();
    QList<PriceRowView> views;
    views.reserve(rows.size());
    int selectedVisible = 0;
    for (const PriceRowItem& r : rows) {
        // A removal counts as a change too: in the catalogue mode the item is still listed after
        // its own price was taken away.
        const bool isChanged = removes.contains(r.ref) ||
                               std::any_of(changed.cbegin(), changed.cend(), [&r](const auto& c) { return c.first == r.ref; });
        const bool selected = m_selection.contains(r.ref);
        // Counts ticks among the rows shown. A ticked row that the filter hides stays in
        // m_selection but is not part of this number.
        if (selected) ++selectedVisible;
        views.append({r, d.currentPesos(r.ref), isChanged, selected});
    }
    m_model->setRows(std::move(views), d.includeTax());
    // Without the first test, an empty table would compare 0 with 0 and show the box as ticked.
    const bool allSelected = !rows.isEmpty() && selectedVisible == rows.size();
    // Left empty when there are no rows, so the header receives no action to run.
    std::function<void(bool)> selectAllAction;
    if (!rows.isEmpty()) selectAllAction = [this](bool on) { selectAll(on); };
    m_tableHeader->setState(allSelected, selectAllAction, d.includeTax());
    m_tableHeader->setVisible(m_wide);
    m_narrowSelectRow->setVisible(!m_wide);
    m_narrowSelectAll->setChecked(allSelected);
    m_narrowSelectAll->setEnabled(!rows.isEmpty());
    // Wide: pills and search on one line; narrow: the search under the pills.
    if (m_wide && m_toolbarLine->indexOf(m_search) < 0) {
        m_toolbar->removeWidget(m_search);
        m_toolbarLine->addWidget(m_search, 1);
    } else if (!m_wide && m_toolbarLine->indexOf(m_search) >= 0) {
        m_toolbarLine->removeWidget(m_search);
        m_toolbar->insertWidget(1, m_search);
    }
    m_selectionCount->setText(formatCount(selectedVisible, QStringLiteral("seleccionado"), QStringLiteral("seleccionados")));
    // Visibility comes first because placeSelectionBar() reads it to decide on the height and the
    // room under the rows.
    m_selectionBar->setVisible(selectedVisible > 0);
    placeSelectionBar();

    // Hidden before the cases are told apart; the one that shows it is a list without prices of
    // its own and no filter.
    m_tableMessageButton->hide();
    // Failure and loading both come with an empty list of rows, so they have to be tested before
    // isEmpty() or they would read as "nothing matches".
    if (failed) {
        m_tableMessage->setText(QStringLiteral("No se pudo buscar en el catálogo."));
        m_table->setCurrentWidget(m_tableMessageHost);
    } else if (loading) {
        m_table->setCurrentWidget(m_tableLoading);
    } else if (rows.isEmpty()) {
        if (m_mode == Mode::all) {
            m_tableMessage->setText(QStringLiteral("Nada coincide con la búsqueda."));
        } else if (!m_query.isEmpty()) {
            m_tableMessage->setText(QStringLiteral("Ningún precio de la lista coincide."));
        } else {
            m_tableMessage->setText(QStringLiteral(
                "Esta lista todavía no tiene precios propios. Busca en \"Todo el catálogo\" y escribe el precio que cobra esta sucursal."));
            m_tableMessageButton->show();
        }
        m_table->setCurrentWidget(m_tableMessageHost);
    } else {
        m_table->setCurrentWidget(m_rows);
    }
}

// Ticks or unticks the rows shown; ticks on rows outside the current filter stay as they are.
void PriceListEditorPage::selectAll(bool on) {
    for (const PriceRowItem& r : visibleRows()) {
        if (on) m_selection.insert(r.ref);
        else m_selection.remove(r.ref);
    }
    renderTable();
}

void PriceListEditorPage::removeSelected() {
    m_notifier->remove(QList<PriceItemRef>(m_selection.cbegin(), m_selection.cend()));
    m_selection.clear();
    // Clearing the ticks signals nothing by itself, so the table is redrawn for the selection bar
    // to go.
    renderTable();
}

void PriceListEditorPage::snack(const QString& text) { m_snack->showMessage(text, false); }

// These four hand over to static coroutines with a QPointer: the page can be destroyed while a
// dialog or a call is pending, and a member coroutine would go on with a dangling this.
QCoro::Task<void> PriceListEditorPage::save() { return runSave(QPointer<PriceListEditorPage>(this)); }
QCoro::Task<void> PriceListEditorPage::deleteList() { return runDelete(QPointer<PriceListEditorPage>(this)); }
QCoro::Task<void> PriceListEditorPage::pickStores() { return runPickStores(QPointer<PriceListEditorPage>(this)); }
QCoro::Task<void> PriceListEditorPage::bulkAdjust() { return runBulkAdjust(QPointer<PriceListEditorPage>(this)); }

QCoro::Task<void> PriceListEditorPage::runSave(QPointer<PriceListEditorPage> page) {
    if (!page || page->m_saving) co_return;
    // A price being typed is committed by its row first.
    page->m_rows->commitOpenEditor();
    if (QWidget* focused = QApplication::focusWidget(); focused && page->isAncestorOf(focused)) focused->clearFocus();
    // One turn of the event loop, so that work queued by the commit and the loss of focus is done
    // before the draft is read.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!page || !page->m_notifier->current()) co_return;
    const PriceListDraft draft = page->m_notifier->current()->draft;
    // Checked before the question, so the user is not asked to confirm a save without a name.
    if (draft.name().trimmed().isEmpty()) {
        page->snack(QStringLiteral("Ponle un nombre a la lista."));
        co_return;
    }
    const SavePriceListFacts facts =
        savePriceListFacts(draft, editorShops(page->m_container), editorLists(page->m_container));
    auto ask = confirmSavePriceList(page, facts);
    const bool confirmed = co_await ask;
    // A refusal leaves the draft as it is, and the page may have gone while the dialog was open.
    if (!confirmed || !page) co_return;
    // Set before drawing the header, which then blocks saving and deleting and shows the spinner.
    page->m_saving = true;
    page->renderHeader();
    // A handle of its own keeps the notifier alive to the end of the save, even if the page closes
    // meanwhile.
    auto notifier = page->m_notifier;
    QString message = QStringLiteral("Lista guardada.");
    try {
        auto task = notifier->save();
        co_await task;
    } catch (const PriceListException& e) {
        message = e.message();
    } catch (...) {
        message = QStringLiteral("No se pudo guardar. Revisa la conexión.");
    }
    if (!page) co_return;
    page->m_saving = false;
    page->snack(message);
    // The renders caused by the notifier during the save still saw m_saving set; this one gives
    // the button back, after a failure too.
    page->render();
}

QCoro::Task<void> PriceListEditorPage::runDelete(QPointer<PriceListEditorPage> page) {
    if (!page || !page->m_notifier->current()) co_return;
    // A reference into the notifier's state, used just up to the question: an edit replaces that
    // state, so it must not be read after a wait.
    const PriceListDraft& d = page->m_notifier->current()->draft;
    if (!d.id()) co_return;
    // Filled from the saved values and not from the edits, so the question names the list as it
    // was last saved, even with a new name typed in the field.
    pricing::PriceListEntity saved;
    saved.id = *d.id();
    saved.name = d.savedName();
    saved.includeTax = d.savedIncludeTax();
    saved.storeIds = orderedStoreIds(d.savedStoreIds(), editorShops(page->m_container));
    saved.entryCount = static_cast<int>(d.saved().size());
    auto ask = confirmDeletePriceList(page, saved);
    const bool confirmed = co_await ask;
    if (!confirmed || !page) co_return;
    auto notifier = page->m_notifier;
    QString failure;
    try {
        auto task = notifier->deleteList();
        co_await task;
    } catch (const PriceListException& e) {
        failure = e.message();
    } catch (...) {
        failure = QStringLiteral("No se pudo eliminar. Revisa la conexión.");
    }
    if (!page) co_return;
    // After a failure the page stays open with the draft intact, so the user can try again.
    if (!failure.isEmpty()) {
        page->snack(failure);
        co_return;
    }
    // Closes by force, so unsaved edits to a list that has just been deleted raise no question.
    page->closePage();
}

QCoro::Task<void> PriceListEditorPage::runPickStores(QPointer<PriceListEditorPage> page) {
    if (!page || !page->m_notifier->current()) co_return;
    QHash<QString, QString> names;
    // Lets the picker give the names of the lists that shops already use.
    for (const auto& l : editorLists(page->m_container)) names.insert(l.id, l.name);
    const PriceListDraft d = page->m_notifier->current()->draft;
    auto pick = showStorePicker(page, editorShops(page->m_container), d.storeIds(), d.id(), names);
    const auto chosen = co_await pick;
    // No value means the picker was dismissed and changes nothing; an empty set is a real choice
    // and takes the list out of every shop.
    if (chosen && page) page->m_notifier->setStores(*chosen);
}

QCoro::Task<void> PriceListEditorPage::runBulkAdjust(QPointer<PriceListEditorPage> page) {
    if (!page || !page->m_notifier->current()) co_return;
    QList<PriceRowItem> targets;
    // The targets are fixed before the dialog opens: rows both shown and ticked, in table order.
    // The count in the dialog is therefore the number of rows that get adjusted.
    for (const PriceRowItem& r : page->visibleRows()) {
        if (page->m_selection.contains(r.ref)) targets.append(r);
    }
    if (targets.isEmpty()) co_return;
    const bool includeTax = page->m_notifier->current()->draft.includeTax();
    auto ask = showBulkAdjustDialog(page, static_cast<int>(targets.size()), includeTax);
    const auto adjustment = co_await ask;
    if (!adjustment || !page || !page->m_notifier->current()) co_return;
    // Read again after the wait, as the draft may have been replaced while the dialog was open.
    const PriceListDraft& d = page->m_notifier->current()->draft;
    QList<std::pair<PriceRowItem, qint64>> prices;
    for (const PriceRowItem& r : targets) {
        const auto current = d.currentPesos(r.ref);
        // An item without a current price falls back to the general one, put in the list's own tax
        // terms. Ten percent up from a current price of 1200 gives 1320 before rounding; from a
        // general price of 1000 it gives 1100.
        const qint64 base = adjustment->base == AdjustBase::current && current ? *current
                                                                              : generalPesosInListTerms(r, includeTax);
        const auto next = pricing::tryAdjustPrice(base, adjustment->rounding, adjustment->percent);
        if (!next) {
            // Never wrapped or cut: the whole adjustment is refused.
            page->snack(QStringLiteral("El ajuste da precios demasiado altos; no se aplicó."));
            co_return;
        }
        prices.append({r, *next});
    }
    // Handed over in one piece after the loop, so a refused row leaves the draft untouched and a
    // success renders once.
    page->m_notifier->setPrices(prices);
    page->m_selection.clear();
    page->renderTable();
}

// Answers at once, as the router cannot wait for a dialog. With unsaved changes it says no and
// starts the question; if the user then discards, askDiscard() closes the page itself.
bool PriceListEditorPage::mayLeave() {
    const PriceListEditorState* s = m_notifier->current();
    if (!s || !s->draft.isDirty()) return true;
    // One question at a time. A question already answered counts as gone even while its answer is
    // still on its way (it arrives queued): a pop right after "Seguir editando" asks again.
    const auto asking = findChildren<QDialog*>(QStringLiteral("discardPriceListDialog"));
    if (std::none_of(asking.cbegin(), asking.cend(), [](const QDialog* d) { return d->isVisible(); })) {
        startDetached(askDiscard(QPointer<PriceListEditorPage>(this)));
    }
    return false;
}

QCoro::Task<void> PriceListEditorPage::askDiscard(QPointer<PriceListEditorPage> page) {
    if (!page) co_return;
    auto ask = confirmDiscardChanges(page);
    const bool discard = co_await ask;
    // The draft is still dirty here, which is why the page is closed by force and not by an
    // ordinary pop that would ask again.
    if (discard && page) page->closePage();
}

void PriceListEditorPage::goBack() {
    AppRouter& router = m_container.read(routerProvider);
    // pop() consults the leave guard itself, so mayLeave() is called directly only when there is
    // nothing to pop.
    if (router.canPop()) {
        router.pop();
    } else if (mayLeave()) {
        closePage();
    }
}

void PriceListEditorPage::closePage() {
    AppRouter& router = m_container.read(routerProvider);
    // A forced pop does not wait for the guard's consent. When it reports that nothing was popped,
    // the page goes to the price lists instead.
    if (!router.pop(AppRouter::PopMode::Force)) router.go(kPriceListsRoute);
}

}  // namespace palvenor
