// The checkout's customer field along the cashier's paths: RUT typed and looked up (local table,
// then the loopback server), creation of an unknown RUT, the offline answer, the name search
// sheet, removal under boleta and factura, failures that must not leave it busy; screenshots in
// both themes (build/<preset>/tests/artifacts/).

#include "catalog_fixture.h"

#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "core/widgets/shared/search_text_field.h"
#include "customer.pb.h"
#include "database/daos/customers_dao.h"
#include "features/customers/presentation/customer_create_sheet.h"
#include "features/customers/presentation/customer_sale_field.h"
#include "widget_input.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <iostream>

using namespace palvenor;
using namespace palvenor::test;

namespace customer_sale_field_test {

const std::string kSaleFieldList = "/customer.CustomerService/ListCustomers";
const QString kFactura = QStringLiteral("Selecciona un cliente para emitir la factura");

// Builds an active local row whose RUT is stored exactly as given. A test that expects a local hit
// must pass the canonical writing, such as "12345678-K", because lookups compare against that
// form.
CustomersCompanion saleFieldLocal(const QString& id, const QString& rut, const QString& name) {
    return {.id = id, .orgId = QStringLiteral("org-1"), .clientType = QStringLiteral("person"), .rut = rut, .name = name,
            .active = true, .updatedAt = QDateTime::currentDateTime()};
}

class CustomerSaleFieldTest : public CatalogTest {
protected:
    CustomerSaleFieldTest() {
        // Both pauses must stay shorter than the 300 ms wait in the name search test, which relies
        // on a pending search having run by then.
        c.overrideWithValue(searchDebounceProvider, std::make_shared<SearchDebounceTimes>(SearchDebounceTimes{120, 150}));
        // Stands in for the creation form. It records the RUT it was opened with and answers from
        // createAnswer or createFails, read at the moment it is called, so a test sets those
        // before the lookup.
        c.overrideWith(customerCreateSheetProvider, [this](Container&) {
            return std::make_shared<CustomerCreateSheet>(CustomerCreateSheet{[this](QWidget*, QString rut) {
                createAsked << rut;
                // The inner lambda captures nothing and takes its values as parameters on purpose.
                // Parameters are copied into the coroutine's frame, while captures would live in
                // the lambda object, a temporary that is gone once the return statement ends.
                return [](std::optional<CustomerEntity> answer, bool fail) -> QCoro::Task<std::optional<CustomerEntity>> {
                    // Since the body is a coroutine, this exception is kept in the task and
                    // reaches whoever awaits the form, not the code that merely calls it.
                    if (fail) throw std::runtime_error("formulario roto");
                    co_return answer;
                }(createAnswer, createFails);
            }});
        });
        signIn();
        window.resize(900, 700);
        layout = new QVBoxLayout(&window);
    }

    // The checkout's part: it keeps the customer and hands it back.
    CustomerSaleField* makeField(bool required, std::optional<CustomerEntity> customer = std::nullopt) {
        auto* field = new CustomerSaleField(c, QStringLiteral("org-1"), customer, required, kFactura, &window);
        // Every change is logged by id, with "none" for a removal, so an empty list proves that
        // nothing was signalled. The customer is then passed back through setCustomer, as the
        // field expects from its owner.
        QObject::connect(field, &CustomerSaleField::changed, field, [this, field](const std::optional<CustomerEntity>& e) {
            reported.append(e ? e->id : QStringLiteral("none"));
            field->setCustomer(e);
        });
        layout->addWidget(field);
        field->show();
        window.show();
        // Qt gives keyboard focus to a widget only in the active window, and several tests check
        // that the field is being edited.
        QApplication::setActiveWindow(&window);
        return field;
    }

    // Clears first, because typing adds to whatever an earlier lookup left behind. It returns
    // right after Enter with the lookup still under way, so callers wait for isBusy to fall.
    void lookUp(CustomerSaleField* field, const QString& rut) {
        field->rutEdit()->clear();
        typeInto(field->rutEdit(), rut);
        pressEnter(field->rutEdit());
    }

