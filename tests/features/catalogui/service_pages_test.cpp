// The services page, the service form and the notice about selling services, along a manager's
// path against the development server and a real database file; screenshots in both themes.

#include "catalog_ui_fixture.h"

#include "core/router/app_router.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/focused_wheel.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "features/categories/presentation/category_picker_sheet.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/services/data/service_grpc_datasource.h"
#include "features/services/data/service_repository_impl.h"
#include "features/services/presentation/service_form_notifier.h"
#include "features/services/presentation/service_form_page.h"
#include "features/services/presentation/service_list_notifier.h"
#include "features/services/presentation/services_page.h"
#include "features/services/services_feature.h"
#include "features/settings/data/settings_grpc_datasource.h"
#include "features/settings/presentation/org_config_providers.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <qcoro/qcorotimer.h>

namespace service_pages_test {
using namespace palvenor;
using namespace palvenor::test;

// Adds the steps the service tests share to the catalog fixture. A test that needs rows calls
// signInAndPullServices before openPage, because the page counts what is in the local table:
// without that copy it reports "0 servicios". The server is asked separately through onServer, so
// a test can compare what was saved there with what the page shows.
class ServicePagesTest : public CatalogUiFixture {
protected:
    // Signs in and copies the server's services into the local table.
    void signInAndPullServices() {
        // The fixture's own pull leaves the services table empty, so the services are fetched and
        // stored in the two steps after it.
        signInAndPull();
        const ServicePage all = run(c.read(serviceGrpcDatasourceProvider).listServicesSync(QString()));
        run(c.read(serviceRepositoryProvider).storeLocally(all.services));
    }
    // The organisation's issuer row, which says what it sells.
    void sells(const QString& value) {
        // The fields not named here keep the companion's defaults. Tests call this before openPage
        // so that the page finds the value when it opens.
        SiiEmisorConfigCompanion row{.orgId = kCatalogUiOrg, .sells = value};
        row.updatedAt = QDateTime::currentDateTime();
        run(db().dao<SiiEmisorConfigDao>().upsert(std::move(row)));
    }
    // The count line becoming visible is the sign that the first list has arrived, so callers can
    // read cards and messages at once. The check is an EXPECT because ASSERT macros return without
    // a value and cannot stand in a function that returns a pointer; after a timeout the test
    // therefore goes on with the page as it is.
    ServicesPage* openPage() {
        auto* page = new ServicesPage(c);
        show(page);
        EXPECT_TRUE(waitUntil([&] { return page->countLine()->isVisible(); }, 10000));
        return page;
    }
    // Asks the server again on every call and does not look in the local table. The answer
    // includes inactive services, which is how the tests can still read a service after it has
    // been switched off or deleted. The name must match exactly, and the first match is returned.
    std::optional<ServiceEntity> onServer(const QString& name) {
        for (const ServiceEntity& s : run(c.read(serviceGrpcDatasourceProvider).listServicesSync(QString())).services) {
            if (s.name == name) return s;
        }
        return std::nullopt;
    }
    // Clicks the middle of the pill, in the control's own coordinates. In the form's pricing
    // control, index 0 is "fixed" and index 1 is "hourly".
    void choosePill(PillSegmentedControl* control, int index) {
        click(control, control->pillRect(index).center().toPoint());
    }
    // Gives nullptr once no form is visible, so waiting for nullptr is how the tests notice that a
    // save or a delete has closed the dialog.
    ServiceFormPage* openedForm() { return findVisible<ServiceFormPage>(&window); }
};

// Matches the whole title and gives nullptr when no card has it. Tests call it again after the
// list has changed instead of keeping an earlier pointer, and wait on nullptr to see a service
// leave the list.
ServiceCard* cardNamed(ServicesPage* page, const QString& name) {
    for (ServiceCard* card : page->cards()) {
        if (card->title() == name) return card;
    }
    return nullptr;
}

// Takes the search from the full list to a partial one, to an empty one and back. The 22 services
// come from the development server's data, so the number here must follow that data when it
// changes.
TEST_F(ServicePagesTest, ListsAndSearchesOnEveryKeystrokeAndClearsToTheWholeList) {
    signInAndPullServices();
    sells(QStringLiteral("both"));
    ServicesPage* page = openPage();
    EXPECT_EQ(page->countLine()->text(), QStringLiteral("22 servicios"));
    EXPECT_EQ(page->cards().size(), 22);
    EXPECT_EQ(page->notice(), nullptr);  // services are sold
    saveThemedScreenshots(&window, QStringLiteral("services_list"), 300);

    // Three letters, three fetches; the list follows the last one.
    typeInto(page->searchField(), QStringLiteral("rep"));
    // Waits for the search text stored with the loaded state. Counting cards would not do, since
    // the answers to "r" and "re" may also be shorter lists and could end the wait too early.
    ASSERT_TRUE(waitUntil([&] {
        const auto* loaded = c.read(serviceListNotifierProvider).loaded();
        return loaded && loaded->search == QStringLiteral("rep");
    }));
    // An empty list would also pass the "fewer than 22" check below, so it is ruled out first.
    ASSERT_FALSE(page->cards().isEmpty());
    EXPECT_LT(page->cards().size(), 22);
    EXPECT_NE(cardNamed(page, QStringLiteral("Reparación de notebook")), nullptr);

    // Nothing found: the message and "Limpiar búsqueda", which brings back everything.
    typeInto(page->searchField(), QStringLiteral("zzz"));
    ASSERT_TRUE(waitUntil([&] { return page->shownMessage() == QStringLiteral("Sin resultados para esta búsqueda."); }));
    ASSERT_TRUE(page->messageView()->button()->isVisible());
    EXPECT_EQ(page->messageView()->button()->text(), QStringLiteral("Limpiar búsqueda"));
    page->messageView()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == 22; }));
    // The button has to empty the field as well as reload the list, or the text on screen would no
    // longer match the rows under it.
    EXPECT_TRUE(page->searchField()->text().isEmpty());
}

