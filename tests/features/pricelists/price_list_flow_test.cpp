// A manager's path through the price list screens against the development server in-process, by
// keyboard and mouse: the lists page, a new list for a shop another list held, three prices from
// the whole catalogue (the last one saved straight from its field), a bulk adjustment, a return to
// the general price, the tax mode, leaving with unsaved changes and deleting the list; then a
// product's "Precios" tab and note. Screenshots of the page, the editor wide and narrow and each
// dialog, in both themes, go to build/<preset>/tests/artifacts/.

#include "../in_process_server.h"

#include "app/app_frame.h"
#include "core/async/tasks.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/all_clients.h"
#include "core/grpc/grpc_providers.h"
#include "core/permissions/module_permissions_provider.h"
#include "core/router/app_router.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "database/app_database.h"
#include "database/daos/products_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/catalog/presentation/product_detail_page.h"
#include "features/catalog/presentation/product_form_page.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/device/domain/device_info_provider.h"
#include "features/pos/data/services/pos_price_list_resolver.h"
#include "features/price_lists/data/price_list_grpc_datasource.h"
#include "features/price_lists/presentation/item_prices_tab.h"
#include "features/price_lists/presentation/list_prices_note.h"
#include "features/price_lists/presentation/price_list_dialogs.h"
#include "features/price_lists/presentation/price_list_editor_notifier.h"
#include "features/price_lists/presentation/price_list_editor_page.h"
#include "features/price_lists/presentation/price_list_rows.h"
#include "features/price_lists/presentation/price_lists_page.h"
#include "features/price_lists/price_lists_feature.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_services.h"
#include "support/view_test_kit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QScrollArea>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace price_list_flow_test {

using namespace palvenor;
using namespace palvenor::test;

const QString kOrg = QStringLiteral("1280f160-5797-43c2-8e00-e572178f3196");
const QString kProvidencia = QStringLiteral("0f9ee7de-8df8-4ba8-90f1-47414ca21aea");
const QString kMilk = QStringLiteral("2fddc90a-1b0f-4d2d-ab95-773910e54e8f");  // in both seeded lists
const QString kBiscuits = QStringLiteral("Despensa > Galletas");

void flowClick(QWidget* target) {
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->isVisible());
    ASSERT_TRUE(target->isEnabled());
    // A check box or radio button takes clicks on its box and label only, at the left of a wide row.
    const bool boxed = qobject_cast<QCheckBox*>(target) || qobject_cast<QRadioButton*>(target);
    const QPoint at = boxed ? QPoint(10, target->height() / 2) : target->rect().center();
    mouseClickAt(target, at);
}

// Lets a page change's fades end: a dialog pictures what is behind it when it opens.
void settlePages() {
    waitUntil([] { return false; }, kPageFadeOutMs + 100);
}

void clickPill(PillSegmentedControl* pills, int index) {
    ASSERT_NE(pills, nullptr);
    mouseClickAt(pills, pills->pillRect(index).center().toPoint());
}

int rowNamed(PriceListRowModel* model, const QString& name) {
    for (int i = 0; i < model->rows().size(); ++i) {
        if (model->rows()[i].item.name == name) return i;
    }
    return -1;
}

// The tick box of a row, clicked where the delegate draws it.
void clickRowBox(PriceListRowsView* view, int row) {
    ASSERT_GE(row, 0);
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    mouseClickAt(view->viewport(), PriceListRowDelegate::checkRect(rect, view->rowDelegate()->wide()).center());
}

QStringList shownNames(PriceListRowModel* model) {
    QStringList out;
    for (const PriceRowView& r : model->rows()) out << r.item.name;
    return out;
}

QStringList visibleChipNames(PriceListEditorPage* page) {
    QStringList out;
    for (QLabel* l : page->storeChips()->findChildren<QLabel*>("priceStoreChipName")) {
        if (l->isVisible()) out << l->text();
    }
    return out;
}

