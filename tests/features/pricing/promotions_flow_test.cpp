// The promotions screens along a manager's path, against the development server in-process over
// loopback TLS with a real local database: search, "Ver dadas de baja", a 3x2 on a category minus
// one product turned into a two-part combo and switched off, the errors the form shows, and the
// till pricing with what it pulls afterwards.

#include "../in_process_server.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/all_clients.h"
#include "core/grpc/grpc_providers.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/search_sheet.h"
#include "core/widgets/shared/search_text_field.h"
#include "database/app_database.h"
#include "database/daos/products_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/catalog/presentation/product_picker_field.h"
#include "features/categories/presentation/categories_notifier.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/promotions/data/promotion_grpc_datasource.h"
#include "features/promotions/data/promotion_repository.h"
#include "features/promotions/domain/promotion_engine.h"
#include "features/promotions/domain/promotion_exceptions.h"
#include "features/promotions/presentation/promotion_form_page.h"
#include "features/promotions/presentation/promotion_form_parts.h"
#include "features/promotions/presentation/promotion_list_notifier.h"
#include "features/promotions/presentation/promotions_page.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_services.h"
#include "support/view_test_kit.h"

#include <QApplication>
#include <QCheckBox>
#include <QScrollArea>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace promotions_flow_test {

using namespace palvenor;
using namespace palvenor::test;

const QString kOrg = QStringLiteral("1280f160-5797-43c2-8e00-e572178f3196");
const QString kPanaderia = QStringLiteral("eb1608de-c279-5325-b22a-bb6569787872");
const QString kPanDeMolde = QStringLiteral("a0eeb033-cd74-48e8-85c1-808cfc14d10b");
const QString kQuequeCoco = QStringLiteral("06cd396d-f85a-5415-aa53-dbabcbf3a11e");
const QString kLecheColun = QStringLiteral("2fddc90a-1b0f-4d2d-ab95-773910e54e8f");

void clickWidget(QWidget* target) {
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->isVisible());
    mouseClickAt(target, target->rect().center());
}

// Keyboard: focus the control and press Space, as a user tabbing through the form would.
void pressSpaceOn(QWidget* target) {
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->isVisible());
    target->setFocus(Qt::TabFocusReason);
    sendKey(target, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
}

void chooseReward(PromotionFormPage* form, pricing::PromotionRewardType type) {
    PillSegmentedControl* pills = form->rewardSelector();
    mouseClickAt(pills, pills->pillRect(static_cast<int>(type)).center().toPoint());
}

void replaceText(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    sendKey(field, Qt::Key_Backspace);
    typeInto(field, text);
}

// The colour an icon is drawn in: its most opaque pixel.
QRgb promotionsFlowInk(const QIcon& icon, int size) {
    const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    QRgb best = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > qAlpha(best)) best = image.pixel(x, y);
        }
    }
    return qRgb(qRed(best), qGreen(best), qBlue(best));
}

PromotionCard* cardNamed(PromotionsPage* page, const QString& name) {
    for (PromotionCard* card : page->cards()) {
        if (card->title() == name) return card;
    }
    return nullptr;
}

class PromotionsFlowTest : public ::testing::Test {
protected:
    static constexpr const char* kKey = "promotions-flow-key";