// Uses the plain signInAndPull on purpose, so the page opens on an organisation without local
// services.
TEST_F(ServicePagesTest, AnEmptyOrganisationInvitesToCreateTheFirstService) {
    signInAndPull();  // no services in the local table
    ServicesPage* page = openPage();
    EXPECT_EQ(page->countLine()->text(), QStringLiteral("0 servicios"));
    EXPECT_EQ(page->shownMessage(), QStringLiteral("Aún no hay servicios.\nCrea el primero."));
    // With no search typed there is nothing to clear, so the button that accompanies an empty
    // search result stays hidden.
    EXPECT_FALSE(page->messageView()->button()->isVisible());
}

// Follows one new service from the form to the server and back to the list. The form is sent with
// Enter, first empty to see the checks and then filled in, and the saved values are read from the
// server, not from the form.
TEST_F(ServicePagesTest, CreatesAnHourlyServiceByKeyboardAndTheListShowsIt) {
    signInAndPullServices();
    ServicesPage* page = openPage();
    page->actions()->barButton()->click();
    ServiceFormPage* form = openedForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->submitButton()->text(), QStringLiteral("Crear servicio"));
    // A new form starts with the fixed price, and the minimum of hours belongs to hourly pricing.
    EXPECT_FALSE(form->minHoursField()->isVisible());
    saveThemedScreenshots(form, QStringLiteral("service_form_fixed"), 200);

    // Enter on an empty form: both checks speak.
    form->nameField()->setFocus();
    pressEnter(form->nameField());
    EXPECT_EQ(form->nameError(), QStringLiteral("El nombre es obligatorio"));
    EXPECT_EQ(form->priceField()->errorText(), QStringLiteral("El precio de venta es obligatorio"));

    // The spaces around the name are there to be trimmed: the lookup on the server further down
    // uses the name without them.
    typeInto(form->nameField(), QStringLiteral("  Mantención de jardines  "));
    sendKey(form->nameField(), Qt::Key_Tab);
    EXPECT_TRUE(form->descriptionField()->hasFocus());
    typeInto(form->descriptionField(), QStringLiteral("Corte de pasto y poda"));
    // Changing to hourly brings up the minimum field and also changes the label of the price.
    choosePill(form->pricingControl(), 1);
    ASSERT_TRUE(form->minHoursField()->isVisible());
    EXPECT_EQ(form->priceField()->label(), QStringLiteral("Precio por hora *"));
    typeInto(form->minHoursField(), QStringLiteral("1,5"));
    typeInto(form->priceField()->lineEdit(), QStringLiteral("18000"));
    // The field groups the thousands while the digits are typed, so "18000" reads "18.000" before
    // anything is sent.
    EXPECT_EQ(form->priceField()->text(), QStringLiteral("18.000"));
    saveThemedScreenshots(form, QStringLiteral("service_form_hourly"), 200);
    pressEnter(form->priceField()->lineEdit());
    // The form closes after a successful save, so its disappearance tells that the server has
    // answered and can be asked for the service.
    ASSERT_TRUE(waitUntil([&] { return openedForm() == nullptr; }, 10000));

    const std::optional<ServiceEntity> saved = onServer(QStringLiteral("Mantención de jardines"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->isHourly());
    ASSERT_TRUE(saved->minDurationHours.has_value());
    EXPECT_DOUBLE_EQ(*saved->minDurationHours, 1.5);
    // Prices travel in hundredths of a peso: 18.000 pesos become 18000 x 100 = 1800000.
    EXPECT_EQ(saved->unitPriceCents, 1800000);
    EXPECT_EQ(saved->netPriceCents, 1512600);  // 18.000 at 19 %: tax 2.874
    EXPECT_EQ(saved->description, QStringLiteral("Corte de pasto y poda"));
    // The dialog closed: the list is fetched again and shows it.
    ASSERT_TRUE(waitUntil([&] { return cardNamed(page, QStringLiteral("Mantención de jardines")) != nullptr; }));
    // "$18.000 / hora" has 14 characters. Taking 15 means anything written after it, such as a
    // category, would make the comparison fail; no category was chosen here.
    EXPECT_EQ(cardNamed(page, QStringLiteral("Mantención de jardines"))->subtitle().left(15),
              QStringLiteral("$18.000 / hora"));
}