std::optional<qint64> currentOf(PriceListRowModel* model, const QString& name) {
    for (const PriceRowView& r : model->rows()) {
        if (r.item.name == name) return r.current;
    }
    return std::nullopt;
}

ProductsCompanion flowProduct(const QString& id, const QString& name, const QString& category, qint64 priceCents,
                              qint64 costCents = 0) {
    return ProductsCompanion{.id = id,
                             .orgId = kOrg,
                             .sku = "SKU-" + id.right(4),
                             .name = name,
                             .unitPriceCents = priceCents,
                             .costCents = costCents,
                             .taxRatePct = 19.0,
                             .categoryPath = category,
                             .active = true,
                             .createdAt = QDateTime::currentDateTime(),
                             .updatedAt = QDateTime::currentDateTime()};
}

class PriceListFlowTest : public ::testing::Test {
protected:
    static constexpr const char* kKey = "price-list-flow-key";

    PriceListFlowTest() {
        server = startInProcessServer(c, root, kKey);
        auth::SignInRequest request;
        request.set_username("admin");
        request.set_password("aromos-admin-2026");
        auto& channel = c.read(api::grpcChannelProvider);
        const auto reply = run(api::AuthServiceClient(channel, api::ApiKeyInterceptor::create(c)).signIn(request));
        run(c.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(kOrg, QString::fromStdString(reply.sessiontoken()),
                                                          QString::fromStdString(reply.userid()), QStringLiteral("Carolina"),
                                                          QStringLiteral("admin@losaromos.cl"), QStringLiteral("Administrador"),
                                                          QStringList{}, QStringList{})));
        // The local catalogue the editor searches.
        run(c.read(appDatabaseProvider)
                .dao<ProductsDao>()
                .upsertAll({flowProduct("a1a1a1a1-0000-4000-8000-000000000001", "Galletas Tritón Vainilla", kBiscuits, 69000,
                                        40000),
                            flowProduct("a1a1a1a1-0000-4000-8000-000000000002", "Galletas McKay Limón", kBiscuits, 99000,
                                        60000),
                            flowProduct("a1a1a1a1-0000-4000-8000-000000000003", "Galletas Obsesión", kBiscuits, 129000),
                            // Searches match the category too: the milk stays out of "galletas".
                            flowProduct(kMilk, "Leche Entera Colun 1 L", QStringLiteral("Lácteos > Leches"), 115000,
                                        80000)}));
        AppRouter& router = c.read(routerProvider);
        RouterInputs in;
        in.session = RouterSession::signedIn(QStringLiteral("t1"));
        in.device = DeviceRecordStatus::Registered;
        router.setInputs(in);
        registerPriceListsFeature(c);
        area = new RoutedPageArea(router);
        area->resize(1280, 860);
        area->show();
        QApplication::setActiveWindow(area);
    }
    ~PriceListFlowTest() override {
        delete area;
        waitUntil([] { return false; }, 50);
        c.dispose();
        server->shutdown();
    }

    QList<pricing::PriceListEntity> serverLists() { return run(c.read(priceListGrpcDatasourceProvider).listPriceLists()); }

    PriceListsPage* listsPage() { return area->currentPage() ? area->currentPage()->findChild<PriceListsPage*>() : nullptr; }
    PriceListEditorPage* editor() { return qobject_cast<PriceListEditorPage*>(area->currentPage()); }

    // At 1366x768 (the window's title bar taken off), a new list's editor over the whole catalogue,
    // the query typed into its search.
    PriceListEditorPage* newListOverTheCatalogue(const QString& query) {
        area->resize(1366, 728);
        c.read(routerProvider).go(QStringLiteral("/catalog/prices"));
        PriceListsPage* lists = waitForLists(2);
        if (!lists) return nullptr;
        flowClick(lists->actions()->barButton());
        if (!waitUntil([&] { return editor() && editor()->notifier()->current(); })) return nullptr;
        PriceListEditorPage* page = editor();
        settlePages();
        clickPill(page->modePills(), 1);
        EXPECT_EQ(page->mode(), PriceListEditorPage::Mode::all);
        page->searchField()->setFocus();
        typeInto(page->searchField(), query);
        return page;
    }

    PriceListsPage* waitForLists(int cards) {
        PriceListsPage* page = nullptr;
        waitUntil([&] {
            page = listsPage();
            return page && page->shownView() == page->listView() && page->listCards().size() == cards;
        });
        return page;
    }

    TempRoot root;
    std::unique_ptr<devserver::DevServer> server;
    Container c;
    RoutedPageArea* area = nullptr;
};