    PromotionsFlowTest() {
        server = startInProcessServer(c, root, kKey);
        // The till's pulls, as the program wires them.
        registerSyncFeature(c);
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
        window.resize(1280, 900);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    ~PromotionsFlowTest() override {
        window.hide();
        // Loads started by the last keystrokes finish before the container goes.
        waitUntil([] { return false; }, 300);
        c.dispose();
        server->shutdown();
    }

    PromotionsPage* showPage() {
        auto* page = new PromotionsPage(c);
        window.layout()->addWidget(page);
        window.show();
        QApplication::setActiveWindow(&window);
        return page;
    }

    // What the server holds now, switched off ones too.
    QList<pricing::PromotionSyncItem> serverPromotions() {
        return run(c.read(promotionGrpcDatasourceProvider).listPromotions(false, QString())).promotions;
    }
    bool categoriesLoaded() { return c.read(categoriesNotifierProvider).loaded() != nullptr; }
    std::optional<pricing::PromotionSyncItem> serverPromotion(const QString& name) {
        for (const auto& item : serverPromotions()) {
            if (item.promotion.name == name) return item;
        }
        return std::nullopt;
    }

    // The till's promotion pull, then what the engine gets of the promotion with that name.
    QList<pricing::PromotionEntity> pulledActive(const QString& name) {
        const auto outcome = run(syncEngine(c).runEntity(QStringLiteral("promotions"), kOrg));
        EXPECT_TRUE(outcome && outcome->ok());
        QList<pricing::PromotionEntity> out;
        for (const auto& p : run(c.read(promotionRepositoryProvider).activeFor(kOrg, QDateTime::currentDateTime()))) {
            if (p.name == name) out << p;
        }
        return out;
    }
    // A cart line of a product as the till's own catalogue holds it.
    pricing::PromoLine tillLine(int index, const QString& productId, int quantity) {
        pricing::PromoLine line;
        line.index = index;
        line.itemId = productId;
        line.quantity = quantity;
        const auto found = run(c.read(appDatabaseProvider).dao<ProductsDao>().findByIds({productId}));
        if (found.size() != 1) {
            ADD_FAILURE() << "not in the till's catalogue: " << productId.toStdString();
            return line;
        }
        line.categoryId = found[0].categoryId;
        line.unitPriceCents = found[0].unitPriceCents;
        line.grossCents = line.unitPriceCents * quantity;
        return line;
    }

    TempRoot root;
    std::unique_ptr<devserver::DevServer> server;
    Container c;
    QWidget window;
};

TEST_F(PromotionsFlowTest, ManagerSearchesAndShowsSwitchedOffPromotions) {
    PromotionsPage* page = showPage();
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("list"); }));
    const qsizetype active = page->cards().size();
    EXPECT_EQ(page->countLine()->text(), promotionCountText(active));
    EXPECT_FALSE(page->inactiveChip()->isChecked());

    // Cards: badges by priority and exclusivity, the summary counts what it cannot name.
    PromotionCard* snacks = cardNamed(page, QStringLiteral("Snacks 2x1 exclusiva"));
    ASSERT_NE(snacks, nullptr);
    EXPECT_EQ(snacks->badges(), (QStringList{QStringLiteral("P9"), QStringLiteral("Exclusiva")}));
    EXPECT_EQ(snacks->summary(), QStringLiteral("2x1 en 1 selección, excepto 1 selección"));
    PromotionCard* plain = cardNamed(page, QStringLiteral("$1.000 de descuento"));
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->badges().isEmpty());
    EXPECT_EQ(plain->summary(), QStringLiteral("$1.000 de descuento en toda la compra, excepto 1 selección — sobre $30.000"));
    EXPECT_EQ(cardNamed(page, QStringLiteral("Cyber aromos")), nullptr);
    saveThemedScreenshots(page, QStringLiteral("promotions_list"));

    // Typed key by key, every key loads; the list ends with the answer to the whole text, found
    // in a description and ignoring case.
    typeInto(page->searchField(), QStringLiteral("SIN LICORES"));
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == 1; }));
    EXPECT_EQ(page->cards()[0]->title(), QStringLiteral("$1.000 de descuento"));
    EXPECT_EQ(page->countLine()->text(), QStringLiteral("1 promoción"));

    // A switched-off promotion shows only with "Ver dadas de baja".
    page->searchField()->clearSearch();
    typeInto(page->searchField(), QStringLiteral("cyber"));
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("empty"); }));
    EXPECT_EQ(page->countLine()->text(), QStringLiteral("0 promociones"));
    EXPECT_EQ(page->messageTitle(), QStringLiteral("Sin promociones"));
    EXPECT_FALSE(page->retryButton()->isVisible());
    clickWidget(page->inactiveChip());
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == 1; }));
    EXPECT_TRUE(page->inactiveChip()->isChecked());
    EXPECT_EQ(page->cards()[0]->badges(), QStringList{QStringLiteral("INACTIVO")});
    EXPECT_FALSE(c.read(promotionListProvider).onlyActive());

    // The list outlives the page: a new page shows it with the search it was loaded with.
    window.layout()->removeWidget(page);
    delete page;
    PromotionsPage* again = showPage();
    EXPECT_EQ(again->searchField()->text(), QStringLiteral("cyber"));
    EXPECT_EQ(again->cards().size(), 1);
    EXPECT_TRUE(again->inactiveChip()->isChecked());

    // Back to every promotion, switched off ones included.
    again->searchField()->clearSearch();
    ASSERT_TRUE(waitUntil([&] { return again->cards().size() == active + 1; }));
    EXPECT_EQ(again->countLine()->text(), promotionCountText(active + 1));
}