    // Owns the fields through the Qt parent. As a member of the derived class it is destroyed
    // before the base class and the container in it, which the fields use.
    QWidget window;
    QVBoxLayout* layout;
    QStringList reported;
    QStringList createAsked;
    // Left empty, it plays a form that was dismissed without creating anyone.
    std::optional<CustomerEntity> createAnswer;
    bool createFails = false;
};

TEST_F(CustomerSaleFieldTest, ARutOnTheTerminalIsAttachedWhateverItsWriting) {
    run(db().dao<CustomersDao>().upsertAll({saleFieldLocal(QStringLiteral("c1"), QStringLiteral("12345678-K"),
                                                           QStringLiteral("Ana Pérez"))}));
    CustomerSaleField* field = makeField(false);
    EXPECT_FALSE(field->isExpanded());
    EXPECT_TRUE(field->addButton()->isVisible());
    field->addButton()->click();
    EXPECT_TRUE(field->isExpanded());
    EXPECT_TRUE(field->noCustomerButton()->isVisible());

    // Enter on an empty entry is answered with a message alone; the count of zero shows that the
    // server was not asked.
    pressEnter(field->rutEdit());
    EXPECT_EQ(field->message(), QStringLiteral("Ingresa el RUT del cliente."));
    EXPECT_EQ(server.callCount(kSaleFieldList), 0);

    // Both writings reduce to the stored "12345678-K": dots and outer spaces go, the letter
    // becomes a capital, and the hyphen is put before the last character where it was left out.
    for (const QString& written : {QStringLiteral("12.345.678-k"), QStringLiteral(" 12345678K ")}) {
        lookUp(field, written);
        // In the second round the log already has entries, so it is isBusy, set as soon as Enter
        // is handled, that makes the wait meaningful.
        ASSERT_TRUE(waitUntil([&] { return !field->isBusy() && !reported.isEmpty(); })) << written.toStdString();
        EXPECT_EQ(reported.last(), QStringLiteral("c1"));
        EXPECT_TRUE(field->message().isEmpty());
        EXPECT_TRUE(field->rutEdit()->text().isEmpty());
        EXPECT_TRUE(field->removeButton()->isVisible());
        EXPECT_FALSE(field->rutEdit()->isVisible());
        field->removeButton()->click();  // boleta: the entry closes
        EXPECT_EQ(reported.last(), QStringLiteral("none"));
        EXPECT_FALSE(field->isExpanded());
        // Removal has just closed the entry; the next writing needs it open again.
        field->openAndFocus();
    }
    EXPECT_EQ(server.callCount(kSaleFieldList), 0);
}

TEST_F(CustomerSaleFieldTest, AnUnknownRutOpensTheCreationWithItsNormalisedForm) {
    // A successful but empty answer means the RUT is unknown, which leads to the creation form. A
    // failed call would end in the offline message instead.
    server.on(kSaleFieldList, Reply::message(::customer::ListCustomersResponse()));
    CustomerSaleField* field = makeField(true);
    EXPECT_TRUE(field->isExpanded());
    EXPECT_FALSE(field->noCustomerButton()->isVisible());  // a factura needs a customer

    // Dismissed: nothing changes, the typed RUT stays.
    lookUp(field, QStringLiteral("9.876.543-3"));
    ASSERT_TRUE(waitUntil([&] { return createAsked.size() == 1 && !field->isBusy(); }));
    // The form receives the normalised RUT, while the entry keeps the cashier's own writing, dots
    // included.
    EXPECT_EQ(createAsked.first(), QStringLiteral("9876543-3"));
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(field->rutEdit()->text(), QStringLiteral("9.876.543-3"));

    // Created: stored locally first, then attached.
    createAnswer = CustomerEntity{.id = QStringLiteral("new-1"), .orgId = QStringLiteral("org-1"),
                                  .clientType = QStringLiteral("company"), .rut = QStringLiteral("9876543-3"),
                                  .name = QStringLiteral("Nueva SpA")};
    // The text from the dismissed attempt is still in the entry, so Enter alone repeats the
    // lookup. The form is asked a second time, hence the count of 2 further down.
    pressEnter(field->rutEdit());
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
    EXPECT_EQ(reported, QStringList{QStringLiteral("new-1")});
    const auto stored = run(db().dao<CustomersDao>().findByRut(QStringLiteral("org-1"), QStringLiteral("9876543-3")));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, QStringLiteral("Nueva SpA"));