TEST_F(PriceListFlowTest, ManagerCreatesAdjustsAndDeletesAList) {
    AppRouter& router = c.read(routerProvider);
    router.go(QStringLiteral("/catalog/prices"));
    PriceListsPage* lists = waitForLists(2);
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(lists->generalLine()->text(), "Los Aromos Maipú");  // the one shop without a list
    saveThemedScreenshots(area, QStringLiteral("price_lists_page"), kPageFadeOutMs + 100);

    // ---- a new list for the shop "Lista general" held ----
    flowClick(lists->actions()->barButton());
    ASSERT_TRUE(waitUntil([&] { return editor() && editor()->notifier()->current(); }));
    PriceListEditorPage* page = editor();
    EXPECT_EQ(router.currentLocation(), "/catalog/prices/new");
    EXPECT_EQ(page->titleLabel()->text(), "Nueva lista de precios");
    EXPECT_FALSE(page->saveButton()->isEnabled());
    EXPECT_FALSE(page->deleteButton()->isVisible());
    page->nameField()->setFocus();
    typeInto(page->nameField(), QStringLiteral("Aeropuerto"));
    EXPECT_TRUE(page->saveButton()->isEnabled());  // a name alone makes a new list savable

    ASSERT_TRUE(waitUntil([&] { return page->addStoreChip()->isEnabled(); }));
    settlePages();
    flowClick(page->addStoreChip());
    auto* picker = findVisible<StorePickerDialog>();
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->boxes().size(), 3);
    EXPECT_EQ(picker->subtitleOf(2), nullptr);  // Maipú uses no list
    ASSERT_NE(picker->subtitleOf(0), nullptr);
    EXPECT_EQ(picker->subtitleOf(0)->text(), "Usa \"Lista general\"");
    flowClick(picker->boxes()[0]);
    EXPECT_EQ(picker->subtitleOf(0)->text(), "Deja de usar \"Lista general\"");
    saveThemedScreenshots(picker, QStringLiteral("price_list_store_picker"));
    flowClick(picker->doneButton());
    ASSERT_TRUE(waitUntil([&] { return visibleChipNames(page) == QStringList{"Los Aromos Providencia"}; }));

    // ---- three prices from the whole catalogue ----
    EXPECT_TRUE(page->tableMessage()->text().startsWith("Esta lista todavía no tiene precios propios."));
    EXPECT_TRUE(page->tableMessageButton()->isVisible());
    clickPill(page->modePills(), 1);
    EXPECT_EQ(page->mode(), PriceListEditorPage::Mode::all);
    page->searchField()->setFocus();
    typeInto(page->searchField(), QStringLiteral("galletas"));
    EXPECT_EQ(page->query(), "");  // applied only after the pause
    ASSERT_TRUE(waitUntil([&] { return page->rowModel()->rows().size() == 3; }));
    EXPECT_EQ(page->query(), "galletas");
    auto typePrice = [&](const QString& name, const QString& pesos, bool leave) {
        QWidget* field = page->rowsView()->editRow(rowNamed(page->rowModel(), name));
        ASSERT_NE(field, nullptr);
        auto* edit = field->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        typeInto(edit, pesos);
        if (leave) pressEnter(edit);
    };
    typePrice("Galletas Tritón Vainilla", "790", true);
    typePrice("Galletas McKay Limón", "1090", true);
    EXPECT_EQ(currentOf(page->rowModel(), "Galletas Tritón Vainilla"), 790);
    EXPECT_EQ(page->summaryLabel()->text().contains("2 cambios sin guardar"), true);
    EXPECT_FALSE(page->includeTaxBox()->isEnabled());
    EXPECT_EQ(page->includeTaxNote()->text(), "Guarda los precios pendientes antes de cambiar esto.");
    saveThemedScreenshots(area, QStringLiteral("price_list_editor_wide"));
    // The third price is typed and "Guardar" pressed without leaving the field.
    typePrice("Galletas Obsesión", "1290", false);
    flowClick(page->saveButton());
    auto* confirm = findVisible<SavePriceListDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->lineTexts(),
              (QStringList{"Cambian 3 precios", "Se aplica en Los Aromos Providencia",
                           "Los Aromos Providencia deja de usar \"Lista general\"",
                           "Las cajas de esas sucursales cobran el precio nuevo al sincronizar"}));
    saveThemedScreenshots(confirm, QStringLiteral("price_list_save_confirmation"));
    flowClick(confirm->saveButton());
    ASSERT_TRUE(waitUntil([&] { return page->snackBar()->message() == "Lista guardada."; }));
    EXPECT_EQ(page->titleLabel()->text(), "Aeropuerto");
    EXPECT_TRUE(page->deleteButton()->isVisible());
    EXPECT_FALSE(page->saveButton()->isEnabled());
    const auto afterCreate = serverLists();
    ASSERT_EQ(afterCreate.size(), 3);
    const pricing::PriceListEntity created = afterCreate.last();
    EXPECT_EQ(created.name, "Aeropuerto");
    EXPECT_EQ(created.storeIds, QStringList{kProvidencia});
    EXPECT_EQ(created.entryCount, 3);
    EXPECT_TRUE(afterCreate.first().storeIds.isEmpty());  // "Lista general" lost its shop

    // ---- "Ajustar %" on two prices, ending in 90 ----
    clickPill(page->modePills(), 0);
    ASSERT_EQ(page->rowModel()->rows().size(), 3);
    // The first tick shows the selection bar in its kept place: the rows stay under the pointer.
    const int rowsTop = page->rowsView()->mapTo(page, QPoint(0, 0)).y();
    clickRowBox(page->rowsView(), rowNamed(page->rowModel(), "Galletas Tritón Vainilla"));
    QCoreApplication::processEvents();
    EXPECT_EQ(page->selectionCount()->text(), "1 seleccionado");
    EXPECT_EQ(page->rowsView()->mapTo(page, QPoint(0, 0)).y(), rowsTop);
    clickRowBox(page->rowsView(), rowNamed(page->rowModel(), "Galletas McKay Limón"));
    EXPECT_EQ(page->selectionCount()->text(), "2 seleccionados");
    flowClick(page->adjustButton());
    auto* adjust = findVisible<BulkAdjustDialog>();
    ASSERT_NE(adjust, nullptr);
    EXPECT_FALSE(adjust->applyButton()->isEnabled());
    typeInto(adjust->percentField(), QStringLiteral("10"));
    flowClick(adjust->currentBaseButton());
    adjust->roundingBox()->setFocus();
    sendKey(adjust->roundingBox(), Qt::Key_End);
    EXPECT_EQ(adjust->roundingBox()->currentText(), "Terminado en 90");
    EXPECT_EQ(adjust->note()->text(), "Ejemplo: $1.990 → $2.190");
    saveThemedScreenshots(adjust, QStringLiteral("price_list_bulk_adjust"));
    flowClick(adjust->applyButton());
    ASSERT_TRUE(waitUntil([&] { return currentOf(page->rowModel(), "Galletas Tritón Vainilla") == 890; }));
    EXPECT_EQ(currentOf(page->rowModel(), "Galletas McKay Limón"), 1190);
    EXPECT_EQ(currentOf(page->rowModel(), "Galletas Obsesión"), 1290);
    EXPECT_TRUE(page->selection().isEmpty());

    // The header's box ticks every shown row and clears them again; each click redraws the
    // table, which hands the header a new action while the clicked one still runs.
    flowClick(page->tableHeader()->selectAllBox());
    EXPECT_EQ(page->selection().size(), shownNames(page->rowModel()).size());
    EXPECT_TRUE(page->tableHeader()->selectAllBox()->isChecked());
    flowClick(page->tableHeader()->selectAllBox());
    EXPECT_TRUE(page->selection().isEmpty());
    EXPECT_FALSE(page->tableHeader()->selectAllBox()->isChecked());

    // ---- "Volver al general" for one of them ----
    clickRowBox(page->rowsView(), rowNamed(page->rowModel(), "Galletas Obsesión"));
    flowClick(page->backToGeneralButton());
    EXPECT_EQ(shownNames(page->rowModel()), (QStringList{"Galletas Tritón Vainilla", "Galletas McKay Limón"}));
    // A removal alone does not lock the tax mode, pending prices do.
    EXPECT_FALSE(page->includeTaxBox()->isEnabled());
    EXPECT_EQ(page->saveButton()->text(), "Guardar (3)");

    // ---- narrow editor ----
    area->resize(760, 900);
    ASSERT_TRUE(waitUntil([&] { return !page->isWide(); }));
    EXPECT_TRUE(page->narrowSelectAll()->isVisible());
    EXPECT_FALSE(page->tableHeader()->isVisible());
    saveThemedScreenshots(area, QStringLiteral("price_list_editor_narrow"));
    area->resize(1280, 860);
    ASSERT_TRUE(waitUntil([&] { return page->isWide(); }));

    flowClick(page->saveButton());
    confirm = findVisible<SavePriceListDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->lineTexts().mid(0, 2),
              (QStringList{"Cambian 2 precios", "1 producto vuelve al precio general"}));
    flowClick(confirm->saveButton());
    ASSERT_TRUE(waitUntil([&] { return !page->saveButton()->isEnabled() && !page->isSaving(); }));

    // ---- the tax mode: prices typed without tax from now on ----
    ASSERT_TRUE(page->includeTaxBox()->isEnabled());
    page->includeTaxBox()->setFocus();
    sendKey(page->includeTaxBox(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_FALSE(page->notifier()->current()->draft.includeTax());
    EXPECT_EQ(page->includeTaxNote()->text(), "Tecleas el neto; el precio con IVA se calcula y es el que cobra la caja.");
    EXPECT_EQ(page->tableHeader()->titles().mid(2, 2), (QStringList{"PRECIO NETO", "CON IVA"}));
    flowClick(page->saveButton());
    confirm = findVisible<SavePriceListDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->lineTexts().contains("Cambia cómo se teclean los precios; los guardados no cambian"));
    flowClick(confirm->saveButton());
    ASSERT_TRUE(waitUntil([&] { return !page->saveButton()->isEnabled() && !page->isSaving(); }));
    EXPECT_FALSE(serverLists().last().includeTax);

    // ---- leaving with unsaved changes asks first ----
    page->nameField()->setFocus();
    typeInto(page->nameField(), QStringLiteral(" Norte"));
    flowClick(page->backButton());
    auto* discard = findVisible<ConfirmDialog>();
    ASSERT_NE(discard, nullptr);
    EXPECT_EQ(discard->objectName(), "discardPriceListDialog");
    EXPECT_EQ(discard->cancelButton()->text(), "Seguir editando");
    saveThemedScreenshots(discard, QStringLiteral("price_list_discard"));
    flowClick(discard->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return !discard->isVisible(); }));
    EXPECT_EQ(router.currentLocation(), "/catalog/prices/new");
    EXPECT_FALSE(router.pop());  // every pop asks, not only the back button
    discard = findVisible<ConfirmDialog>();
    ASSERT_NE(discard, nullptr);
    flowClick(discard->confirmButton());
    // Back on the lists, which load again: the new list is there, its name as saved.
    lists = waitForLists(3);
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(lists->generalLine()->text(), "Los Aromos Maipú");

    // ---- open it from its card and delete it ----
    ClickableCard* card = nullptr;
    for (ClickableCard* cc : lists->listCards()) {
        if (cc->property("priceListId").toString() == created.id) card = cc;
    }
    ASSERT_NE(card, nullptr);
    card->setFocus();
    sendKey(card, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return editor() && editor()->notifier()->current(); }));
    page = editor();
    EXPECT_EQ(page->titleLabel()->text(), "Aeropuerto");
    EXPECT_EQ(page->nameField()->text(), "Aeropuerto");  // the discarded rename is gone
    settlePages();
    flowClick(page->deleteButton());
    auto* del = findVisible<ConfirmDialog>();
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->messageText(), "Sus sucursales vuelven a cobrar el precio general.");
    saveThemedScreenshots(del, QStringLiteral("price_list_delete"));
    flowClick(del->confirmButton());
    lists = waitForLists(2);
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(lists->generalLine()->text(), "Los Aromos Providencia, Los Aromos Maipú");
    EXPECT_EQ(serverLists().size(), 2);
}

