/*
 * Shows a table's cached rows in a grid and lets one row be edited in a sheet. The page never
 * reads the database itself: follow() takes the state from the rows store, picks the spinner, the
 * message or the grid, and runs again on each changed signal for its table. A click goes through
 * openRow() and editRow(), which shows the sheet and reports its outcome. The sheet compares its
 * inputs with the stored values in save(); write() then updates the row and invalidates both
 * stores, which brings the new data back to the page through follow().
 */
#include "features/devtools/presentation/db_table_view_page.h"

#include "core/utils/count_text.h"
#include "core/async/tasks.h"

#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/devtools/domain/row_edit.h"
#include "features/devtools/presentation/db_stores.h"
#include "features/devtools/presentation/dev_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace palvenor::devtools {

namespace {

QString tableCellText(const db::SqlValue& v) {
    if (db::isNull(v)) return QStringLiteral("NULL");
    return rowValueText(v);
}

// Linear search in which the first match wins. The pointer leads into row and holds only while row
// lives unchanged; nullptr means the column is absent, which callers treat as null.
const db::SqlValue* rowValueOf(const DbValues& row, const QString& column) {
    for (const auto& [name, value] : row) {
        if (name == column) return &value;
    }
    return nullptr;
}

}  // namespace

DbTableViewPage::DbTableViewPage(Container& container, QString table, QWidget* parent)
    : QWidget(parent), m_container(container), m_table(std::move(table)) {
    setObjectName(QStringLiteral("dbTableViewPage"));
    m_reload = devBarAction(this, QStringLiteral("refresh"), QStringLiteral("Recargar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new DevPageBar(container.read(routerProvider), m_table, {m_reload}));
    auto* host = new QWidget;
    // Order counts: follow() selects the spinner as index 0 and the grid as index 2, so a page
    // added before the last one would break it.
    m_stack = new QStackedLayout(host);
    auto* spinnerHost = new QWidget;
    (new QVBoxLayout(spinnerHost))->addWidget(new BusySpinner(32, 3), 0, Qt::AlignCenter);
    m_stack->addWidget(spinnerHost);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("tableMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(24, 24, 24, 24);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_stack->addWidget(m_message);
    auto* dataHost = new QWidget;
    auto* data = new QVBoxLayout(dataHost);
    data->setContentsMargins(16, 12, 16, 16);
    m_caption = new QLabel;
    m_caption->setObjectName(QStringLiteral("tableCaption"));
    m_caption->setProperty("pvRole", QStringLiteral("muted"));
    data->addWidget(m_caption);
    m_grid = new QTableWidget;
    m_grid->setObjectName(QStringLiteral("tableGrid"));
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setTextElideMode(Qt::ElideRight);
    m_grid->setWordWrap(false);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setMaximumSectionSize(280);
    QFont bold = m_grid->horizontalHeader()->font();
    bold.setBold(true);
    m_grid->horizontalHeader()->setFont(bold);
    data->addWidget(m_grid, 1);
    m_stack->addWidget(dataHost);
    layout->addWidget(host, 1);
    m_snack = new SnackBar(this);

    DbTableRowsStore& rows = container.read(dbTableRowsProvider);
    connect(&rows, &DbTableRowsStore::changed, this, &DbTableViewPage::follow);
    // The lambda keeps its own copy of the table name; the store answers with a loading state and
    // later the new rows, both through changed.
    connect(m_reload, &QToolButton::clicked, this, [&rows, t = m_table] { rows.invalidate(t); });
    connect(m_grid, &QTableWidget::cellClicked, this, [this](int row, int) { openRow(row); });
    connect(m_grid, &QTableWidget::cellActivated, this, [this](int row, int) { openRow(row); });
    // The store may already hold this table, in which case no signal would come; this call draws
    // what is there or starts the first read.
    follow(m_table);
}

QString DbTableViewPage::caption() const {
    return m_caption->text();
}

QString DbTableViewPage::bodyText() const {
    return m_stack->currentWidget() == m_message ? m_message->text() : QString();
}

void DbTableViewPage::follow(const QString& table) {
    if (table != m_table) return;
    const AsyncValue<DbTablePage> state = m_container.read(dbTableRowsProvider).rows(m_table);
    if (state.isLoading()) {
        m_stack->setCurrentIndex(0);
        return;
    }
    if (state.hasError()) {
        m_message->setText(QStringLiteral("Error cargando filas:\n") + state.errorMessage());
        m_stack->setCurrentWidget(m_message);
        return;
    }
    // Kept as the source for openRow(): grid row r is m_page.rows[r], so both must change
    // together.
    m_page = state.value();
    if (m_page.rows.isEmpty()) {
        m_message->setText(QStringLiteral("Tabla vacía."));
        m_stack->setCurrentWidget(m_message);
        return;
    }
    // With 100 rows loaded out of 250 this reads "Mostrando 100 de 250 filas"; when nothing was
    // cut off, only the total is given.
    m_caption->setText(m_page.rows.size() < m_page.total
                           ? QStringLiteral("Mostrando ") + QString::number(m_page.rows.size()) + QStringLiteral(" de ") +
                                 QString::number(m_page.total) + QStringLiteral(" filas")
                           : formatCount(m_page.total, QStringLiteral("fila"), QStringLiteral("filas")));
    // clear() removes items and headers but keeps the dimensions, so both counts are set anew, and
    // the column count before the labels, which need existing columns.
    m_grid->clear();
    m_grid->setColumnCount(int(m_page.columns.size()));
    m_grid->setRowCount(int(m_page.rows.size()));
    m_grid->setHorizontalHeaderLabels(m_page.columns);
    for (int r = 0; r < m_page.rows.size(); ++r) {
        for (int c = 0; c < m_page.rows[r].size(); ++c) {
            auto* item = new QTableWidgetItem(tableCellText(m_page.rows[r][c]));
            item->setToolTip(item->text().left(500));
            m_grid->setItem(r, c, item);
        }
    }
    m_grid->resizeColumnsToContents();
    for (int c = 0; c < m_grid->columnCount(); ++c) m_grid->setColumnWidth(c, std::min(280, m_grid->columnWidth(c)));
    m_stack->setCurrentIndex(2);
}

void DbTableViewPage::openRow(int row) {
    if (row < 0 || row >= m_page.rows.size()) return;
    DbValues values;
    // Stops at the shorter side: 5 names and 4 cells give 4 pairs and no read past the end.
    for (int c = 0; c < m_page.columns.size() && c < m_page.rows[row].size(); ++c)
        values.emplace_back(m_page.columns[c], m_page.rows[row][c]);
    startDetached(editRow(QPointer<DbTableViewPage>(this), std::move(values)));
}

// The sheet hangs on the window, not on the page, so either can disappear while the coroutine
// waits; both are held by QPointer and checked after the await. The page is used unchecked only
// before that point.
QCoro::Task<void> DbTableViewPage::editRow(QPointer<DbTableViewPage> self, DbValues row) {
    QPointer<RowEditSheet> sheet = new RowEditSheet(self->m_container, self->m_table, std::move(row), self->window());
    auto shown = showUntilClosed(QPointer<QDialog>(sheet.data()));
    co_await shown;
    if (!sheet) co_return;
    const QString outcome = sheet->outcome();
    delete sheet.data();
    if (self && !outcome.isEmpty()) self->m_snack->showMessage(outcome, false);
}

// Builds one block per declared column, in the order of m_meta, with an input that depends on the
// column's type. Editable inputs are filed by column name in the maps from which save() reads them
// back.
RowEditSheet::RowEditSheet(Container& container, QString table, DbValues row, QWidget* parent)
    : BottomSheet(parent, HandleTone::Outline), m_container(container), m_table(std::move(table)), m_row(std::move(row)) {
    setObjectName(QStringLiteral("rowEditSheet"));
    m_meta = container.read(dbInspectorProvider).columnsMeta(m_table);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* form = new QVBoxLayout(inner);
    form->setContentsMargins(20, 0, 20, 16);
    form->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Editar fila"));
    title->setProperty("pvRole", QStringLiteral("pageTitle"));
    form->addWidget(title);
    for (const DbColumnMeta& c : m_meta) {
        QString label = c.name + QStringLiteral("  ·  ") + dbColTypeName(c.type);
        if (c.isPrimaryKey) label += QStringLiteral("  · PK");
        if (c.nullable) label += QStringLiteral("  · nullable");
        const db::SqlValue* stored = rowValueOf(m_row, c.name);
        // A declared column missing from the row is shown and compared as null.
        const db::SqlValue value = stored ? *stored : db::SqlValue{};
        auto* box = new QVBoxLayout;
        box->setSpacing(2);
        // These columns enter none of the maps, so save() can't list them as changed; the stored
        // key values stay usable to find the row.
        if (c.isPrimaryKey || c.type == DbColType::Blob || c.type == DbColType::Other) {
            auto* l = new QLabel(label);
            l->setProperty("pvRole", QStringLiteral("muted"));
            auto* v = new QLabel(db::isNull(value) ? QStringLiteral("NULL") : rowValueText(value));
            v->setTextInteractionFlags(Qt::TextSelectableByMouse);
            v->setWordWrap(true);
            box->addWidget(l);
            box->addWidget(v);
        } else if (c.type == DbColType::Boolean && c.nullable) {
            // NULL stays NULL unless chosen otherwise.
            auto* l = new QLabel(label);
            auto* combo = new QComboBox;
            combo->setObjectName(QStringLiteral("bool_") + c.name);
            combo->setAccessibleName(c.name);
            combo->addItems({QStringLiteral("NULL"), QStringLiteral("false"), QStringLiteral("true")});
            const std::optional<bool> b = rowValueAsBool(value);
            // Index 0 is NULL, 1 false and 2 true, the order of the items above; save() relies on
            // the same numbers.
            combo->setCurrentIndex(!b ? 0 : (*b ? 2 : 1));
            m_triStates.insert(c.name, combo);
            box->addWidget(l);
            box->addWidget(combo);
        } else if (c.type == DbColType::Boolean) {
            auto* check = new QCheckBox(label);
            check->setObjectName(QStringLiteral("bool_") + c.name);
            check->setChecked(rowValueAsBool(value).value_or(false));
            m_toggles.insert(c.name, check);
            box->addWidget(check);
        } else {
            auto* l = new QLabel(label);
            auto* edit = new QLineEdit(rowValueText(value));
            edit->setObjectName(QStringLiteral("field_") + c.name);
            edit->setAccessibleName(c.name);
            l->setBuddy(edit);
            if (c.type == DbColType::Integer) {
                // Filters characters only: "1-2" gets through, and whether it is a number is left
                // to parseRowField() in save().
                edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9\\-]*")), edit));
                edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
            } else if (c.type == DbColType::Real) {
                edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.\\-]*")), edit));
                edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
            } else if (c.type == DbColType::DateTime) {
                edit->setPlaceholderText(QStringLiteral("segundos Unix o AAAA-MM-DD[THH:MM:SS]"));
            }
            auto* error = new QLabel;
            error->setProperty("pvRole", QStringLiteral("error"));
            error->hide();
            m_fields.insert(c.name, edit);
            m_errors.insert(c.name, error);
            box->addWidget(l);
            box->addWidget(edit);
            box->addWidget(error);
            if (c.nullable) {
                auto* hint = new QLabel(QStringLiteral("vacío = NULL"));
                hint->setProperty("pvRole", QStringLiteral("muted"));
                box->addWidget(hint);
            }
        }
        form->addLayout(box);
    }
    m_save = new QPushButton(QStringLiteral("Guardar"));
    m_save->setObjectName(QStringLiteral("rowSave"));
    m_save->setIcon(materialIcon(QStringLiteral("save"), palette().color(QPalette::ButtonText), 18));
    form->addSpacing(-8);
    form->addWidget(m_save);
    form->addStretch(1);
    scroll->setWidget(inner);
    body()->addWidget(scroll, 1);
    connect(m_save, &QPushButton::clicked, this, &RowEditSheet::save);
}

// Collects the changed columns, then the values that identify the row, and hands both to write().
// A map gives null for a column it lacks, so at most one of the three input branches applies and
// read-only columns fall through them all.
void RowEditSheet::save() {
    // Set from the start of a write until it fails; a second call in between would otherwise send
    // the same update twice.
    if (m_busy) return;
    DbValues changes;
    bool valid = true;
    for (const DbColumnMeta& c : m_meta) {
        const db::SqlValue* stored = rowValueOf(m_row, c.name);
        const db::SqlValue before = stored ? *stored : db::SqlValue{};
        if (QCheckBox* check = m_toggles.value(c.name)) {
            const std::optional<bool> was = rowValueAsBool(before);
            // An unreadable stored value counts as changed whatever the box shows: left unchecked,
            // it is written as 0.
            if (!was || *was != check->isChecked()) changes.emplace_back(c.name, qint64(check->isChecked() ? 1 : 0));
            continue;
        }
        if (QComboBox* combo = m_triStates.value(c.name)) {
            const db::SqlValue after = combo->currentIndex() == 0 ? db::SqlValue{}
                                                                  : db::SqlValue{qint64(combo->currentIndex() == 2 ? 1 : 0)};
            const std::optional<bool> was = rowValueAsBool(before);
            const std::optional<bool> now = combo->currentIndex() == 0 ? std::nullopt
                                                                       : std::optional<bool>(combo->currentIndex() == 2);
            // NULL and false differ here: moving from index 0 to 1 writes 0, while a stored 1 left
            // at index 2 adds nothing.
            if (was != now) changes.emplace_back(c.name, after);
            continue;
        }
        QLineEdit* edit = m_fields.value(c.name);
        if (!edit) continue;
        const RowFieldParse parsed = parseRowField(c, edit->text());
        QLabel* error = m_errors.value(c.name);
        // Runs for valid text too, which hides an error left by an earlier attempt.
        error->setText(parsed.error);
        error->setVisible(!parsed.ok());
        if (!parsed.ok()) {
            // The loop goes on, so a single attempt marks each bad field; one of them is enough to
            // hold back the whole row.
            valid = false;
            continue;
        }
        if (rowValueChanged(before, parsed.value)) changes.emplace_back(c.name, parsed.value);
    }
    if (!valid) return;
    if (changes.empty()) {
        m_outcome = QStringLiteral("Sin cambios");
        accept();
        return;
    }
    // Taken from the stored row rather than the inputs, since those are the values the row was
    // read with. A key of two columns gives two pairs.
    DbValues identifier;
    for (const DbColumnMeta& c : m_meta) {
        if (!c.isPrimaryKey) continue;
        const db::SqlValue* stored = rowValueOf(m_row, c.name);
        identifier.emplace_back(c.name, stored ? *stored : db::SqlValue{});
    }
    // With no declared key, the full row as it was read serves to find it.
    if (identifier.empty()) identifier = m_row;
    // Set before the start, because write() clears the flag on failure and may get there without
    // waiting.
    m_busy = true;
    m_save->setEnabled(false);
    startDetached(write(QPointer<RowEditSheet>(this), std::move(identifier), std::move(changes)));
}

// Container and table name are taken out first, as the sheet may be gone after the await. The
// update has gone through by then either way, so both stores are invalidated before self is
// checked.
QCoro::Task<void> RowEditSheet::write(QPointer<RowEditSheet> self, DbValues identifier, DbValues changes) {
    Container* container = &self->m_container;
    const QString table = self->m_table;
    try {
        auto task = container->read(dbInspectorProvider).updateRow(table, std::move(identifier), std::move(changes));
        const qint64 changed = co_await task;
        container->read(dbTableRowsProvider).invalidate(table);
        container->read(dbTablesProvider).invalidate();
        if (!self) co_return;
        // Set before accept(), since editRow() reads it once the sheet has closed. m_busy stays
        // true, so no further write starts while it closes.
        self->m_outcome = QString::number(changed) + QStringLiteral(" fila(s) actualizada(s)");
        self->accept();
    } catch (const std::exception& e) {
        if (!self) co_return;
        self->m_busy = false;
        self->m_save->setEnabled(true);
        self->m_failure = QStringLiteral("Error al guardar: ") + QString::fromStdString(e.what());
        // Repeated failures reuse one bar instead of stacking new ones on the panel.
        auto* bar = self->findChild<SnackBar*>();
        if (!bar) bar = new SnackBar(self->panel());
        bar->showError(self->m_failure);
    }
}

}  // namespace palvenor::devtools