    // Removing the customer of a factura reports none and keeps the entry open.
    field->removeButton()->click();
    EXPECT_EQ(reported.last(), QStringLiteral("none"));
    EXPECT_TRUE(field->isExpanded());

    // A RUT that cannot be one opens no creation: it stays typed, the field marked with the reason.
    lookUp(field, QStringLiteral("1-"));
    ASSERT_TRUE(waitUntil([&] { return !field->isBusy() && !field->message().isEmpty(); }));
    // Still the two requests from before: the invalid text was stopped ahead of the form.
    EXPECT_EQ(createAsked.size(), 2);
    EXPECT_EQ(field->message(), QStringLiteral("RUT inválido."));
    EXPECT_TRUE(field->rutEdit()->property("error").toBool());
    EXPECT_EQ(field->rutEdit()->text(), QStringLiteral("1-"));
}

TEST_F(CustomerSaleFieldTest, OfflineAndUnexpectedFailuresAreToldAndNeverLeaveItBusy) {
    CustomerSaleField* field = makeField(false);
    field->openAndFocus();
    // Focus can arrive after the call returns, so it is waited for and not checked at once.
    ASSERT_TRUE(waitUntil([&] { return field->isEditing(); }));
    server.on(kSaleFieldList, Reply::status(14, "down"));
    lookUp(field, QStringLiteral("11.111.111-1"));
    // Checked straight after Enter, while the answer is pending. The lookup and name buttons are
    // off during that time, so neither can start a second search.
    EXPECT_TRUE(field->isBusy());
    EXPECT_FALSE(field->lookupButton()->isEnabled());
    EXPECT_FALSE(field->byNameButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !field->isBusy(); }));
    EXPECT_EQ(field->message(), QStringLiteral("Sin conexión: ese RUT no está en este terminal y no se pudo consultar al "
                                               "servidor. Puedes cobrar sin cliente."));

    // The creation form failing: told, not busy.
    server.on(kSaleFieldList, Reply::message(::customer::ListCustomersResponse()));
    createFails = true;
    lookUp(field, QStringLiteral("22.222.222-2"));
    ASSERT_TRUE(waitUntil([&] { return field->message() == QStringLiteral("Error inesperado. Intenta de nuevo."); }));
    EXPECT_FALSE(field->isBusy());

    // The local table failing under the lookup.
    run(db().execute(QStringLiteral("DROP TABLE customers"), {}, {QStringLiteral("customers")}));
    lookUp(field, QStringLiteral("33.333.333-3"));
    ASSERT_TRUE(waitUntil([&] { return !field->isBusy(); }));
    EXPECT_EQ(field->message(), QStringLiteral("Error inesperado. Intenta de nuevo."));
    EXPECT_TRUE(field->rutEdit()->isEnabled());

    // "Sin cliente" closes the entry and the message, reporting nothing.
    field->noCustomerButton()->click();
    EXPECT_FALSE(field->isExpanded());
    EXPECT_TRUE(field->message().isEmpty());
    // Holds for the whole test: no failure attached or removed a customer, and closing an entry
    // that had none is not reported as a change.
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_FALSE(field->isEditing());
}