TEST_F(PromotionsFlowTest, ManagerBuildsA3x2TurnsItIntoACombo_AndSwitchesItOff) {
    // The till's catalogue, for the product picker and the item names.
    ASSERT_TRUE(run(syncEngine(c).runEntity(QStringLiteral("products"), kOrg))->ok());
    PromotionsPage* page = showPage();
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("list"); }));

    page->actions()->place();
    QPushButton* create = page->actions()->barButton()->isVisible() ? page->actions()->barButton() : page->actions()->fab();
    clickWidget(create);
    PromotionFormPage* form = page->form();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(form->isVisible());
    EXPECT_EQ(form->title()->text(), QStringLiteral("Nueva promoción"));
    EXPECT_EQ(form->activeSwitch(), nullptr);  // a new promotion has no "Estado"
    saveThemedScreenshots(form, QStringLiteral("promotion_form_percentage"));
    // Each reward segment names its kind once, next to its icon.
    QStringList rewardLabels;
    for (const PillItem& item : form->rewardSelector()->items()) rewardLabels << item.label;
    EXPECT_EQ(rewardLabels, (QStringList{QStringLiteral("Porcentaje"), QStringLiteral("Monto"), QStringLiteral("NxM"),
                                         QStringLiteral("Combo")}));

    // Nothing typed: the name and the percentage fail under their fields and nothing is sent.
    const qsizetype before = serverPromotions().size();
    clickWidget(form->saveButton());
    EXPECT_EQ(form->nameError()->text(), QStringLiteral("El nombre es obligatorio"));
    EXPECT_EQ(form->pctError()->text(), QStringLiteral("Entre 0 y 100"));
    EXPECT_FALSE(form->isSaving());

    typeInto(form->nameField(), QStringLiteral("  Panadería 3x2 "));
    chooseReward(form, pricing::PromotionRewardType::fixedAmount);
    saveThemedScreenshots(form, QStringLiteral("promotion_form_amount"));
    chooseReward(form, pricing::PromotionRewardType::freeItems);
    EXPECT_EQ(form->rewardSelector()->selected().toInt(), static_cast<int>(pricing::PromotionRewardType::freeItems));
    // "Paga" as many as "Lleva" fails; the invalid percentage no longer counts.
    replaceText(form->payField(), QStringLiteral("3"));
    clickWidget(form->saveButton());
    EXPECT_TRUE(form->payError()->text().startsWith(QStringLiteral("Debe ser menor que ")));
    EXPECT_TRUE(form->pctError()->isHidden());
    replaceText(form->payField(), QStringLiteral("2"));
    // "Lleva" and "Paga" side by side, once the error under "Paga" has gone too.
    QApplication::processEvents();
    EXPECT_EQ(form->payField()->mapTo(form, QPoint()).y(), form->buyField()->mapTo(form, QPoint()).y());

    // Scope: the category through the list sheet, by keyboard.
    pressSpaceOn(form->wholePurchaseSwitch());
    ASSERT_FALSE(form->state().wholePurchase);
    // Categories load after the form's first frame.
    ASSERT_TRUE(waitUntil([&] { return categoriesLoaded(); }));
    clickWidget(form->addButton(QStringLiteral("Category"), 0));
    auto* sheet = findVisible<PromotionPickSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->shownLabels().contains(QStringLiteral("Panadería")));
    saveThemedScreenshots(sheet, QStringLiteral("promotion_list_sheet"));
    typeInto(sheet->searchField(), QStringLiteral(" PANAD"));
    ASSERT_EQ(sheet->shownLabels(), QStringList{QStringLiteral("Panadería")});
    pressEnter(sheet->searchField());
    ASSERT_TRUE(waitUntil([&] { return form->groupChips(0).size() == 1; }));
    EXPECT_EQ(form->groupChips(0)[0]->label(), QStringLiteral("Panadería"));

    // Minus one product, through the product sheet.
    clickWidget(form->addButton(QStringLiteral("Product"), -1));
    auto* products = findVisible<ProductSearchSheet>();
    ASSERT_NE(products, nullptr);
    typeInto(products->searchField(), QStringLiteral("PAN-002"));
    ASSERT_TRUE(waitUntil([&] { return products->shownBody() == SearchSheet::Body::List && products->shownCount() == 1; }));
    pressEnter(products->searchField());
    ASSERT_TRUE(waitUntil([&] { return form->exclusionChips().size() == 1; }));
    EXPECT_EQ(form->exclusionChips()[0]->label(), QStringLiteral("Queque Castaño Coco 300 g"));
    EXPECT_TRUE(form->warnings().isEmpty());
    EXPECT_EQ(form->preview()->summary(), QStringLiteral("3x2 en Panadería, excepto Queque Castaño Coco 300 g"));
    // The organisation sells products only: no "Servicio".
    EXPECT_EQ(form->addButton(QStringLiteral("Service"), 0), nullptr);
    saveThemedScreenshots(form, QStringLiteral("promotion_form_free_items"));

    clickWidget(form->saveButton());
    ASSERT_TRUE(waitUntil([&] { return page->form() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return cardNamed(page, QStringLiteral("Panadería 3x2")) != nullptr; }));
    EXPECT_EQ(serverPromotions().size(), before + 1);
    {
        const auto saved = serverPromotion(QStringLiteral("Panadería 3x2"));
        ASSERT_TRUE(saved.has_value());
        EXPECT_TRUE(saved->active);
        const pricing::PromotionEntity& p = saved->promotion;
        EXPECT_EQ(p.reward.type, pricing::PromotionRewardType::freeItems);
        EXPECT_EQ(p.reward.buy, 3);
        EXPECT_EQ(p.reward.pay, 2);
        ASSERT_EQ(p.targets.size(), 2);
        EXPECT_EQ(p.targets[0].targetId, kPanaderia);
        EXPECT_EQ(p.targets[0].groupNo, 0);
        EXPECT_EQ(p.targets[1].mode, pricing::PromotionTargetMode::exclude);
        EXPECT_EQ(p.targets[1].targetId, kQuequeCoco);
    }

    // The till prices with it after its next promotion pull: three loaves, one free; the excluded
    // cake of the same category pays full price.
    {
        const auto ours = pulledActive(QStringLiteral("Panadería 3x2"));
        ASSERT_EQ(ours.size(), 1);
        const pricing::PromoLine bread = tillLine(0, kPanDeMolde, 3);
        const pricing::PromoLine excluded = tillLine(1, kQuequeCoco, 3);
        ASSERT_EQ(bread.categoryId, kPanaderia);
        ASSERT_EQ(excluded.categoryId, kPanaderia);
        pricing::PromoContext at;
        at.now = QDateTime::currentDateTime();
        const auto outcome = pricing::applyPromotions(at, {bread, excluded}, ours);
        EXPECT_EQ(outcome.discountOf(0), bread.unitPriceCents);
        EXPECT_EQ(outcome.discountOf(1), 0);
    }

    // Edit: a two-part combo of the loaves (two of them) and a milk, for $3.990.
    clickWidget(cardNamed(page, QStringLiteral("Panadería 3x2"))->card());
    form = page->form();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->title()->text(), QStringLiteral("Editar promoción"));
    ASSERT_TRUE(waitUntil([&] { return form->state().itemNamesLoaded; }));
    EXPECT_EQ(form->exclusionChips()[0]->label(), QStringLiteral("Queque Castaño Coco 300 g"));
    chooseReward(form, pricing::PromotionRewardType::bundlePrice);
    EXPECT_EQ(form->wholePurchaseSwitch(), nullptr);
    ASSERT_EQ(form->groupTitles().size(), 2);
    EXPECT_EQ(form->groupTitles()[1]->text(), QStringLiteral("Parte 2 del combo"));
    ASSERT_NE(form->removeGroupButton(0), nullptr);
    ASSERT_NE(form->removeGroupButton(1), nullptr);
    EXPECT_FALSE(form->quantityMinus(0)->isEnabled());  // one unit is the least
    clickWidget(form->quantityPlus(0));
    EXPECT_TRUE(form->quantityMinus(0)->isEnabled());
    // A third part added and closed again leaves two.
    clickWidget(form->addComboPartButton());
    ASSERT_EQ(form->groupTitles().size(), 3);
    clickWidget(form->removeGroupButton(2));
    ASSERT_EQ(form->groupTitles().size(), 2);
    clickWidget(form->addButton(QStringLiteral("Product"), 1));
    products = findVisible<ProductSearchSheet>();
    ASSERT_NE(products, nullptr);
    typeInto(products->searchField(), QStringLiteral("LAC-001"));
    ASSERT_TRUE(waitUntil([&] { return products->shownBody() == SearchSheet::Body::List && products->shownCount() == 1; }));
    pressEnter(products->searchField());
    ASSERT_TRUE(waitUntil([&] { return form->groupChips(1).size() == 1; }));
    form->comboField()->lineEdit()->setFocus();
    typeInto(form->comboField()->lineEdit(), QStringLiteral("3990"));
    EXPECT_EQ(form->comboField()->text(), QStringLiteral("3.990"));
    EXPECT_EQ(form->preview()->summary(),
              QStringLiteral("combo a $3.990 en Panadería + Leche Entera Colun 1 L, excepto Queque Castaño Coco 300 g"));
    saveThemedScreenshots(form, QStringLiteral("promotion_form_bundle"));
    clickWidget(form->saveButton());
    ASSERT_TRUE(waitUntil([&] { return page->form() == nullptr; }));
    {
        const auto saved = serverPromotion(QStringLiteral("Panadería 3x2"));
        ASSERT_TRUE(saved.has_value());
        const pricing::PromotionEntity& p = saved->promotion;
        EXPECT_EQ(p.reward.type, pricing::PromotionRewardType::bundlePrice);
        EXPECT_EQ(p.reward.bundlePriceCents, 399000);
        ASSERT_EQ(p.targets.size(), 3);
        EXPECT_EQ(p.targets[0].targetId, kPanaderia);
        EXPECT_EQ(p.targets[0].minQty, 2);
        EXPECT_EQ(p.targets[1].targetId, kLecheColun);
        EXPECT_EQ(p.targets[1].groupNo, 1);
        EXPECT_EQ(p.targets[1].minQty, 1);
        EXPECT_EQ(p.targets[2].targetId, kQuequeCoco);
    }

    // The till's next pull brings the combo: two loaves and a milk for $3.990; one loaf is no combo.
    {
        const auto ours = pulledActive(QStringLiteral("Panadería 3x2"));
        ASSERT_EQ(ours.size(), 1);
        EXPECT_EQ(ours[0].reward.type, pricing::PromotionRewardType::bundlePrice);
        const pricing::PromoLine bread = tillLine(0, kPanDeMolde, 2);
        const pricing::PromoLine milk = tillLine(1, kLecheColun, 1);
        const pricing::PromoLine excluded = tillLine(2, kQuequeCoco, 2);
        pricing::PromoContext at;
        at.now = QDateTime::currentDateTime();
        const auto outcome = pricing::applyPromotions(at, {bread, milk, excluded}, ours);
        ASSERT_EQ(outcome.applied.size(), 1);
        EXPECT_EQ(outcome.applied[0].discountCents, bread.grossCents + milk.grossCents - 399000);
        EXPECT_GT(outcome.discountOf(0), 0);
        EXPECT_GT(outcome.discountOf(1), 0);
        EXPECT_EQ(outcome.discountOf(2), 0);
        EXPECT_TRUE(pricing::applyPromotions(at, {tillLine(0, kPanDeMolde, 1), milk}, ours)
                        .applied.isEmpty());
    }

    // Switch it off: it leaves the list of active promotions and the server keeps it inactive.
    ASSERT_TRUE(waitUntil([&] { return cardNamed(page, QStringLiteral("Panadería 3x2")) != nullptr; }));
    clickWidget(cardNamed(page, QStringLiteral("Panadería 3x2"))->card());
    form = page->form();
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->activeSwitch(), nullptr);
    EXPECT_TRUE(form->activeSwitch()->isChecked());
    pressSpaceOn(form->activeSwitch());
    EXPECT_FALSE(form->state().active);
    clickWidget(form->saveButton());
    ASSERT_TRUE(waitUntil([&] { return page->form() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return cardNamed(page, QStringLiteral("Panadería 3x2")) == nullptr; }));
    EXPECT_FALSE(serverPromotion(QStringLiteral("Panadería 3x2"))->active);
    // The till's next pull drops it.
    EXPECT_TRUE(pulledActive(QStringLiteral("Panadería 3x2")).isEmpty());
}

