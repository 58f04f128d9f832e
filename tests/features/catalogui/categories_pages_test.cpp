// The category page and its form along a manager's path against the development server: the tree,
// choosing a parent, creating a subcategory with its automatic slug, deleting, and the picker's
// "Nueva" dialog; screenshots in both themes.

#include "catalog_ui_fixture.h"

#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/categories/data/category_grpc_datasource.h"
#include "features/categories/presentation/categories_page.h"
#include "features/categories/presentation/category_picker_sheet.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QToolButton>


namespace categories_pages_test {
using namespace palvenor;
using namespace palvenor::test;

class CategoryPagesTest : public CatalogUiFixture {
protected:
    CategoriesPage* openPage() {
        auto* page = new CategoriesPage(c, CategoriesPage::Frame::Route);
        show(page);
        EXPECT_TRUE(waitUntil([&] { return page->countLine()->isVisible(); }, 10000));
        return page;
    }
    int rowOf(CategoriesPage* page, const QString& name) {
        for (int i = 0; i < page->model()->rowCount(); ++i) {
            if (page->model()->rowAt(i)->node->category.name == name) return i;
        }
        return -1;
    }
    QString idOf(CategoriesPage* page, const QString& name) {
        const int row = rowOf(page, name);
        return row < 0 ? QString() : page->model()->rowAt(row)->node->category.id;
    }
};


TEST_F(CategoryPagesTest, ChoosesAParentCreatesASubcategoryAndDeletesIt) {
    signInAndPull();
    const int listed = int(run(c.read(categoryGrpcDatasourceProvider).listCategories()).size());
    CategoriesPage* page = openPage();
    EXPECT_EQ(page->countLine()->text(), QStringLiteral("%1 categorías").arg(listed));
    EXPECT_EQ(page->newButton()->text(), QStringLiteral("Nueva categoría"));
    const int roots = page->model()->rowCount();

    // Expanding a root shows its children one level deeper.
    const QString drinks = idOf(page, QStringLiteral("Bebidas"));
    ASSERT_FALSE(drinks.isEmpty());
    page->toggleExpanded(drinks);
    EXPECT_GT(page->model()->rowCount(), roots);
    const int soda = rowOf(page, QStringLiteral("Gaseosas"));
    ASSERT_GE(soda, 0);
    EXPECT_EQ(page->model()->rowAt(soda)->depth, 1);
    page->toggleExpanded(idOf(page, QStringLiteral("Gaseosas")));
    EXPECT_EQ(page->model()->rowAt(rowOf(page, QStringLiteral("Regulares")))->depth, 2);

    // Editing: placing the cursor in the name keeps the stored slug; a change of the name's text
    // derives it anew.
    const int sodaRow = rowOf(page, QStringLiteral("Gaseosas"));
    page->openForm(page->model()->rowAt(sodaRow)->node->category);
    CategoryFormPage* sodaForm = findVisible<CategoryFormPage>(&window);
    ASSERT_NE(sodaForm, nullptr);
    EXPECT_EQ(sodaForm->slugField()->text(), QStringLiteral("bebidas-gaseosas"));
    QLineEdit* sodaName = sodaForm->nameField();
    click(sodaName, QPoint(4, sodaName->height() / 2));
    sendKey(sodaName, Qt::Key_End);
    sendKey(sodaName, Qt::Key_Home);
    sodaName->setCursorPosition(3);
    EXPECT_EQ(sodaForm->slugField()->text(), QStringLiteral("bebidas-gaseosas"));
    sendKey(sodaName, Qt::Key_End);
    typeInto(sodaName, QStringLiteral(" Light"));
    EXPECT_EQ(sodaForm->slugField()->text(), QStringLiteral("gaseosas-light"));
    // Escape with the typed name asks before throwing it away; "Descartar" closes.
    sendKey(sodaForm, Qt::Key_Escape);
    ConfirmDialog* asking = discardQuestionOf(sodaForm);
    ASSERT_NE(asking, nullptr);
    windowClick(asking->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return findVisible<CategoryFormPage>(&window, 100) == nullptr; }, 5000));

    // Tapping a row makes it the parent of the next category; tapping again clears it.
    page->tapRow(idOf(page, QStringLiteral("Regulares")));
    EXPECT_EQ(page->newButton()->text(), QStringLiteral("Subcategoría de \"Regulares\""));
    EXPECT_TRUE(page->selectionBar()->isVisible());
    EXPECT_EQ(page->selectionText()->text(), QStringLiteral("Padre seleccionado: Regulares"));
    saveThemedScreenshots(&window, QStringLiteral("categories_tree"), 200);

    page->newButton()->click();
    CategoryFormPage* form = findVisible<CategoryFormPage>(&window);
    ASSERT_NE(form, nullptr);
    typeInto(form->nameField(), QStringLiteral("Lácteos y Huevos"));
    EXPECT_EQ(form->slugField()->text(), QStringLiteral("lacteos-y-huevos"));
    saveThemedScreenshots(form->window(), QStringLiteral("category_form_new"), 200);
    form->submitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return findVisible<CategoryFormPage>(&window, 100) == nullptr; }, 10000));
    // The refresh keeps the selection and the open branches; the new child sits under its parent.
    ASSERT_TRUE(waitUntil([&] { return page->countLine()->text() == QStringLiteral("%1 categorías").arg(listed + 1); }));
    EXPECT_EQ(page->newButton()->text(), QStringLiteral("Subcategoría de \"Regulares\""));
    page->toggleExpanded(idOf(page, QStringLiteral("Regulares")));
    const int made = rowOf(page, QStringLiteral("Lácteos y Huevos"));
    ASSERT_GE(made, 0);
    EXPECT_EQ(page->model()->rowAt(made)->depth, 3);
    EXPECT_EQ(page->model()->rowAt(made)->node->category.path, QStringLiteral("Bebidas / Gaseosas / Regulares / Lácteos y Huevos"));

    // A slug typed by hand stays while the name changes.
    page->openForm(page->model()->rowAt(made)->node->category);
    form = findVisible<CategoryFormPage>(&window);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->slugField()->text(), QStringLiteral("lacteos-y-huevos"));
    form->slugField()->setFocus();
    typeInto(form->slugField(), QStringLiteral("-x"));
    typeInto(form->nameField(), QStringLiteral(" Frescos"));
    EXPECT_EQ(form->slugField()->text(), QStringLiteral("lacteos-y-huevos-x"));
    saveThemedScreenshots(form->window(), QStringLiteral("category_form_edit"), 200);

    // A taken slug: the server's message, and the dialog stays.
    form->slugField()->clear();
    typeInto(form->slugField(), QStringLiteral("lacteos"));
    form->submitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !form->snackBar()->message().isEmpty(); }, 10000));
    EXPECT_EQ(form->snackBar()->message(), QStringLiteral("Ya existe una categoría con ese identificador."));
    EXPECT_TRUE(form->isVisible());

    // Deleting: the server keeps it, inactive, and the tree marks it.
    form->deleteButton()->click();
    ConfirmDialog* question = findVisible<ConfirmDialog>(&window);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageText(),
              QStringLiteral("¿Seguro que deseas eliminar \"Lácteos y Huevos\"?\nLa categoría quedará inactiva."));
    question->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return findVisible<CategoryFormPage>(&window, 100) == nullptr; }, 10000));
    ASSERT_TRUE(waitUntil([&] {
        const int row = rowOf(page, QStringLiteral("Lácteos y Huevos"));
        return row >= 0 && !page->model()->rowAt(row)->node->category.active;
    }, 10000));
    saveThemedScreenshots(&window, QStringLiteral("categories_tree_inactive"), 200);
}