TEST_F(CustomerSaleFieldTest, NameSearchRunsOnceAfterThePauseAndPicksByKeyboard) {
    // "ana" occurs at the start of Ana and inside Mariana but not in Beto, so the two rows
    // expected later show a search anywhere in the name, blind to case.
    run(db().dao<CustomersDao>().upsertAll(
        {saleFieldLocal(QStringLiteral("c1"), QStringLiteral("1-9"), QStringLiteral("Ana Pérez")),
         saleFieldLocal(QStringLiteral("c2"), QStringLiteral("2-7"), QStringLiteral("Mariana Soto")),
         saleFieldLocal(QStringLiteral("c3"), QStringLiteral("3-5"), QStringLiteral("Beto Ruiz"))}));
    CustomerSaleField* field = makeField(false);
    field->openAndFocus();
    pressEnter(field->rutEdit());  // a message to be cleared by the choice
    typeInto(field->rutEdit(), QStringLiteral("99"));
    ASSERT_FALSE(field->message().isEmpty());
    field->byNameButton()->click();
    ASSERT_TRUE(waitUntil([&] { return field->nameSheet() && field->nameSheet()->isVisible(); }));
    QPointer<CustomerNameSearchSheet> sheet = field->nameSheet();
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::List; }));
    EXPECT_EQ(sheet->model()->rowCount(), 3);
    // Opening the sheet runs a search of its own with no text, which lists all three customers and
    // counts as the first.
    EXPECT_EQ(sheet->searchesRun(), 1);

    typeInto(sheet->searchField(), QStringLiteral("ana"));
    ASSERT_TRUE(waitUntil([&] { return sheet->searchesRun() == 2 && sheet->shownBody() == SearchSheet::Body::List; }));
    // A pause longer than the search delay: if a keystroke had left another search pending, it
    // would run now and raise the count above 2.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(sheet->searchesRun(), 2);
    EXPECT_EQ(sheet->model()->rowCount(), 2);
    typeInto(sheet->searchField(), QStringLiteral("zzz"));
    ASSERT_TRUE(waitUntil([&] { return sheet->messageText() == QStringLiteral("Sin resultados en este terminal"); }));
    sheet->searchField()->clearAction()->trigger();
    // Searches so far: opening, "ana", "zzz" and now the cleared text. There is no wait before
    // this check because clearing skips the pause.
    EXPECT_EQ(sheet->searchesRun(), 4);  // at once
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::List; }));

    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // The arrows go to the search field, which passes them on to the list. No row is chosen at
    // first, so the first press lands on Ana and the second on Beto, who is c3.
    QApplication::sendEvent(sheet->searchField(), &down);
    QApplication::sendEvent(sheet->searchField(), &down);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(sheet->searchField(), &enter);
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
    EXPECT_EQ(reported, QStringList{QStringLiteral("c3")});  // by name: Ana, Beto, Mariana
    EXPECT_TRUE(field->message().isEmpty());
    EXPECT_TRUE(field->rutEdit()->text().isEmpty());
    delete sheet.data();  // its deleteLater may not have run yet
}

TEST_F(CustomerSaleFieldTest, ANameSearchThatFailsSaysSoInsteadOfLoading) {
    // Dropped before the sheet opens, so its very first search fails and the sheet must leave the
    // loading state for a message.
    run(db().execute(QStringLiteral("DROP TABLE customers"), {}, {QStringLiteral("customers")}));
    CustomerSaleField* field = makeField(false);
    field->openAndFocus();
    field->openNameSearch();
    ASSERT_TRUE(waitUntil([&] { return field->nameSheet() && field->nameSheet()->shownBody() == SearchSheet::Body::Message; }));
    QPointer<CustomerNameSearchSheet> sheet = field->nameSheet();
    EXPECT_EQ(sheet->messageText(), QStringLiteral("Error inesperado. Intenta de nuevo."));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(sheet, &escape);
    EXPECT_FALSE(sheet->isVisible());
    // Closing the sheet must also clear the field's pointer to it.
    ASSERT_TRUE(waitUntil([&] { return field->nameSheet() == nullptr; }));
    EXPECT_TRUE(reported.isEmpty());
    delete sheet.data();  // its deleteLater may not have run yet
}