// At 1366x768 (the window's title bar taken off) the editor's rows, once scrolled, have the page's
// height: the name, shops and tax card steps aside and five rows show whole where three did;
// back at the top the card returns. Only the rows scroll.
TEST_F(PriceListFlowTest, TheEditorsRowsTakeThePageOnceScrolled) {
    QList<ProductsCompanion> more;
    for (int i = 10; i < 30; ++i) {
        more << flowProduct(QStringLiteral("a1a1a1a1-0000-4000-8000-0000000000%1").arg(i),
                            QStringLiteral("Galletas Surtidas %1").arg(i), kBiscuits, 50000 + i * 1000);
    }
    run(c.read(appDatabaseProvider).dao<ProductsDao>().upsertAll(more));
    PriceListEditorPage* page = newListOverTheCatalogue(QStringLiteral("galletas"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->rowModel()->rows().size() >= 20; }));
    settlePages();
    QListView* rows = page->rowsView();
    const int rowHeight = rows->visualRect(page->rowModel()->index(0, 0)).height();
    ASSERT_GT(rowHeight, 0);
    const QPoint at = rows->viewport()->rect().center();
    QWheelEvent wheel(QPointF(at), rows->viewport()->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, -360), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(rows->viewport(), &wheel);
    settlePages();
    EXPECT_GE(rows->viewport()->height() / rowHeight, 5) << rows->viewport()->height() << " / " << rowHeight;
    for (QScrollArea* other : page->findChildren<QScrollArea*>()) {
        if (other->isVisible()) { EXPECT_EQ(other->verticalScrollBar()->maximum(), 0) << other->objectName().toStdString(); }
    }
    saveThemedScreenshots(area, QStringLiteral("price_list_editor_scrolled"));
    rows->verticalScrollBar()->setValue(0);
    settlePages();
    EXPECT_TRUE(page->nameField()->isVisible());
}