// "Guardar" on an empty form says both fields are missing; typing the name fills the slug for the
// person, and both messages go.
TEST_F(CategoryPagesTest, TheSlugsMessageGoesOnceTheNameFillsIt) {
    signInAndPull();
    window.resize(1366, 768);
    CategoriesPage* page = openPage();
    page->newButton()->click();
    CategoryFormPage* form = findVisible<CategoryFormPage>(&window);
    ASSERT_NE(form, nullptr);
    clickInWindow(form->submitButton());
    ASSERT_EQ(form->nameError(), QStringLiteral("El nombre es obligatorio"));
    ASSERT_EQ(form->slugError(), QStringLiteral("El slug es obligatorio"));
    clickInWindow(form->nameField());
    typeInto(form->nameField(), QStringLiteral("Panadería"));
    EXPECT_EQ(form->slugField()->text(), QStringLiteral("panaderia"));
    EXPECT_EQ(form->nameError(), QString());
    EXPECT_EQ(form->slugError(), QString());
    EXPECT_FALSE(form->slugField()->property("error").toBool());
    // A check that runs on the change itself keeps its message: only a later change clears it.
    form->slugField()->clear();
    clickInWindow(form->submitButton());
    EXPECT_EQ(form->slugError(), QStringLiteral("El slug es obligatorio"));
    sendKey(form, Qt::Key_Escape);
}