// At 1366x768 a refused "Crear servicio" shows its messages without moving a field: a click
// aimed at the description before the messages lands there after them, and the name's message
// goes once a name is typed. One service found is written in the singular.
TEST_F(ServicePagesTest, MessagesKeepTheFieldsInPlaceAndGoOnceFixed) {
    signInAndPullServices();
    // The size is set before the page and the form are built, so the positions measured below
    // belong to this window size.
    window.resize(1366, 768);
    ServicesPage* page = openPage();
    typeInto(page->searchField(), QStringLiteral("notebook"));
    ASSERT_TRUE(waitUntil([&] { return page->countLine()->text() == QStringLiteral("1 servicio"); }))
        << page->countLine()->text().toStdString();
    page->actions()->barButton()->click();
    ServiceFormPage* form = openedForm();
    ASSERT_NE(form, nullptr);
    // The click after the refusal goes to a stored point of this window and not to the field
    // itself. A field that had moved would be missed.
    QWidget* top = form->window();
    // The condition is never true, so this is a plain pause of 50 ms that lets the layout settle
    // before positions are read.
    waitUntil([] { return false; }, 50);
    const QPoint description = centreInWindow(form->descriptionField());
    const QPoint submit = centreInWindow(form->submitButton());

    clickInWindow(form->submitButton());
    ASSERT_EQ(form->nameError(), QStringLiteral("El nombre es obligatorio"));
    ASSERT_EQ(form->priceField()->errorText(), QStringLiteral("El precio de venta es obligatorio"));
    // The same pause after the messages appear; without it the positions could be read before a
    // late layout change and the comparison would prove nothing.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(centreInWindow(form->descriptionField()), description);
    EXPECT_EQ(centreInWindow(form->submitButton()), submit);
    // Clicks where the description was before the messages, as a person already moving the mouse
    // would.
    clickInWindow(top, description);
    EXPECT_TRUE(form->descriptionField()->hasFocus());
    saveThemedScreenshots(top, QStringLiteral("service_form_refused"), 100);

    clickInWindow(form->nameField());
    typeInto(form->nameField(), QStringLiteral("Afinado de piano"));
    // The message goes while typing, without a second press of the submit button.
    EXPECT_EQ(form->nameError(), QString());
    // The field's error mark is kept apart from the message text, so both are checked.
    EXPECT_FALSE(form->nameField()->property("error").toBool());
    // Correcting the name clears the name's message alone. The price is still empty and keeps its
    // own.
    EXPECT_EQ(form->priceField()->errorText(), QStringLiteral("El precio de venta es obligatorio"));
}

