/*
 * Lets the user pick one leaf category from a sheet, or say that there is none. showCategoryPicker
 * opens the sheet and waits for it to close; meanwhile load fills m_offered, the search narrows it
 * into m_shown, and render draws whichever of loading, error, empty or rows applies. A pick is
 * stored in m_choice before accept, because the caller reads it only after the sheet has closed.
 * Coroutines here hold the sheet through a QPointer and test it after each wait before touching
 * it.
 */
#include "features/categories/presentation/category_picker.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/search_text_field.h"
#include "features/catalog/presentation/catalog_dialog.h"
#include "features/categories/data/category_grpc_datasource.h"
#include "features/categories/presentation/categories_page.h"
#include "features/categories/presentation/category_picker_sheet.h"

#include <QSet>
#include <QTimer>

namespace palvenor {

// Takes two passes because a child may stand before or after its parent in the list. With A, B
// (parent A) and C, the first pass collects A, and the second keeps B and C.
QList<CategoryEntity> pickableCategories(const QList<CategoryEntity>& all) {
    QSet<QString> parents;
    for (const CategoryEntity& c : all) {
        if (c.parentId) parents.insert(*c.parentId);
    }
    QList<CategoryEntity> out;
    for (const CategoryEntity& c : all) {
        if (!parents.contains(c.id)) out.append(c);
    }
    return out;
}

QList<CategoryEntity> filterPickableCategories(const QList<CategoryEntity>& offered, const QString& query) {
    // Trimming comes before the empty test, so a query of spaces alone offers the whole list.
    const QString q = query.toLower().trimmed();
    if (q.isEmpty()) return offered;
    QList<CategoryEntity> out;
    for (const CategoryEntity& c : offered) {
        if (c.name.toLower().contains(q) || c.path.toLower().contains(q) || c.slug.toLower().contains(q)) out.append(c);
    }
    return out;
}

CategoryPickerSheet::CategoryPickerSheet(Container& container, QWidget* parent)
    : PickerSheet({.name = QStringLiteral("categoryPicker"),
                   .title = QStringLiteral("Seleccionar categoría"),
                   .noneLabel = QStringLiteral("Sin categoría"),
                   .searchHint = QStringLiteral("Buscar categoría…"),
                   .focusSearch = false},
                  parent),
      m_container(container) {
    connect(this, &PickerSheet::newRequested, this, [this] { startDetached(openNewCategoryForm()); });
    connect(this, &PickerSheet::noneRequested, this, [this] {
        // A choice without a category, which is not the same as no choice: an empty m_choice is
        // what a dismissal leaves behind.
        m_choice = CategoryPickerChoice{};
        accept();
    });
    connect(this, &PickerSheet::retryRequested, this, [this] { startDetached(load()); });
    connect(this, &PickerSheet::rowChosen, this, &CategoryPickerSheet::choose);
    connect(searchField(), &SearchTextField::changed, this, [this](const QString& text) { applySearch(text); });
    // Waits for the event loop, so the first load runs after construction has finished. With this
    // as context, the timer does nothing if the sheet is destroyed first.
    QTimer::singleShot(0, this, [this] { startDetached(load()); });
}

void CategoryPickerSheet::choose(int row) {
    // The row counts within m_shown, the filtered list, and not within m_offered. A row outside it
    // is ignored and the sheet stays open.
    if (row < 0 || row >= m_shown.size()) return;
    m_choice = CategoryPickerChoice{CategoryPickerResult{m_shown[row].id, m_shown[row].path}};
    accept();
}

QCoro::Task<void> CategoryPickerSheet::load() {
    return runLoad(QPointer<CategoryPickerSheet>(this), &m_container);
}

// Static, so that nothing after the wait can reach a member through a dangling this. The sheet is
// used unchecked up to the wait because load has just passed its own live pointer.
QCoro::Task<void> CategoryPickerSheet::runLoad(QPointer<CategoryPickerSheet> sheet, Container* container) {
    sheet->m_loadingFlag = true;
    sheet->m_error.reset();
    sheet->render();
    std::optional<QList<CategoryEntity>> all;
    try {
        auto task = container->read(categoryGrpcDatasourceProvider).listCategories();
        all = co_await task;
    } catch (...) {
        // Whatever failed, the same short text.
    }
    // The sheet may have been destroyed during the request, so this test must come before any use
    // of it.
    if (!sheet) co_return;
    if (all) {
        sheet->m_offered = pickableCategories(*all);
        sheet->m_shown = sheet->m_offered;  // a reload shows them all, whatever the field holds
    } else {
        sheet->m_error = QStringLiteral("No se pudieron cargar las categorías.");
    }
    // Cleared before render, which would otherwise go on showing the loading view.
    sheet->m_loadingFlag = false;
    sheet->render();
    Q_EMIT sheet->loaded();
}

void CategoryPickerSheet::applySearch(const QString& text) {
    // Filters m_offered and not the rows on show, so shortening the query brings rows back.
    m_shown = filterPickableCategories(m_offered, text);
    render();
}

// The order of the tests matters: loading hides an old error, and an error hides the rows that a
// failed reload leaves in m_shown.
void CategoryPickerSheet::render() {
    if (m_loadingFlag) {
        showLoading();
        return;
    }
    if (m_error) {
        showMessage(*m_error, true, true);
        return;
    }
    if (m_shown.isEmpty()) {
        showMessage(searchField()->text().isEmpty() ? QStringLiteral("No hay categorías.") : QStringLiteral("Sin resultados."),
                    false);
        return;
    }
    const CategoryPickerSheet* self = this;
    // The callback reads m_shown when it is called and keeps no copy, so each change of m_shown
    // needs a new render to match the row count.
    showRows(int(m_shown.size()), [self](int i) {
        const CategoryEntity& c = self->m_shown.at(i);
        return PickerRow{c.name, c.path, QString()};
    });
}

QCoro::Task<void> CategoryPickerSheet::openNewCategoryForm() {
    QPointer<CategoryPickerSheet> sheet(this);
    Container* container = &m_container;
    QPointer<CatalogDialog> dialog = new CatalogDialog(this, QSize(600, 700));
    dialog->setPage(new CategoriesPage(*container, CategoriesPage::Frame::Dialog));
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    if (dialog) dialog->deleteLater();
    if (!sheet) co_return;
    // A category made there is offered once it has no subcategories.
    auto reload = sheet->load();
    co_await reload;
}

QCoro::Task<std::optional<CategoryPickerChoice>> showCategoryPicker(QWidget* context, Container& container) {
    QPointer<CategoryPickerSheet> sheet = new CategoryPickerSheet(container, context);
    co_await showUntilClosed(QPointer<QDialog>(sheet.data()));
    if (!sheet) co_return std::nullopt;
    // Anything but an accepted close counts as a dismissal. The choice is copied out before the
    // sheet is handed over for deletion.
    std::optional<CategoryPickerChoice> choice = sheet->result() == QDialog::Accepted ? sheet->choice() : std::nullopt;
    sheet->deleteLater();
    co_return choice;
}

}  // namespace palvenor
