/*
 * Asks the price list editor's questions: save, discard, delete, choose shops and adjust prices in
 * bulk. Plain functions first turn a draft or typed text into facts, lines and notes, and the
 * dialogs only lay these out. The functions at the end tie it together: each of those that builds
 * its own dialog waits as a coroutine until it closes, takes the answer while the dialog still
 * exists, and then schedules its deletion. Nothing here changes a draft or saves; the caller gets
 * a yes or no, a shop selection or an adjustment and must apply it itself.
 */
#include "features/price_lists/presentation/price_list_dialogs.h"

#include "core/widgets/shared/unsaved_work.h"

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/widget_theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace palvenor {

using pricing::PriceRounding;

namespace {

QString quotedListName(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

QLabel* priceDialogTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("priceDialogTitle"));
    title->setProperty("pvRole", QStringLiteral("pageTitle"));
    title->setWordWrap(true);
    return title;
}

// Buttons in a QDialog are auto-default unless told otherwise, so Enter could press whichever has
// focus or comes first. Turning that off here leaves each dialog to decide what Enter does. The
// row has no parent until the caller adds it to a layout.
QHBoxLayout* priceDialogButtons(QPushButton* no, QPushButton* yes) {
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    no->setProperty("variant", QStringLiteral("text"));
    no->setAutoDefault(false);
    yes->setAutoDefault(false);
    row->addWidget(no);
    row->addWidget(yes);
    return row;
}

QLabel* priceDialogIcon(const QString& name, const QColor& color, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setPixmap(materialIconPixmap(name, color, 20, parent->devicePixelRatioF()));
    icon->setFixedSize(24, 24);
    icon->setAlignment(Qt::AlignCenter);
    return icon;
}

}  // namespace

// Known shops come in the order of the shop list, then the unknown ids sorted. A QSet has no fixed
// order, so without the sort the same draft could list its shops differently each time. Ids {a, z,
// c, b} with shops [b, a] give b, a, c, z. A shop listed twice is taken once.
QStringList orderedStoreIds(const QSet<QString>& ids, const QList<StoreEntity>& shops) {
    QStringList out;
    for (const StoreEntity& s : shops) {
        if (ids.contains(s.id) && !out.contains(s.id)) out << s.id;
    }
    QStringList unknown;
    for (const QString& id : ids) {
        if (!out.contains(id)) unknown << id;
    }
    std::sort(unknown.begin(), unknown.end());
    return out + unknown;
}

SavePriceListFacts savePriceListFacts(const pricing::PriceListDraft& draft, const QList<StoreEntity>& shops,
                                      const QList<pricing::PriceListEntity>& lists) {
    SavePriceListFacts f;
    // Counts come from the draft's changedPrices() and effectiveRemoves(), not from the raw
    // edits() and removes() lists.
    f.changed = static_cast<int>(draft.changedPrices().size());
    f.removed = static_cast<int>(draft.effectiveRemoves().size());
    f.name = draft.name().trimmed();
    // A new list has no id and gets an empty one here. As the test below first requires the shop's
    // own list id to be non-empty, each shop already on a list then counts as taken over.
    const QString ownId = draft.id().value_or(QString());
    // The pointer leads into the caller's shop list, so it holds only during this call; null means
    // that the id is unknown.
    auto shopOf = [&shops](const QString& id) -> const StoreEntity* {
        const auto it = std::find_if(shops.cbegin(), shops.cend(), [&id](const StoreEntity& s) { return s.id == id; });
        return it == shops.cend() ? nullptr : &*it;
    };
    for (const QString& id : orderedStoreIds(draft.storeIds(), shops)) {
        const StoreEntity* shop = shopOf(id);
        f.shopNames << (shop ? shop->name : QStringLiteral("Sucursal"));
        // A shop already on this very list loses nothing and is not reported. A shop "Centro" that
        // is now on "Mayorista" gives: Centro deja de usar "Mayorista".
        if (shop && !shop->priceListId.isEmpty() && shop->priceListId != ownId) {
            const auto list = std::find_if(lists.cbegin(), lists.cend(),
                                           [&shop](const pricing::PriceListEntity& l) { return l.id == shop->priceListId; });
            const QString other = list == lists.cend() ? QStringLiteral("otra lista") : list->name;
            f.takeOvers << shop->name + QStringLiteral(" deja de usar ") + quotedListName(other);
        }
    }
    // Dropped shops are those saved with the list but no longer chosen: saved {a, b} and chosen
    // {b, c} report only a.
    for (const QString& id : orderedStoreIds(draft.savedStoreIds(), shops)) {
        if (draft.storeIds().contains(id)) continue;
        const StoreEntity* shop = shopOf(id);
        f.droppedShops << (shop ? shop->name : QStringLiteral("Una sucursal"));
    }
    // A new draft has no saved flag, just the default "with tax". Without the id test, a new net
    // list would be reported as a change of tax mode.
    f.taxModeChanged = draft.id().has_value() && draft.includeTax() != draft.savedIncludeTax();
    return f;
}