TEST_F(CustomerSaleFieldTest, BecomingRequiredOpensTheEntryAndOpenAndFocusRespectsACustomer) {
    CustomerSaleField* field = makeField(false);
    EXPECT_FALSE(field->isExpanded());
    field->setRequired(true);
    EXPECT_TRUE(field->isExpanded());
    field->setCustomer(CustomerEntity{.id = QStringLiteral("c1"), .rut = QStringLiteral("1-9"), .name = QStringLiteral("Ana")});
    field->openAndFocus();
    // Gives a late focus time to arrive; without the pause, the check below could pass merely
    // because it ran too early.
    waitUntil([] { return false; }, 50);
    EXPECT_FALSE(field->isEditing());
    EXPECT_FALSE(field->rutEdit()->isVisible());
}

TEST_F(CustomerSaleFieldTest, ScreenshotsInBothThemes) {
    loadMaterialIconsFont();
    run(db().dao<CustomersDao>().upsertAll(
        {saleFieldLocal(QStringLiteral("c1"), QStringLiteral("12.345.678-5"), QStringLiteral("Ana Pérez")),
         saleFieldLocal(QStringLiteral("c2"), QStringLiteral("9.876.543-3"), QStringLiteral("Comercial Sur Ltda."))}));
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    ThemeModeNotifier& modes = c.read(themeModeProvider);
    ThemeApplier theme(app, modes);
    window.setProperty("pvRole", QStringLiteral("card"));
    // One picture shows three states: collapsed, a factura with its entry open, and a customer
    // attached.
    CustomerSaleField* closed = makeField(false);
    CustomerSaleField* factura = makeField(true);
    CustomerSaleField* attached = makeField(false, CustomerEntity{.id = QStringLiteral("c1"), .rut = QStringLiteral("12.345.678-5"),
                                                                  .name = QStringLiteral("Ana Pérez")});
    (void)closed;
    (void)attached;
    layout->addStretch();
    // Enter on the empty entry puts the factura field into its message state, so the picture
    // includes it.
    pressEnter(factura->rutEdit());
    QDir().mkpath(QStringLiteral("artifacts"));
    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        run(modes.setMode(mode));
        // The screenshot must not be taken before the applier has followed the mode, or it would
        // show the previous theme under the new name.
        ASSERT_TRUE(waitUntil([&] { return theme.current().isDark == (mode == ThemeMode::Dark); }));
        const QString suffix = mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QString fieldsPath = QFileInfo(QStringLiteral("artifacts/customer_sale_field_%1.png").arg(suffix)).absoluteFilePath();
        ASSERT_TRUE(window.grab().save(fieldsPath));
        factura->openNameSearch();
        ASSERT_TRUE(waitUntil([&] { return factura->nameSheet() && factura->nameSheet()->shownBody() == SearchSheet::Body::List; }));
        const QString sheetPath = QFileInfo(QStringLiteral("artifacts/customer_name_sheet_%1.png").arg(suffix)).absoluteFilePath();
        ASSERT_TRUE(factura->nameSheet()->grab().save(sheetPath));
        // Taken before closing, because afterwards the field may no longer hand out the sheet, and
        // it still has to be deleted before the next round opens one.
        QPointer<CustomerNameSearchSheet> sheet = factura->nameSheet();
        sheet->reject();
        ASSERT_TRUE(waitUntil([&] { return factura->nameSheet() == nullptr || !factura->nameSheet()->isVisible(); }));
        delete sheet.data();  // its deleteLater may not have run yet
        std::cout << "screenshot: " << fieldsPath.toStdString() << "\nscreenshot: " << sheetPath.toStdString() << std::endl;
    }
    // The applier works on the application object shared with other tests, so the mode goes back
    // to light while the applier still exists.
    run(modes.setMode(ThemeMode::Light));
}

}  // namespace