// The service form's one choice, the pricing, goes by a click on its pill and never by the wheel:
// turned over the other pill, the wheel leaves the pricing and the focus where they were.
TEST_F(ServicePagesTest, ThePricingChangesByAClickAndNeverByTheWheel) {
    signInAndPullServices();
    // Installed on the whole application, so it is in place before any wheel event is sent to the
    // form.
    installFocusedWheelOnly(*qApp);
    ServicesPage* page = openPage();
    page->actions()->barButton()->click();
    ServiceFormPage* form = openedForm();
    ASSERT_NE(form, nullptr);
    // Focus is put on a field away from the pricing control, so the last check can tell whether a
    // click on a pill or a turn of the wheel took it.
    form->nameField()->setFocus();
    const QStringList modes = {QStringLiteral("fixed"), QStringLiteral("hourly")};
    // Hourly comes first because a new form is already fixed; starting with 0 would make the first
    // click change nothing. Going back to 0 then covers the other direction.
    for (const int chosen : {1, 0}) {
        choosePill(form->pricingControl(), chosen);
        QCoreApplication::processEvents();
        ASSERT_EQ(form->pricingMode(), modes[chosen]);
        EXPECT_EQ(form->minHoursField()->isVisible(), chosen == 1);
        // 120 is one notch of an ordinary wheel in Qt. Both directions are tried because, with two
        // pills, a turn in one direction might have nowhere to go and pass without proving
        // anything.
        for (const int notch : {-120, 120}) {
            // With hourly chosen (1) the pointer is over pill 1 - 1 = 0, and with fixed chosen (0)
            // over pill 1, so it is over the pill that is not selected.
            wheelThroughWindow(form->pricingControl(), form->pricingControl()->pillRect(1 - chosen).center().toPoint(),
                               QPoint(0, notch));
            QCoreApplication::processEvents();
            EXPECT_EQ(form->pricingMode(), modes[chosen]);
        }
    }
    EXPECT_TRUE(form->nameField()->hasFocus());
}