TEST_F(CategoryPagesTest, PickerOffersLeavesAndReloadsAfterItsCategoryDialog) {
    signInAndPull();
    QPointer<CategoryPickerSheet> sheet = new CategoryPickerSheet(c, &window);
    window.show();
    sheet->show();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }, 10000));
    for (const CategoryEntity& cat : sheet->shown()) {
        EXPECT_NE(cat.name, QStringLiteral("Bebidas"));
        EXPECT_NE(cat.name, QStringLiteral("Gaseosas"));  // it has subcategories now
    }
    typeInto(sheet->searchField(), QStringLiteral("zzz"));
    EXPECT_EQ(sheet->messageText(), QStringLiteral("Sin resultados."));
    sheet->searchField()->clearSearch();
    EXPECT_TRUE(sheet->messageText().isEmpty());

    // "Nueva": the category page in a dialog; a subcategory made there turns its leaf into a parent.
    startDetached(sheet->openNewCategoryForm());
    CategoriesPage* page = findVisible<CategoriesPage>(&window);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->countLine()->isVisible(); }, 10000));
    page->toggleExpanded([&] {
        for (int i = 0; i < page->model()->rowCount(); ++i) {
            if (page->model()->rowAt(i)->node->category.name == QStringLiteral("Lácteos")) {
                return page->model()->rowAt(i)->node->category.id;
            }
        }
        return QString();
    }());
    QString milks;
    for (int i = 0; i < page->model()->rowCount(); ++i) {
        if (page->model()->rowAt(i)->node->category.name == QStringLiteral("Leches")) milks = page->model()->rowAt(i)->node->category.id;
    }
    ASSERT_FALSE(milks.isEmpty());
    page->tapRow(milks);
    page->newButton()->click();
    CategoryFormPage* form = findVisible<CategoryFormPage>(&window);
    ASSERT_NE(form, nullptr);
    typeInto(form->nameField(), QStringLiteral("Leches sin lactosa"));
    form->submitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return findVisible<CategoryFormPage>(&window, 100) == nullptr; }, 10000));
    // Closing the page's dialog makes the picker read the list again.
    QDialog* pageDialog = qobject_cast<QDialog*>(page->window());
    ASSERT_NE(pageDialog, nullptr);
    pageDialog->reject();
    ASSERT_TRUE(waitUntil([&] {
        if (sheet->isLoading()) return false;
        bool newLeaf = false;
        bool oldLeaf = false;
        for (const CategoryEntity& cat : sheet->shown()) {
            newLeaf |= cat.name == QStringLiteral("Leches sin lactosa");
            oldLeaf |= cat.id == milks;
        }
        return newLeaf && !oldLeaf;
    }, 10000));
    sheet->reject();
    delete sheet;
}

}  // namespace categories_pages_test