// "Sin ninguna condición, aplica siempre." is said only while it is true: a time window, a day, a
// minimum or a segment ticked with the pointer takes it away, and unticking all brings it back.
TEST_F(PromotionsFlowTest, TheNoConditionNoteGoesWhileAConditionIsOn) {
    PromotionsPage* page = showPage();
    window.resize(1366, 768);
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("list"); }));
    page->openForm(std::nullopt);
    PromotionFormPage* form = page->form();
    ASSERT_NE(form, nullptr);
    QLabel* note = form->noConditionNote();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("Sin ninguna condición, aplica siempre."));
    ASSERT_TRUE(waitUntil([&] { return note->isVisible(); }));

    // A click on a switch's box (the row is wider than its box and text), or on a day chip.
    auto tick = [](QWidget* w) {
        for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(w);
        }
        QCoreApplication::processEvents();
        clickInWindow(w, qobject_cast<QCheckBox*>(w) ? QPoint(10, w->height() / 2) : w->rect().center());
    };
    for (QWidget* condition : std::initializer_list<QWidget*>{form->timeSwitch(), form->dayChips().at(2),
                                                              form->minPurchaseSwitch(), form->segmentsSwitch()}) {
        SCOPED_TRACE(condition->objectName().toStdString());
        tick(condition);
        EXPECT_TRUE(waitUntil([&] { return note->isHidden(); })) << "still said with a condition on";
        tick(condition);
        EXPECT_TRUE(waitUntil([&] { return note->isVisible(); })) << "not said again once it is off";
    }
    tick(form->timeSwitch());
    ASSERT_TRUE(waitUntil([&] { return note->isHidden(); }));
    saveThemedScreenshots(form, QStringLiteral("promotion_form_time_window"));
}

