/*
 * Lets the user pick an economic activity from the locally stored codes. The field opens a modal
 * sheet, the sheet redraws itself whenever the shared list or the typed query changes, and the
 * choice comes back as the selected() signal. The sheet keeps the filtered list it last drew,
 * because a chosen row is just an index into it. Field and sheet can both vanish while the sheet
 * is open, so the coroutine follows them through guarded pointers.
 */
#include "features/settings/presentation/acteco_picker_field.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/search_text_field.h"

#include <QVBoxLayout>

namespace palvenor {

ActecoSearchSheet::ActecoSearchSheet(Container& container, QWidget* parent)
    : SearchSheet(parent, QStringLiteral("Buscar giro"), QStringLiteral("Nombre o código…"), 0), m_container(container) {
    setObjectName(QStringLiteral("actecoSearchSheet"));
    // The first read of the provider creates the notifier and starts its database read. The
    // connections come before reload(), so the state changes it causes reach refresh().
    ActecoListNotifier& list = container.read(actecoProvider);
    connect(&list, &StateHolderBase::changed, this, &ActecoSearchSheet::refresh);
    connect(this, &SearchSheet::queryChanged, this, &ActecoSearchSheet::refresh);
    // The list is read once per process; an empty one may have been filled by a pull since.
    if (const auto* held = list.state().valueOrNull(); (held && held->isEmpty()) || list.state().hasError()) list.reload();
    // A list that was loaded earlier sends no signal now, so the first drawing is asked for here.
    refresh();
}

// Typing " pan " searches for "PAN" and finds it anywhere in a description, not just at the start.
// A blank query returns the full list.
QList<ActecoEntity> ActecoSearchSheet::filter(const QList<ActecoEntity>& all, const QString& query) {
    const QString q = query.trimmed().toUpper();
    if (q.isEmpty()) return all;
    QList<ActecoEntity> out;
    for (const ActecoEntity& a : all) {
        if (a.descripcion.toUpper().contains(q) || a.codigo.contains(q)) out.append(a);
    }
    return out;
}

void ActecoSearchSheet::refresh() {
    const auto& state = m_container.read(actecoProvider).state();
    if (state.isLoading()) {
        showLoading();
        return;
    }
    if (state.hasError()) {
        showMessage(QStringLiteral("Error al cargar el catálogo: ") + state.errorMessage(), true);
        return;
    }
    const QList<ActecoEntity>& all = state.value();
    m_shown = filter(all, query());
    if (m_shown.isEmpty()) {
        // An empty catalogue and a query without matches get different texts, since a new query
        // helps only in the second case.
        showMessage(all.isEmpty() ? QStringLiteral("Sin catálogo sincronizado") : QStringLiteral("Sin resultados"));
        return;
    }
    // The row callback holds its own copy, so it stays valid after m_shown is replaced by the next
    // query; QList shares the data until one of them changes.
    const QList<ActecoEntity> rows = m_shown;
    showRows(static_cast<int>(rows.size()), [rows](int i) { return PickerRow{rows[i].descripcion, rows[i].codigo, {}}; });
}

// The bounds test covers both no chosen row (negative) and an index beyond the rows last shown.
std::optional<ActecoEntity> ActecoSearchSheet::chosen() const {
    if (chosenRow() < 0 || chosenRow() >= m_shown.size()) return std::nullopt;
    return m_shown[chosenRow()];
}

ActecoPickerField::ActecoPickerField(Container& container, const QString& currentText, QWidget* parent)
    : QWidget(parent), m_container(container) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_box = new PickerFieldBox(QString(), QStringLiteral("work_outline"), QStringLiteral("Seleccionar giro…"), this);
    layout->addWidget(m_box);
    setFocusProxy(m_box);
    setCurrentText(currentText);
    connect(m_box, &PickerFieldBox::clearRequested, this, &ActecoPickerField::cleared);
    connect(m_box, &PickerFieldBox::openRequested, this, [this] { startDetached(open()); });
}

void ActecoPickerField::setCurrentText(const QString& text) { m_box->setText(text); }

QCoro::Task<void> ActecoPickerField::open() { return runSheet(QPointer<ActecoPickerField>(this), &m_container); }

// Static with a guarded pointer, so nothing is reached through `this` after the wait. A second
// call while the sheet is open returns at once.
QCoro::Task<void> ActecoPickerField::runSheet(QPointer<ActecoPickerField> field, Container* container) {
    if (!field || field->m_sheet) co_return;
    QPointer<ActecoSearchSheet> sheet = new ActecoSearchSheet(*container, field);
    field->m_sheet = sheet;
    co_await showUntilClosed(QPointer<QDialog>(sheet.data()));
    // Cleared before the early returns below, so the field can open a sheet again whatever the
    // outcome.
    if (field) field->m_sheet = nullptr;
    if (!sheet) co_return;
    // Copied out before the sheet is handed to deleteLater(); a sheet closed without accepting
    // gives no choice.
    const std::optional<ActecoEntity> choice = sheet->result() == QDialog::Accepted ? sheet->chosen() : std::nullopt;
    sheet->deleteLater();
    if (!field) co_return;
    // Emitted last, because a connected slot may destroy the field.
    if (choice) Q_EMIT field->selected(choice->codigo, choice->descripcion);
}

}  // namespace palvenor