// The order of the lines here is their order in the dialog. The last field marks a warning, which
// the dialog turns into the error colour of the icon. Zero counts produce no line, whereas an
// empty shop list produces a warning, since the saved prices would then apply nowhere.
QList<PriceFactLine> savePriceListFactLines(const SavePriceListFacts& f) {
    QList<PriceFactLine> lines;
    if (f.changed > 0) {
        lines.append({QStringLiteral("sell"),
                      f.changed == 1 ? QStringLiteral("Cambia 1 precio")
                                     : QStringLiteral("Cambian %1 precios").arg(f.changed),
                      false});
    }
    if (f.removed > 0) {
        lines.append({QStringLiteral("undo"),
                      f.removed == 1 ? QStringLiteral("1 producto vuelve al precio general")
                                     : QStringLiteral("%1 productos vuelven al precio general").arg(f.removed),
                      false});
    }
    if (!f.shopNames.isEmpty()) {
        lines.append({QStringLiteral("storefront"), QStringLiteral("Se aplica en ") + f.shopNames.join(QStringLiteral(", ")),
                      false});
    } else {
        lines.append({QStringLiteral("warning"), QStringLiteral("No se aplica en ninguna sucursal todavía"), true});
    }
    for (const QString& t : f.takeOvers) lines.append({QStringLiteral("swap_horiz"), t, true});
    for (const QString& s : f.droppedShops) {
        lines.append({QStringLiteral("storefront"), s + QStringLiteral(" vuelve al precio general"), true});
    }
    if (f.taxModeChanged) {
        lines.append({QStringLiteral("calculate"),
                      QStringLiteral("Cambia cómo se teclean los precios; los guardados no cambian"), false});
    }
    lines.append({QStringLiteral("sync"), QStringLiteral("Las cajas de esas sucursales cobran el precio nuevo al sincronizar"),
                  false});
    return lines;
}

// The sign comes only from the direction, so zero and negative amounts are refused along with
// unreadable text: "12,5" gives 12.5, or -12.5 when lowering. No value means that there is nothing
// to apply.
std::optional<double> bulkAdjustValue(const QString& text, bool lower) {
    // A typed percentage (readTypedQty: the comma is the decimal mark).
    const TypedQty typed = readTypedQty(text);
    if (!typed.ok() || typed.milli <= 0) return std::nullopt;
    const double v = milliToDouble(typed.milli);
    return lower ? -v : v;
}

QString bulkAdjustNote(std::optional<double> value, PriceRounding rounding, bool includeTax) {
    QStringList lines;
    if (value) {
        // Runs the same arithmetic as the editor on a fixed price of 1990 pesos. Raising by 10 %
        // gives 2189, which rounding to tens turns into 2190. A result above the largest list
        // price gives none and shows a dash.
        const auto example = pricing::tryAdjustPrice(1990, rounding, *value);
        lines << QStringLiteral("Ejemplo: $1.990 → $") +
                     (example ? formatThousands(*example) : QStringLiteral("—"));
    }
    // Added even without a percentage, so the reminder for net lists is there before anything is
    // typed. For a list with tax and no value the result is empty.
    if (!includeTax) lines << QStringLiteral("La lista es en neto: se redondea el neto, no el precio con IVA.");
    return lines.join(QLatin1Char('\n'));
}

// --- Save confirmation ---