// At 1366x768 (the window's title bar taken off) the editor opens with the rows it has room for in
// sight, before anything is scrolled: the name, shops and tax card is one band in the wide layout and
// the selection's bar floats over the rows' foot only while rows are ticked, so four rows show whole.
TEST_F(PriceListFlowTest, TheEditorsRowsShowWholeBeforeAnythingIsScrolled) {
    run(c.read(appDatabaseProvider)
            .dao<ProductsDao>()
            .upsertAll({flowProduct(QStringLiteral("a1a1a1a1-0000-4000-8000-000000000004"), QStringLiteral("Galletas Frac"),
                                    kBiscuits, 89000)}));
    PriceListEditorPage* page = newListOverTheCatalogue(QStringLiteral("galletas"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->rowModel()->rows().size() == 4; }));
    settlePages();
    PriceListRowsView* rows = page->rowsView();
    ASSERT_EQ(rows->verticalScrollBar()->value(), 0);
    for (int i = 0; i < 4; ++i) {
        const QRect row = rows->visualRect(page->rowModel()->index(i, 0));
        EXPECT_TRUE(rows->viewport()->rect().contains(row)) << "row " << i << " is not whole in sight";
    }
    EXPECT_TRUE(page->nameField()->isVisible());
    saveThemedScreenshots(area, QStringLiteral("price_list_editor_opening"));

    // A tick brings the selection's bar over the rows' foot; the rows stay where they were.
    const int firstTop = rows->visualRect(page->rowModel()->index(0, 0)).top();
    clickRowBox(rows, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->selectionCount()->text(), "1 seleccionado");
    EXPECT_TRUE(page->adjustButton()->isVisible());
    EXPECT_EQ(rows->visualRect(page->rowModel()->index(0, 0)).top(), firstTop);
    saveThemedScreenshots(area, QStringLiteral("price_list_editor_selection"));
}