// The preview reads a typed percentage as "Guardar" will (the Chilean way: "1.000" is a thousand,
// "2.5" is no number) and says so, instead of a discount the form then refuses.
TEST_F(PromotionsFlowTest, ThePreviewReadsThePercentageAsGuardarWill) {
    PromotionsPage* page = showPage();
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("list"); }));
    page->openForm(std::nullopt);
    PromotionFormPage* form = page->form();
    ASSERT_NE(form, nullptr);
    typeInto(form->nameField(), QStringLiteral("Semana del pan"));
    const struct {
        const char* typed;
        const char* preview;
        const char* refusal;  // under the field once "Guardar" is pressed; "" when it takes it
    } cases[] = {
        {"1.000", "1.000% no es válido: entre 0 y 100", "Entre 0 y 100"},
        {"2.5", "Porcentaje no válido: usa la coma para los decimales (ej.: 2,5)",
         "Usa la coma para los decimales (ej.: 2,5)"},
        {"150", "150% no es válido: entre 0 y 100", "Entre 0 y 100"},
        {"0", "0% no es válido: entre 0 y 100", "Entre 0 y 100"},
        {"2,5", "2,5% de descuento en toda la compra", ""},
        {"12,345", "12,345% de descuento en toda la compra", ""},
        {"100", "100% de descuento en toda la compra", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        replaceText(form->pctField(), QString::fromUtf8(k.typed));
        EXPECT_EQ(form->preview()->summary(), QString::fromUtf8(k.preview));
        if (*k.refusal == '\0') continue;
        clickWidget(form->saveButton());
        EXPECT_EQ(form->pctError()->text(), QString::fromUtf8(k.refusal));
        EXPECT_FALSE(form->isSaving());
    }
    replaceText(form->pctField(), QStringLiteral("1.000"));
    saveThemedScreenshots(form, QStringLiteral("promotion_form_percentage_refused_preview"));
}