// Runs the form's conversion from typed text to sent fields over a table. Each row gives the texts
// as typed and the values expected in what submit returns, with nullopt for a value that must be
// left out.
TEST_F(ServicePagesTest, TheFormSendsWhatWasTyped) {
    signInAndPullServices();
    struct Case {
        const char* what;
        QString price;
        QString mode;
        QString minimum;
        QString description;
        qint64 unitCents;
        qint64 netCents;
        std::optional<double> minSent;
        std::optional<QString> descriptionSent;
    };
    // The net price is the typed price without its 19 % tax, rounded to whole pesos and then given
    // in hundredths. 1.500 / 1,19 = 1260,50 becomes 1261, so 126100; 1000 / 1,19 = 840,34 becomes
    // 840, so 84000. A minimum that is empty or not a number is expected to be left out while the
    // form is still sent.
    const Case cases[] = {
        {"grouped price, 19 %", QStringLiteral("1.500"), QStringLiteral("fixed"), QString(), QString(), 150000, 126100,
         std::nullopt, std::nullopt},
        {"zero is a price", QStringLiteral("0"), QStringLiteral("fixed"), QString(), QString(), 0, 0, std::nullopt,
         std::nullopt},
        {"a minimum typed, then fixed: not sent", QStringLiteral("1000"), QStringLiteral("fixed"), QStringLiteral("2"),
         QString(), 100000, 84000, std::nullopt, std::nullopt},
        {"decimal comma", QStringLiteral("1000"), QStringLiteral("hourly"), QStringLiteral(" 1,5 "), QString(), 100000,
         84000, 1.5, std::nullopt},
        {"decimals after the comma", QStringLiteral("1000"), QStringLiteral("hourly"), QStringLiteral("2,25"), QString(),
         100000, 84000, 2.25, std::nullopt},
        {"not a number", QStringLiteral("1000"), QStringLiteral("hourly"), QStringLiteral("dos"), QString(), 100000,
         84000, std::nullopt, std::nullopt},
        {"empty minimum", QStringLiteral("1000"), QStringLiteral("hourly"), QString(), QString(), 100000, 84000,
         std::nullopt, std::nullopt},
        {"trimmed description", QStringLiteral("1000"), QStringLiteral("fixed"), QString(), QStringLiteral("  a mano  "),
         100000, 84000, std::nullopt, QStringLiteral("a mano")},
        {"blank description", QStringLiteral("1000"), QStringLiteral("fixed"), QString(), QStringLiteral("   "), 100000,
         84000, std::nullopt, std::nullopt},
    };
    // Counts the rows so that each service gets its own name, "Servicio de prueba 1", "Servicio de
    // prueba 2" and so on.
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Without a service the form works as a creation form.
        auto* form = new ServiceFormPage(c, std::nullopt);
        show(form);
        form->nameField()->setText(QStringLiteral("Servicio de prueba %1").arg(++n));
        // The minimum is always filled in while the form is hourly, and the row's own mode is set
        // afterwards. That is how the row with "2" and fixed gets a minimum that was typed and
        // then became irrelevant.
        form->setPricingMode(QStringLiteral("hourly"));
        form->minHoursField()->setText(k.minimum);
        form->setPricingMode(k.mode);
        form->priceField()->setText(k.price);
        form->descriptionField()->setPlainText(k.description);
        // submit returns the fields it is sending, so they can be compared without waiting for the
        // server.
        const std::optional<ServiceFields> sent = form->submit();
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ(sent->unitPriceCents, k.unitCents);
        EXPECT_EQ(sent->netPriceCents, k.netCents);
        EXPECT_EQ(sent->minDurationHours, k.minSent);
        EXPECT_EQ(sent->description, k.descriptionSent);
        EXPECT_EQ(sent->pricingMode, k.mode);
        // The request is still running when submit returns. The form is deleted at the end of the
        // turn, so the save is allowed to finish first.
        ASSERT_TRUE(waitUntil([&] { return !form->notifier()->isLoading(); }, 10000));
        delete form;
    }
}