TEST_F(PriceListFlowTest, AProductShowsItsPriceInEveryList) {
    // The product as the catalogue opens it: its dialog, whose "Precios" tab and price note the
    // price lists fill in through the container.
    startDetached(openProductDetail(area, c, std::nullopt, kMilk));
    auto* detail = findVisible<ProductDetailPage>();
    ASSERT_NE(detail, nullptr);
    QPointer<QWidget> dialog = detail->window();
    auto* note = detail->form()->findChild<ListPricesNote*>();
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(waitUntil([&] { return note->text().endsWith("Esas listas no cambian con este precio."); }));
    EXPECT_EQ(note->text(), "Precio general. Con precio propio: Lista general $1.090 · Lista Ñuñoa $1.130. Esas listas "
                            "no cambian con este precio.");
    QTabBar* tabBar = detail->tabs()->tabBar();
    ASSERT_EQ(tabBar->tabText(2), "Precios");
    mouseClickAt(tabBar, tabBar->tabRect(2).center());
    auto* tab = qobject_cast<ItemPricesTab*>(detail->tabs()->currentWidget());
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(waitUntil([&] { return tab->tiles().size() == 3; }));
    EXPECT_EQ(tab->tiles()[0]->title(), "Precio general");
    EXPECT_EQ(tab->tiles()[0]->value(), "$1.150");
    EXPECT_EQ(tab->tiles()[0]->subtitle(), "Los Aromos Maipú");
    EXPECT_EQ(tab->tiles()[1]->title(), "Lista general");
    EXPECT_EQ(tab->tiles()[1]->value(), "$1.090");
    EXPECT_EQ(tab->tiles()[1]->diff(), QString(QChar(0x2212)) + "5,2%");
    EXPECT_EQ(tab->tiles()[1]->subtitle(), "Los Aromos Providencia");
    EXPECT_EQ(tab->tiles()[2]->title(), "Lista Ñuñoa");
    saveThemedScreenshots(dialog, QStringLiteral("item_prices_tab"));

    // Without the permission the list tiles lead nowhere.
    const QString before = c.read(routerProvider).currentLocation();
    c.read(modulePermissionsProvider).setModules({QStringLiteral("catalog"), QStringLiteral("catalog.products")});
    ASSERT_TRUE(waitUntil([&] { return tab->tiles().size() == 3 && !tab->tiles()[1]->isTappable(); }));
    flowClick(tab->tiles()[1]);
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(c.read(routerProvider).currentLocation(), before);
    EXPECT_TRUE(dialog && dialog->isVisible());

    // With it, a tap closes the product and opens the list's editor.
    c.read(modulePermissionsProvider).setModules({});
    ASSERT_TRUE(waitUntil([&] { return tab->tiles().size() == 3 && tab->tiles()[1]->isTappable(); }));
    const QString listId = tab->tiles()[1]->property("priceListId").toString();
    flowClick(tab->tiles()[1]);
    ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    EXPECT_EQ(c.read(routerProvider).currentLocation(), "/catalog/prices/" + listId);
    ASSERT_TRUE(waitUntil([&] { return editor() && editor()->notifier()->current(); }));
    EXPECT_EQ(editor()->titleLabel()->text(), "Lista general");
}