SavePriceListDialog::SavePriceListDialog(QWidget* parent, const SavePriceListFacts& facts)
    : CappedDialog(parent, 440 + 48) {
    setObjectName(QStringLiteral("savePriceListDialog"));
    const AppTheme& theme = widgetTheme(this);
    content()->addWidget(priceDialogTitle(QStringLiteral("Guardar ") + quotedListName(facts.name), panel()));
    for (const PriceFactLine& line : savePriceListFactLines(facts)) {
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        row->addWidget(priceDialogIcon(line.icon, line.warning ? theme.scheme.error : theme.scheme.onSurfaceVariant, panel()),
                       0, Qt::AlignTop);
        auto* text = new QLabel(line.text, panel());
        text->setWordWrap(true);
        // Shop and list names are part of these lines; plain format keeps characters such as "<"
        // from being read as markup.
        text->setTextFormat(Qt::PlainText);
        row->addWidget(text, 1);
        m_lines << text;
        content()->addLayout(row);
    }
    m_back = new QPushButton(QStringLiteral("Volver"), panel());
    m_save = new QPushButton(QStringLiteral("Guardar"), panel());
    m_save->setObjectName(QStringLiteral("savePriceListConfirm"));
    content()->addSpacing(8);
    content()->addLayout(priceDialogButtons(m_back, m_save));
    // Has to come after priceDialogButtons(), which switches off auto-default for both buttons;
    // this makes Enter confirm the save.
    m_save->setDefault(true);
    connect(m_back, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
}

QStringList SavePriceListDialog::lineTexts() const {
    QStringList out;
    for (const QLabel* l : m_lines) out << l->text();
    return out;
}

// --- Shop picker ---

StorePickerDialog::StorePickerDialog(QWidget* parent, const QList<StoreEntity>& shops, const QSet<QString>& chosen,
                                     const std::optional<QString>& listId, const QHash<QString, QString>& listNames)
    : CappedDialog(parent, 420 + 48), m_shops(shops), m_selection(chosen) {
    // The selection starts as a copy of the chosen ids and changes only for shops that are
    // toggled. Chosen ids without a box therefore survive: chosen {a, x} with shops [a, b], after
    // unticking a and ticking b, gives {b, x}.
    setObjectName(QStringLiteral("storePickerDialog"));
    content()->addWidget(priceDialogTitle(QStringLiteral("Sucursales"), panel()));
    auto* scroll = new QScrollArea(panel());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    for (int i = 0; i < m_shops.size(); ++i) {
        const StoreEntity& shop = m_shops[i];
        auto* box = new QCheckBox(shop.name, list);
        // Set before the handler is connected, so the initial ticks don't run it.
        box->setChecked(m_selection.contains(shop.id));
        column->addWidget(box);
        m_boxes << box;
        // For a list not yet created there is no id to compare, so any shop that has a list counts
        // as using another one.
        const bool usesOther = !shop.priceListId.isEmpty() && (!listId || shop.priceListId != *listId);
        QLabel* subtitle = nullptr;
        if (usesOther) {
            subtitle = new QLabel(list);
            subtitle->setTextFormat(Qt::PlainText);
            subtitle->setContentsMargins(28, 0, 0, 4);
            column->addWidget(subtitle);
        }
        // Boxes, subtitles and other-list names share the index of m_shops. A shop that uses no
        // other list still appends a null subtitle and an empty name; skipping them would shift
        // the entries of the shops after it.
        m_subtitles << subtitle;
        m_otherListNames << (usesOther ? listNames.value(shop.priceListId, QStringLiteral("otra lista")) : QString());
        // Must follow the three appends above, as it looks up all of them by index.
        restyleSubtitle(i);
        connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
            if (on) m_selection.insert(m_shops[i].id);
            else m_selection.remove(m_shops[i].id);
            restyleSubtitle(i);
        });
    }
    column->addStretch(1);
    scroll->setWidget(list);
    content()->addWidget(scroll, 1);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), panel());
    m_done = new QPushButton(QStringLiteral("Listo"), panel());
    m_done->setObjectName(QStringLiteral("storePickerDone"));
    content()->addLayout(priceDialogButtons(m_cancel, m_done));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
}

// Words the subtitle by the tick: ticking a shop takes it away from its other list, which is shown
// in the error role, while an unticked shop just names the list it uses. Shops without a subtitle
// return early.
void StorePickerDialog::restyleSubtitle(int index) {
    QLabel* subtitle = m_subtitles.value(index);
    if (!subtitle) return;
    const bool ticked = m_boxes[index]->isChecked();
    const QString name = quotedListName(m_otherListNames[index]);
    subtitle->setText(ticked ? QStringLiteral("Deja de usar ") + name : QStringLiteral("Usa ") + name);
    subtitle->setProperty("pvRole", ticked ? QStringLiteral("error") : QStringLiteral("muted"));
    // Style sheet rules that depend on a property are matched when the widget is polished;
    // changing the property alone would leave the old colour.
    subtitle->style()->unpolish(subtitle);
    subtitle->style()->polish(subtitle);
}

// --- Bulk adjustment ---