// Works through two cards: one service is edited and switched off, another is deleted. Both end up
// inactive on the server and absent from the list.
TEST_F(ServicePagesTest, EditsDeactivatesAndDeletesFromTheCards) {
    signInAndPullServices();
    ServicesPage* page = openPage();
    ServiceCard* card = cardNamed(page, QStringLiteral("Armado de muebles"));
    ASSERT_NE(card, nullptr);
    // The expected category text is taken from the card's own service, so the test checks how the
    // subtitle is put together and not a fixed category name.
    EXPECT_EQ(card->subtitle(), QStringLiteral("$25.000 / hora  ·  ") + card->service().category->path);
    click(card->card(), QPoint(20, 20));
    ServiceFormPage* form = openedForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->priceField()->text(), QStringLiteral("25.000"));
    EXPECT_EQ(form->minHoursField()->text(), QStringLiteral("1"));
    EXPECT_EQ(form->submitButton()->text(), QStringLiteral("Guardar cambios"));
    // The label is filled in some time after the form opens, so it is awaited before it is
    // compared.
    ASSERT_TRUE(waitUntil([&] { return !form->categoryLabel().isEmpty(); }, 10000));
    EXPECT_EQ(form->categoryLabel(), card->service().category->path);

    // Dismissing the category picker keeps the category; "Sin categoría" clears it.
    startDetached(form->openCategoryPicker());
    CategoryPickerSheet* sheet = findVisible<CategoryPickerSheet>(&window);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }, 10000));
    sendKey(sheet, Qt::Key_Escape);
    // No change is the expected result, so there is no condition to wait for; the pause gives a
    // wrong change time to show up.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(form->categoryId(), card->service().categoryId);
    startDetached(form->openCategoryPicker());
    // The first sheet was dismissed, so the pointer is looked up again for the second opening.
    sheet = findVisible<CategoryPickerSheet>(&window);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }, 10000));
    sheet->noneButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !form->categoryId().has_value(); }));

    // Switched off and saved: it leaves the list (which reads active services).
    form->priceField()->lineEdit()->selectAll();
    typeInto(form->priceField()->lineEdit(), QStringLiteral("27000"));
    form->activeBox()->click();
    form->submitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return openedForm() == nullptr; }, 10000));
    const std::optional<ServiceEntity> saved = onServer(QStringLiteral("Armado de muebles"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->active);
    EXPECT_EQ(saved->unitPriceCents, 2700000);
    // Both an absent category and an empty id count as cleared.
    EXPECT_FALSE(saved->categoryId.has_value() && !saved->categoryId->isEmpty());
    ASSERT_TRUE(waitUntil([&] { return cardNamed(page, QStringLiteral("Armado de muebles")) == nullptr; }));

    // Delete: "Cancelar" changes nothing, "Eliminar" closes the form and the service goes.
    card = cardNamed(page, QStringLiteral("Reparación de notebook"));
    ASSERT_NE(card, nullptr);
    click(card->card(), QPoint(20, 20));
    form = openedForm();
    ASSERT_NE(form, nullptr);
    form->deleteButton()->click();
    ConfirmDialog* question = findVisible<ConfirmDialog>(&window);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageText(), QStringLiteral("¿Seguro que deseas eliminar \"Reparación de notebook\"?\n"
                                                      "El servicio quedará inactivo y no aparecerá en el POS."));
    question->cancelButton()->click();
    waitUntil([] { return false; }, 100);
    // Idle after "Cancelar" shows that the delete was not started, and the form below the question
    // is still open.
    EXPECT_TRUE(std::holds_alternative<ServiceFormIdle>(form->notifier()->state()));
    EXPECT_NE(openedForm(), nullptr);
    form->deleteButton()->click();
    question = findVisible<ConfirmDialog>(&window);
    ASSERT_NE(question, nullptr);
    question->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return openedForm() == nullptr; }, 10000));
    // Deleting leaves the service on the server as inactive, which is why it can still be found
    // here by name.
    EXPECT_FALSE(onServer(QStringLiteral("Reparación de notebook"))->active);
    ASSERT_TRUE(waitUntil([&] { return cardNamed(page, QStringLiteral("Reparación de notebook")) == nullptr; }));
}

// The service is read and the form shown while the server is up; the server stops just before the
// delete, so the delete is the request that fails.
TEST_F(ServicePagesTest, AnUnreachableServerKeepsTheFormOpenWithItsMessage) {
    signInAndPullServices();
    ServiceEntity service = run(c.read(listServicesUseCaseProvider)(kCatalogUiOrg, QString())).services.first();
    auto* form = new ServiceFormPage(c, service);
    show(form);
    server->shutdown();
    form->deleteButton()->click();
    ConfirmDialog* question = findVisible<ConfirmDialog>(&window);
    ASSERT_NE(question, nullptr);
    question->confirmButton()->click();
    // The wait is longer than the usual 10 seconds because the failed connection has to be noticed
    // before the message appears.
    ASSERT_TRUE(waitUntil([&] { return form->snackBar()->isVisible(); }, 15000));
    EXPECT_EQ(form->snackBar()->message(), QStringLiteral("No se pudo conectar con el servidor."));
    EXPECT_TRUE(form->snackBar()->isError());
    // The notifier has to return to idle after a failure, with the form and its contents still
    // there, so that the user can try again.
    EXPECT_TRUE(std::holds_alternative<ServiceFormIdle>(form->notifier()->state()));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->nameField()->text(), service.name);
}