// The till side of a save: a terminal of a shop of the list charges the new price after its next
// price-list pull, for a list typed with tax and for a net one (the server works out the gross
// price the till charges).
TEST_F(PriceListFlowTest, ATillChargesTheSavedPriceAfterItsNextPull) {
    registerSyncFeature(c);
    struct Case {
        const char* shopName;
        qint64 typedPesos;
        qint64 chargedCents;  // the price with tax
    };
    const QList<Case> cases = {
        {"Los Aromos Providencia", 990, 99000},  // "Lista general", typed with tax
        {"Los Aromos Ñuñoa", 1000, 119000},      // "Lista Ñuñoa", typed net at 19 %
    };
    auto& channel = c.read(api::grpcChannelProvider);
    api::StoreServiceClient storeClient(channel, api::ApiKeyInterceptor::create(c));
    const auto stores = run(storeClient.getStoresByOrg({}));
    auto tillPrice = [&] {
        const auto milk = run(c.read(appDatabaseProvider).dao<ProductsDao>().findById(kMilk));
        const auto charged = run(c.read(posPriceListResolverProvider).product(milk));
        return charged ? charged->unitPriceCents : -1;
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.shopName);
        QString storeId;
        QString listId;
        for (const auto& s : stores.stores()) {
            if (s.name() == tc.shopName) {
                storeId = QString::fromStdString(s.id());
                listId = QString::fromStdString(s.pricelistid());
            }
        }
        ASSERT_FALSE(listId.isEmpty());
        // A terminal registered in that shop pulls its list.
        device::RegisterDeviceRequest reg;
        reg.set_storeid(storeId.toStdString());
        reg.set_name("Caja 1");
        reg.set_certfingerprint("aa:bb");
        reg.set_os("linux");
        const auto device = run(api::DeviceServiceClient(channel, api::ApiKeyInterceptor::create(c)).registerDevice(reg));
        DeviceInfoEntity record;
        record.id = QString::fromStdString(device.id());
        record.storeId = storeId;
        record.name = QStringLiteral("Caja 1");
        run(c.read(deviceInfoProvider).save(record));
        ASSERT_TRUE(run(syncEngine(c).runEntity(QStringLiteral("price_lists"), kOrg))->ok());
        const qint64 before = tillPrice();
        EXPECT_NE(before, 115000);  // the list's price, not the general one
        EXPECT_NE(before, tc.chargedCents);

        // The manager saves a new price for the milk in that list.
        auto editor = c.read(priceListEditorProvider, listId);
        ASSERT_TRUE(waitUntil([&] { return editor->current() != nullptr; }));
        const PriceRowItem row = editor->current()->rows.value(pricing::PriceItemRef{kMilk, false});
        ASSERT_EQ(row.name, "Leche Entera Colun 1 L");
        editor->setPrice(row, tc.typedPesos);
        run(editor->save());
        EXPECT_EQ(tillPrice(), before);  // nothing changes at the till before it pulls

        ASSERT_TRUE(run(syncEngine(c).runEntity(QStringLiteral("price_lists"), kOrg))->ok());
        EXPECT_EQ(tillPrice(), tc.chargedCents);
    }
}

}  // namespace price_list_flow_test