TEST_F(PromotionsFlowTest, FormErrorsShowInTheBannerAndLeaveTheFormUsable) {
    PromotionsPage* page = showPage();
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("list"); }));
    page->openForm(std::nullopt);
    PromotionFormPage* form = page->form();
    ASSERT_NE(form, nullptr);
    typeInto(form->nameField(), QStringLiteral("Sin cervezas"));
    replaceText(form->pctField(), QStringLiteral("10"));
    pressSpaceOn(form->wholePurchaseSwitch());

    // A time window that ends before it starts is refused under the time buttons.
    pressSpaceOn(form->timeSwitch());
    ASSERT_TRUE(form->fromButton()->isVisible());
    EXPECT_EQ(form->fromButton()->text(), QStringLiteral("Desde 12:00"));
    clickWidget(form->fromButton());
    auto* dialog = findVisible<PromotionTimeDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->timeEdit()->setTime(QTime(20, 0));
    clickWidget(dialog->findChild<QPushButton*>(QStringLiteral("promotionTimeAccept")));
    ASSERT_TRUE(waitUntil([&] { return form->fromButton()->text() == QLatin1String("Desde 20:00"); }));
    EXPECT_FALSE(form->timeError()->text().isEmpty());
    clickWidget(form->saveButton());
    EXPECT_FALSE(form->isSaving());
    EXPECT_TRUE(form->timeError()->isVisible());
    pressSpaceOn(form->timeSwitch());
    EXPECT_TRUE(form->timeError()->isHidden());

    // A group wholly inside an exclusion: a parent category excludes its child, and the save is
    // refused in the banner.
    ASSERT_TRUE(waitUntil([&] { return categoriesLoaded(); }));
    const auto chips = [&](int group) { return group < 0 ? form->exclusionChips().size() : form->groupChips(group).size(); };
    auto pickCategory = [&](int group, const QString& label) {
        const qsizetype shownBefore = chips(group);
        clickWidget(form->addButton(QStringLiteral("Category"), group));
        auto* sheet = findVisible<PromotionPickSheet>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return sheet->shownLabels().contains(label); }));
        sheet->list()->setCurrentRow(static_cast<int>(sheet->shownLabels().indexOf(label)));
        pressEnter(sheet->searchField());
        // The pick is over when its chip shows, a turn after the sheet closes; the next "add"
        // button does nothing until then.
        ASSERT_TRUE(waitUntil([&] { return chips(group) == shownBefore + 1; }));
    };
    pickCategory(0, QStringLiteral("Licores / Cervezas"));
    pickCategory(-1, QStringLiteral("Licores"));
    ASSERT_TRUE(waitUntil([&] { return form->warnings().size() == 1; }));
    EXPECT_EQ(form->warnings()[0],
              QStringLiteral("\"Licores / Cervezas\" está dentro de la excepción \"Licores\": no va a recibir el descuento."));
    // Already chosen ids are never offered again.
    clickWidget(form->addButton(QStringLiteral("Category"), -1));
    auto* sheet = findVisible<PromotionPickSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->shownLabels().contains(QStringLiteral("Licores")));
    EXPECT_FALSE(sheet->shownLabels().contains(QStringLiteral("Licores / Cervezas")));
    sendKey(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return findVisible<PromotionPickSheet>(nullptr, 0) == nullptr; }));

    clickWidget(form->saveButton());
    EXPECT_EQ(form->errorMessage(),
              QStringLiteral("Todo lo que incluye la promoción está excluido: nunca se aplicaría. Quita la excepción o cambia "
                             "el alcance."));
    // With the whole purchase, exclusions never block.
    pressSpaceOn(form->wholePurchaseSwitch());
    EXPECT_TRUE(form->warnings().isEmpty());

    // A failed save shows the returned message and "Guardar" works again.
    run(c.read(sessionProvider).clear());
    clickWidget(form->saveButton());
    ASSERT_TRUE(waitUntil([&] { return !form->isSaving(); }));
    EXPECT_EQ(form->errorMessage(), QStringLiteral("No hay una sesión activa."));
    EXPECT_TRUE(form->saveButton()->isEnabled());
    EXPECT_EQ(page->form(), form);

    // Going back without saving still reloads the list: now without a session.
    clickWidget(form->backButton());
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("failure"); }));
    EXPECT_EQ(page->messageTitle(), QStringLiteral("No se pudieron cargar las promociones"));
    EXPECT_EQ(page->messageText(), QStringLiteral("No hay una sesión activa."));
    EXPECT_TRUE(page->retryButton()->isVisible());
}