// An organisation that sells only products sees a notice on the services page, and its button
// changes that setting to both.
TEST_F(ServicePagesTest, TheNoticeSwitchesTheOrganisationToSellingServicesToo) {
    signInAndPullServices();
    sells(QStringLiteral("products"));
    ServicesPage* page = openPage();
    ASSERT_TRUE(waitUntil([&] { return page->notice() != nullptr && page->notice()->isVisible(); }));
    saveThemedScreenshots(&window, QStringLiteral("services_notice"), 300);
    page->notice()->enableButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->notice() == nullptr; }, 10000));
    // The change is checked in two places: the value the application now holds, and the settings
    // read again from the server. One without the other would mean a change that was not shown or
    // not saved.
    EXPECT_EQ(c.read(orgSellsProvider).current(), OrgSells::both);
    EXPECT_EQ(run(c.read(settingsGrpcDatasourceProvider).getOrgSettings()).sells, std::optional(OrgSells::both));
}

TEST_F(ServicePagesTest, TheNoticeSaysSoWhenTheChangeFails) {
    signInAndPullServices();
    sells(QStringLiteral("products"));
    ServicesPage* page = openPage();
    ASSERT_TRUE(waitUntil([&] { return page->notice() != nullptr; }));
    // The notice must be on screen before the server stops, since the test is about the button's
    // request failing and not about loading the page.
    server->shutdown();
    page->notice()->enableButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->snackBar()->isVisible(); }, 15000));
    EXPECT_EQ(page->snackBar()->message(), QStringLiteral("No se pudo cambiar. Revisa la conexión."));
    ASSERT_NE(page->notice(), nullptr);
    // The button must be usable again after the failure, or the user could not retry without
    // leaving the page.
    EXPECT_TRUE(page->notice()->enableButton()->isEnabled());
}

// The route's form needs the service handed over with the navigation. The same path is opened
// without it and then with it: the first gives a page with a button back, the second the filled
// form.
TEST_F(ServicePagesTest, TheServiceRouteWithoutItsServiceShowsAWayBack) {
    registerServicesFeature(c);
    RouteTable& routes = c.read(routerProvider).routes();
    const std::optional<RouteMatch> bare = routes.match(QStringLiteral("/catalog/services/abc"));
    ASSERT_TRUE(bare.has_value());
    // The page is built straight from the route, without being shown, so the test owns it through
    // the unique_ptr.
    std::unique_ptr<QWidget> page(routes.route(bare->pattern)->page(*bare));
    EXPECT_EQ(page->objectName(), QStringLiteral("entityNotFoundPage"));
    EXPECT_EQ(page->findChild<ServiceFormPage*>(), nullptr);
    ASSERT_NE(page->findChild<QPushButton*>(QStringLiteral("entityNotFoundBack")), nullptr);

    ServiceEntity service;
    service.id = QStringLiteral("abc");
    service.name = QStringLiteral("Instalación");
    // The path is the same as above; the service carried in the QVariant makes the difference.
    const std::optional<RouteMatch> handed =
        routes.match(QStringLiteral("/catalog/services/abc"), QVariant::fromValue(service));
    std::unique_ptr<QWidget> form(routes.route(handed->pattern)->page(*handed));
    ASSERT_NE(qobject_cast<ServiceFormPage*>(form.get()), nullptr);
    EXPECT_EQ(static_cast<ServiceFormPage*>(form.get())->nameField()->text(), QStringLiteral("Instalación"));
}

// Overlapping searches: the answer to the latest text stays, whatever order the answers come in.
class SlowServiceRepository : public ServiceRepository {
public:
    QCoro::Task<ServicePage> listServices(QString, QString search) override {
        // The first search answers last.
        co_await QCoro::sleepFor(std::chrono::milliseconds(search.size() == 1 ? 300 : 20));
        // The search text comes back as the service's name, so the test can tell which of the two
        // answers is on display.
        ServiceEntity s;
        s.name = search;
        co_return ServicePage{1, {s}, 1};
    }
    // These four complete the interface; the test below only lists.
    QCoro::Task<ServiceEntity> createService(ServiceFields, double) override { co_return ServiceEntity{}; }
    QCoro::Task<ServiceEntity> updateService(QString, bool, ServiceFields, double) override { co_return ServiceEntity{}; }
    QCoro::Task<void> deleteService(QString) override { co_return; }
    QCoro::Task<void> storeLocally(QList<ServiceEntity>) override { co_return; }
};