BulkAdjustDialog::BulkAdjustDialog(QWidget* parent, int count, bool includeTax)
    : CappedDialog(parent, 420 + 48), m_includeTax(includeTax) {
    setObjectName(QStringLiteral("bulkAdjustDialog"));
    const AppTheme& theme = widgetTheme(this);
    content()->addWidget(priceDialogTitle(
        count == 1 ? QStringLiteral("Ajustar 1 precio") : QStringLiteral("Ajustar %1 precios").arg(count), panel()));

    auto* direction = new QHBoxLayout();
    direction->setSpacing(0);
    // A button group is exclusive by default, so exactly one direction stays checked once m_raise
    // is set below. That is why reading m_lower alone is enough elsewhere.
    auto* group = new QButtonGroup(this);
    m_raise = new QPushButton(materialIcon(QStringLiteral("arrow_upward"), theme.scheme.onSurface, 18),
                              QStringLiteral("Subir"), panel());
    m_lower = new QPushButton(materialIcon(QStringLiteral("arrow_downward"), theme.scheme.onSurface, 18),
                              QStringLiteral("Bajar"), panel());
    for (QPushButton* b : {m_raise, m_lower}) {
        b->setCheckable(true);
        b->setAutoDefault(false);
        b->setProperty("variant", QStringLiteral("segment"));
        group->addButton(b);
        direction->addWidget(b, 1);
    }
    m_raise->setChecked(true);
    content()->addLayout(direction);

    auto* percentRow = new QHBoxLayout();
    auto* percentLabel = new QLabel(QStringLiteral("Porcentaje"), panel());
    m_percent = new QLineEdit(panel());
    m_percent->setObjectName(QStringLiteral("bulkAdjustPercent"));
    m_percent->setAccessibleName(QStringLiteral("Porcentaje"));
    // Limits only which characters can be typed, not their order or meaning. Text such as "1.5"
    // still gets through, and refresh() then explains what is wrong with it or leaves Apply
    // disabled.
    m_percent->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.,]*")), m_percent));
    m_percent->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    percentRow->addWidget(percentLabel);
    percentRow->addWidget(m_percent, 1);
    percentRow->addWidget(new QLabel(QStringLiteral("%"), panel()));
    content()->addLayout(percentRow);

    content()->addWidget(new SectionLabel(QStringLiteral("Sobre"), false, panel()));
    m_general = new QRadioButton(QStringLiteral("El precio general"), panel());
    m_current = new QRadioButton(QStringLiteral("El precio actual de la lista"), panel());
    m_general->setChecked(true);
    content()->addWidget(m_general);
    content()->addWidget(m_current);
    auto* currentNote = new QLabel(QStringLiteral("Los que no tienen, parten del general"), panel());
    currentNote->setProperty("pvRole", QStringLiteral("muted"));
    currentNote->setContentsMargins(28, 0, 0, 0);
    content()->addWidget(currentNote);

    auto* roundingRow = new QHBoxLayout();
    roundingRow->addWidget(new QLabel(QStringLiteral("Redondeo"), panel()));
    m_rounding = new QComboBox(panel());
    m_rounding->setObjectName(QStringLiteral("bulkAdjustRounding"));
    // Each item carries its enum value as data, and readers cast that back instead of using the
    // index, so items can be reordered. Only the preselected index below, 1 for tens, depends on
    // the order.
    m_rounding->addItem(QStringLiteral("Sin redondeo"), int(PriceRounding::none));
    m_rounding->addItem(QStringLiteral("A la decena"), int(PriceRounding::tens));
    m_rounding->addItem(QStringLiteral("A la centena"), int(PriceRounding::hundreds));
    m_rounding->addItem(QStringLiteral("Terminado en 90"), int(PriceRounding::ninety));
    m_rounding->setCurrentIndex(1);
    roundingRow->addWidget(m_rounding, 1);
    content()->addLayout(roundingRow);

    m_note = new QLabel(panel());
    m_note->setObjectName(QStringLiteral("bulkAdjustNote"));
    m_note->setProperty("pvRole", QStringLiteral("muted"));
    m_note->setWordWrap(true);
    content()->addWidget(m_note);

    auto* cancel = new QPushButton(QStringLiteral("Cancelar"), panel());
    m_apply = new QPushButton(QStringLiteral("Aplicar"), panel());
    m_apply->setObjectName(QStringLiteral("bulkAdjustApply"));
    content()->addLayout(priceDialogButtons(cancel, m_apply));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, [this] {
        // Checks again before accepting, so an accepted dialog has a value for
        // showBulkAdjustDialog() to read.
        if (adjustment()) accept();
    });
    connect(m_percent, &QLineEdit::textChanged, this, &BulkAdjustDialog::refresh);
    // Enter in the field goes through the button's click(), which does nothing while Apply is
    // disabled.
    connect(m_percent, &QLineEdit::returnPressed, m_apply, &QPushButton::click);
    // Switching direction toggles both buttons, so refresh() runs twice; it only recomputes from
    // the widgets, and the repeat does no harm.
    connect(group, &QButtonGroup::buttonToggled, this, &BulkAdjustDialog::refresh);
    connect(m_rounding, &QComboBox::currentIndexChanged, this, &BulkAdjustDialog::refresh);
    m_percent->setFocus();
    // Sets the first note and the first state of Apply; the defaults above were set before the
    // signals were connected.
    refresh();
}