TEST_F(PromotionsFlowTest, APromotionWithUnknownTextsOpensReadOnly) {
    PromotionsPage* page = showPage();
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("list"); }));
    PromotionCard* card = cardNamed(page, QStringLiteral("Puntos dobles"));
    ASSERT_NE(card, nullptr);
    card->card()->setFocus();
    sendKey(card->card(), Qt::Key_Return);
    PromotionFormPage* form = page->form();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isReadOnly());
    EXPECT_TRUE(form->readOnlyNote()->isVisible());
    EXPECT_FALSE(form->saveButton()->isVisible());
    EXPECT_FALSE(form->nameField()->isEnabled());
    EXPECT_FALSE(form->activeSwitch()->isEnabled());
    // Escape leaves it as the back button does.
    sendKey(form, Qt::Key_Escape);
    EXPECT_EQ(page->form(), nullptr);

    // Loaded from the server, an edit keeps the cap, the minimum quantity and the validity days.
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("list"); }));
    clickWidget(cardNamed(page, QStringLiteral("Quesos y fiambres 15%"))->card());
    form = page->form();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isReadOnly());
    EXPECT_EQ(form->pctField()->text(), QStringLiteral("15"));
    ASSERT_TRUE(waitUntil([&] {
        return form->preview()->summary() ==
               QStringLiteral("15% de descuento (tope $3.000) en Fiambres y Quesos — desde 2 unidades");
    }));
    clickWidget(form->priorityPlus());
    EXPECT_EQ(form->preview()->chips(), QStringList{QStringLiteral("Prioridad 4")});
    clickWidget(form->saveButton());
    ASSERT_TRUE(waitUntil([&] { return page->form() == nullptr; }));
    const auto saved = serverPromotion(QStringLiteral("Quesos y fiambres 15%"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->promotion.priority, 4);
    EXPECT_EQ(saved->promotion.reward.maxDiscountCents, 300000);
    ASSERT_EQ(saved->promotion.rules.size(), 1);
    EXPECT_EQ(saved->promotion.rules[0].ruleType, pricing::PromotionRuleType::minQuantity);
    EXPECT_EQ(saved->validFrom, QStringLiteral("2026-12-01"));
    EXPECT_EQ(saved->validTo, QStringLiteral("2027-03-31"));
}