// "a" has one letter and takes 300 ms, while "ab" takes 20 ms. The older answer therefore arrives
// after the newer one and must be dropped.
TEST(ServiceListNotifierOrder, TheLatestSearchWins) {
    auto list = std::make_shared<ListServices>(std::make_shared<SlowServiceRepository>());
    ServiceListNotifier notifier(list);
    // Both searches are started detached so that they overlap. Running the first to its end would
    // remove the situation being tested.
    startDetached(notifier.fetch(QStringLiteral("org"), QStringLiteral("a")));
    startDetached(notifier.fetch(QStringLiteral("org"), QStringLiteral("ab")));
    ASSERT_TRUE(waitUntil([&] { return notifier.loaded() != nullptr; }));
    // 450 ms is well past the 300 ms of the slower search, so a wrongly accepted answer would have
    // replaced the list by the checks below.
    waitUntil([] { return false; }, 450);  // the older answer has arrived by now
    ASSERT_NE(notifier.loaded(), nullptr);
    EXPECT_EQ(notifier.loaded()->search, QStringLiteral("ab"));
    EXPECT_EQ(notifier.loaded()->services.first().name, QStringLiteral("ab"));
}

// Checks the card and minimum texts as plain functions, without a window or a server.
TEST(ServicePageTexts, CardSubtitlesAndMinimumHours) {
    CategoryEntity category;
    category.path = QStringLiteral("Hogar / Armado");
    struct Case {
        QString mode;
        qint64 cents;
        bool withCategory;
        QString subtitle;
    };
    const Case cases[] = {
        {QStringLiteral("hourly"), 2500000, true, QStringLiteral("$25.000 / hora  ·  Hogar / Armado")},
        {QStringLiteral("hourly"), 1800000, false, QStringLiteral("$18.000 / hora")},
        {QStringLiteral("fixed"), 3500000, false, QString()},  // the entity's own price text
    };
    for (const Case& k : cases) {
        ServiceEntity s;
        s.pricingMode = k.mode;
        s.unitPriceCents = k.cents;
        if (k.withCategory) s.category = category;
        // An empty subtitle in the table stands for "same as formattedPrice", the text expected
        // for a service with a fixed price.
        EXPECT_EQ(serviceCardSubtitle(s), k.subtitle.isEmpty() ? s.formattedPrice() : k.subtitle) << k.mode.toStdString();
    }
    // Whole hours are written without decimals, others with a decimal comma and no trailing zeros.
    EXPECT_EQ(serviceMinHoursText(2), QStringLiteral("2"));
    EXPECT_EQ(serviceMinHoursText(1.5), QStringLiteral("1,5"));
    EXPECT_EQ(serviceMinHoursText(0.25), QStringLiteral("0,25"));
    // What the field writes it reads back; a point that groups nothing is refused, not read as hours.
    EXPECT_EQ(serviceMinHours(serviceMinHoursText(1.5), QStringLiteral("hourly")), 1.5);
    // A point is read as a thousands separator and needs three digits after it, as in "1.500".
    // "2.25" has two, so it gets a message and is not guessed to be 2,25 or 225.
    EXPECT_EQ(serviceMinHoursError(QStringLiteral("2.25"), QStringLiteral("hourly")), kTypedDecimalPointMessage);
    EXPECT_EQ(serviceMinHoursError(QStringLiteral("2,2555"), QStringLiteral("hourly")), QStringLiteral("Máximo 3 decimales"));
    // The same text raises nothing with a fixed price, where the minimum is not sent.
    EXPECT_EQ(serviceMinHoursError(QStringLiteral("2.25"), QStringLiteral("fixed")), QString());
}

}  // namespace service_pages_test