// Builds the answer from the widgets each time instead of storing it, so it must be called while
// the dialog still exists.
std::optional<BulkAdjustment> BulkAdjustDialog::adjustment() const {
    const auto value = bulkAdjustValue(m_percent->text(), m_lower->isChecked());
    if (!value) return std::nullopt;
    return BulkAdjustment{*value, m_current->isChecked() ? AdjustBase::current : AdjustBase::general,
                          PriceRounding(m_rounding->currentData().toInt())};
}

void BulkAdjustDialog::refresh() {
    const auto value = bulkAdjustValue(m_percent->text(), m_lower->isChecked());
    // Read a second time because bulkAdjustValue() reduces a failure to "no value" and drops the
    // reason. Only the two mistakes tested below replace the note with their explanation; other
    // unusable text just disables Apply.
    const TypedQty typed = readTypedQty(m_percent->text());
    const bool unread = typed.status == TypedQty::Status::decimalPoint || typed.status == TypedQty::Status::tooManyDecimals;
    m_note->setText(unread ? typedQtyProblem(typed)
                           : bulkAdjustNote(value, PriceRounding(m_rounding->currentData().toInt()), m_includeTax));
    m_note->setVisible(!m_note->text().isEmpty());
    m_apply->setEnabled(value.has_value());
}

// --- The questions ---

namespace {
template <class D>
QCoro::Task<bool> askPriceDialog(QPointer<D> dialog) {
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    const bool yes = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    co_return yes;
}
}  // namespace

QCoro::Task<bool> confirmSavePriceList(QWidget* context, SavePriceListFacts facts) {
    // The constructor copies the facts into labels, so they need not outlive this call while the
    // question is open.
    return askPriceDialog(QPointer<SavePriceListDialog>(new SavePriceListDialog(context, facts)));
}

QCoro::Task<bool> confirmDiscardChanges(QWidget* context) {
    return askDiscardChanges(context, QStringLiteral("Hay precios sin guardar. ¿Salir sin guardarlos?"),
                             QStringLiteral("discardPriceListDialog"));
}

QCoro::Task<bool> confirmDeletePriceList(QWidget* context, pricing::PriceListEntity list) {
    auto* dialog = new ConfirmDialog(context, QStringLiteral("Eliminar ") + quotedListName(list.name),
                                     list.storeIds.isEmpty() ? QStringLiteral("La lista no se aplica en ninguna sucursal.")
                                                             : QStringLiteral("Sus sucursales vuelven a cobrar el precio general."),
                                     QStringLiteral("Eliminar"), true);
    dialog->setObjectName(QStringLiteral("deletePriceListDialog"));
    return askPriceDialog(QPointer<ConfirmDialog>(dialog));
}

// No value means cancelled, whereas an empty set means confirmed with no shop ticked; callers must
// keep the two apart, as the second removes the list from its shops.
QCoro::Task<std::optional<QSet<QString>>> showStorePicker(QWidget* context, QList<StoreEntity> shops,
                                                          QSet<QString> chosen, std::optional<QString> listId,
                                                          QHash<QString, QString> listNames) {
    QPointer<StorePickerDialog> dialog = new StorePickerDialog(context, shops, chosen, listId, listNames);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    std::optional<QSet<QString>> out;
    // The selection is copied out while the dialog is alive; if it was destroyed during the wait,
    // the outcome counts as cancelled.
    if (dialog && dialog->result() == QDialog::Accepted) out = dialog->selection();
    if (dialog) dialog->deleteLater();
    co_return out;
}

QCoro::Task<std::optional<BulkAdjustment>> showBulkAdjustDialog(QWidget* context, int count, bool includeTax) {
    QPointer<BulkAdjustDialog> dialog = new BulkAdjustDialog(context, count, includeTax);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    std::optional<BulkAdjustment> out;
    // The adjustment is read from the dialog's fields, so this has to come before the deletion.
    // Closing or cancelling leaves it empty.
    if (dialog && dialog->result() == QDialog::Accepted) out = dialog->adjustment();
    if (dialog) dialog->deleteLater();
    co_return out;
}

}  // namespace palvenor