// The theme switched while the form is open: its bar's arrow and its switches' icons follow, or the
// arrow would be dark on the dark bar.
TEST_F(PromotionsFlowTest, TheFormsIconsFollowAThemeSwitchedWhileItIsOpen) {
    PromotionsPage* page = showPage();
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("list"); }));
    page->openForm(std::nullopt);
    PromotionFormPage* form = page->form();
    ASSERT_NE(form, nullptr);
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    for (const AppTheme& theme : {AppTheme::dark(), AppTheme::light()}) {
        applyTheme(app, theme);
        QCoreApplication::processEvents();
        EXPECT_EQ(promotionsFlowInk(form->backButton()->icon(), 22), theme.scheme.onSurface.rgb());
        EXPECT_EQ(promotionsFlowInk(form->timeSwitch()->icon(), 18), theme.scheme.onSurfaceVariant.rgb());
    }
}

// Answers later for shorter searches, so older requests come back after newer ones.
class SlowForShortSearches : public PromotionGrpcDatasource {
public:
    using PromotionGrpcDatasource::PromotionGrpcDatasource;
    QCoro::Task<PromotionListResult> listPromotions(bool onlyActive, QString search) override {
        return answer(onlyActive, std::move(search));
    }

private:
    static QCoro::Task<PromotionListResult> answer(bool, QString search) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(std::max<qsizetype>(0, 300 - 60 * search.size())));
        if (search == QLatin1String("boom")) throw PromotionUnavailableException();
        PromotionListResult result;
        pricing::PromotionSyncItem item;
        item.promotion.name = search;
        item.active = true;
        result.promotions << item;
        result.total = 1;
        co_return result;
    }
};

TEST_F(PromotionsFlowTest, OnlyTheAnswerToTheLatestSearchIsKept) {
    c.overrideWith(promotionGrpcDatasourceProvider,
                   [](Container& container) { return std::make_shared<SlowForShortSearches>(container); });
    PromotionsPage* page = showPage();
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("list"); }));
    typeInto(page->searchField(), QStringLiteral("vino"));
    // Every answer has come: the short searches answered last and were dropped.
    waitUntil([] { return false; }, 450);
    ASSERT_EQ(page->cards().size(), 1);
    EXPECT_EQ(page->cards()[0]->title(), QStringLiteral("vino"));

    // A failure is a state of its own; typing again replaces it once a load answers.
    page->searchField()->clearSearch();
    typeInto(page->searchField(), QStringLiteral("boom"));
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("failure"); }));
    EXPECT_EQ(page->messageText(), QStringLiteral("No se pudo conectar con el servidor."));
    typeInto(page->searchField(), QStringLiteral("s"));
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("list"); }));
    EXPECT_EQ(page->cards()[0]->title(), QStringLiteral("booms"));
    // The pull-to-refresh runs the same load.
    EXPECT_TRUE(page->refreshArea()->refresh());
    ASSERT_TRUE(waitUntil([&] { return !page->refreshArea()->isRefreshing(); }));
}

}  // namespace promotions_flow_test
