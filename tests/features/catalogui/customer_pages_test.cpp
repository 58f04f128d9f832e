// The customer form, its create sheet (also from the checkout's customer field) and the customers
// page along a manager's path against the development server; the form's checks, the values it
// sends and the card texts as tables; screenshots in both themes.

#include "catalog_ui_fixture.h"

#include "core/widgets/shared/focused_wheel.h"

#include "core/router/app_router.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "database/daos/customers_dao.h"
#include "features/customers/customers_feature.h"
#include "features/customers/data/customer_grpc_datasource.h"
#include "features/customers/data/customer_repository_impl.h"
#include "features/customers/presentation/customer_create_sheet.h"
#include "features/customers/presentation/customer_form_notifier.h"
#include "features/customers/presentation/customer_form_page.h"
#include "features/customers/presentation/customer_list_notifier.h"
#include "features/customers/presentation/customers_page.h"
#include "features/customers/presentation/customer_sale_field.h"
#include "features/customers/presentation/list_page_parts.h"

#include <QCheckBox>
#include <QDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <qcoro/qcorotimer.h>

namespace customer_pages_test {
using namespace palvenor;
using namespace palvenor::test;

// The entity is taken by value, so the coroutine keeps its own copy across the suspension. The
// container, the widget and the flag are borrowed and must outlive the dialog, since the flag is
// written after it has closed.
QCoro::Task<void> customerDialogUntilClosed(Container& c, QWidget* w, CustomerEntity e, bool* done) {
    auto dialog = openCustomerFormDialog(w, c, e);
    // The flag turns true once the dialog's task has finished, so a test can tell a dialog that is
    // still open from one that has ended.
    co_await dialog;
    *done = true;
}

// The two optionals carry different facts. The outer one is empty while the sheet is open; once it
// has a value, the inner one is empty for a sheet closed without a customer and filled for one
// that was created. A test therefore waits on the outer one and then looks at the inner one.
QCoro::Task<void> customerSheetAnswer(Container& c, QWidget* w, QString rut,
                                      std::optional<std::optional<CustomerEntity>>* out) {
    auto opening = openCustomerCreateSheet(c, w, rut);
    *out = co_await opening;
}

class CustomerPagesTest : public CatalogUiFixture {
protected:
    // The customer on the server with this RUT (normalised), active or not.
    std::optional<CustomerEntity> onServer(const QString& rut) {
        // Asks the data source anew at each call, so a save or deletion that has just finished is
        // seen. The RUT is compared exactly, so callers pass it without dots, with the hyphen and
        // with an upper-case K: "9555444-K", not "9.555.444-k".
        for (const CustomerEntity& e : run(c.read(customerGrpcDatasourceProvider).getCustomersSync(QString()))) {
            if (e.rut == rut) return e;
        }
        // No such customer on the server. A deactivated customer is still found, which lets the
        // deletion test read its active flag afterwards.
        return std::nullopt;
    }
    CustomerFormPage* openedForm() { return findVisible<CustomerFormPage>(&window); }
    // Clicks the middle of the pill's own rectangle, so the choice goes through mouse handling as
    // a person's would. In the client type control index 1 is the company.
    void choosePill(PillSegmentedControl* control, int index) {
        click(control, control->pillRect(index).center().toPoint());
    }
    // Puts a customer on the server through the create use case, without any form, and waits until
    // it is stored. It is a person without giro, so name and RUT are enough. The returned entity
    // can be handed to a form for editing.
    CustomerEntity created(const QString& rut, const QString& name, std::optional<QString> cityCode = std::nullopt) {
        CustomerFields f;
        f.clientType = QStringLiteral("person");
        f.rut = rut;
        f.name = name;
        f.cityCode = std::move(cityCode);
        // run() waits for the answer, so the customer exists before the caller opens a form that
        // depends on it.
        return run(c.read(createCustomerUseCaseProvider)(f));
    }
};

// The check functions answer with the message to show, or with an empty string when the value is
// accepted. Each row states the expected result of all three, so a rule that also reacts to
// another field's value is noticed.
TEST(CustomerFormChecks, EachFieldSaysWhatIsWrong) {
    struct Case {
        const char* what;
        QString clientType;
        QString rut;
        QString giro;
        QString email;
        QString rutError;
        QString giroError;
        QString emailError;
    };
    const QString noRut = QStringLiteral("El RUT es obligatorio");
    const QString noGiro = QStringLiteral("El giro es obligatorio para empresas");
    const QString badEmail = QStringLiteral("Email inválido");
    // The RUT rows fix how little the form asks for: something other than blanks. "12.345.678-9"
    // and a lone "7" both pass, so neither check digit nor length is judged here.
    const Case cases[] = {
        {"blank RUT", "person", "   ", "", "", noRut, "", ""},
        {"wrong check digit passes", "person", "12.345.678-9", "", "", "", "", ""},
        {"one character passes", "person", "7", "", "", "", "", ""},
        {"company without giro", "company", "76.543.210-3", "  ", "", "", noGiro, ""},
        {"person without giro", "person", "76.543.210-3", "", "", "", "", ""},
        {"company with giro", "company", "76.543.210-3", "Ferretería", "", "", "", ""},
        {"no dot after the at sign", "person", "1-9", "", "ana@correo", "", "", badEmail},
        {"two at signs", "person", "1-9", "", "ana@@correo.cl", "", "", badEmail},
        {"blanks around a good address", "person", "1-9", "", "  ana@correo.cl ", "", "", ""},
        {"empty e-mail", "person", "1-9", "", "   ", "", "", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(customerRutError(k.rut), k.rutError);
        // The giro check needs the client type as well: the same blank giro is refused for a
        // company and accepted for a person.
        EXPECT_EQ(customerGiroError(k.clientType, k.giro), k.giroError);
        // Blanks around an address do not count against it, and an address of blanks alone is the
        // same as none, as the e-mail is optional.
        EXPECT_EQ(customerEmailError(k.email), k.emailError);
    }
    EXPECT_EQ(customerNameError(QStringLiteral("  ")), QStringLiteral("Este campo es obligatorio"));
    // An accepted value gives an empty message, the same convention as in the table above.
    EXPECT_EQ(customerNameError(QStringLiteral("Ana")), QString());
}

TEST(CustomerFormValues, WhatIsSentForWhatWasTyped) {
    // The starting point of each row. The client type is left at its default, and the row that
    // expects a typed giro to be dropped relies on that default not being the company.
    CustomerFormInput base;
    base.rut = QStringLiteral("76.543.210-3");
    base.name = QStringLiteral("  Ana Pérez  ");
    struct Case {
        const char* what;
        // Changes the copy of the base input as typing in the form would. An empty function leaves
        // the base as it is, so that row checks the base values themselves.
        std::function<void(CustomerFormInput&)> type;
        // Looks just at the fields its row is about; the others are not compared.
        std::function<void(const CustomerFields&)> check;
    };
    const Case cases[] = {
        {"dots removed, hyphen kept", [](CustomerFormInput&) {},
         [](const CustomerFields& f) {
             // "76.543.210-3" loses its dots and keeps its hyphen. The next row comes to the same
             // result from " 765432103 ": the blanks go, and as there is no hyphen one is put
             // before the last character.
             EXPECT_EQ(f.rut, QStringLiteral("76543210-3"));
             EXPECT_EQ(f.name, QStringLiteral("Ana Pérez"));
         }},
        {"hyphen added before the last character", [](CustomerFormInput& in) { in.rut = QStringLiteral(" 765432103 "); },
         [](const CustomerFields& f) { EXPECT_EQ(f.rut, QStringLiteral("76543210-3")); }},
        {"lower-case check digit", [](CustomerFormInput& in) { in.rut = QStringLiteral("9.555.444-k"); },
         [](const CustomerFields& f) { EXPECT_EQ(f.rut, QStringLiteral("9555444-K")); }},
        {"a giro typed before switching to person is dropped",
         [](CustomerFormInput& in) { in.giro = QStringLiteral("Ferretería"); },
         [](const CustomerFields& f) { EXPECT_FALSE(f.giro.has_value()); }},
        {"a company's giro, trimmed",
         [](CustomerFormInput& in) {
             // The giro survives only together with the company type, so both are set here. The
             // row before sets the giro alone and expects it to be missing.
             in.clientType = QStringLiteral("company");
             in.giro = QStringLiteral("  Ferretería ");
         },
         [](const CustomerFields& f) {
             EXPECT_EQ(f.clientType, QStringLiteral("company"));
             EXPECT_EQ(f.giro, QStringLiteral("Ferretería"));
         }},
        {"optionals trimmed, blanks left out",
         [](CustomerFormInput& in) {
             in.phone = QStringLiteral(" +56 9 1111 2222 ");
             in.email = QStringLiteral("   ");
             in.note = QStringLiteral(" paga al día ");
             // Empty, blank and null strings are all tried among the optionals: commune is empty,
             // reference is one blank and twitter is null. Each must come out as no value, not as
             // an empty text.
             in.commune = QStringLiteral("");
             in.streetAddress = QStringLiteral(" Los Olmos 12 ");
             in.reference = QStringLiteral(" ");
             in.facebook = QStringLiteral(" ana.perez ");
             in.twitter = QString();
         },
         [](const CustomerFields& f) {
             EXPECT_EQ(f.phone, QStringLiteral("+56 9 1111 2222"));
             EXPECT_FALSE(f.email.has_value());
             EXPECT_EQ(f.note, QStringLiteral("paga al día"));
             EXPECT_FALSE(f.commune.has_value());
             EXPECT_EQ(f.streetAddress, QStringLiteral("Los Olmos 12"));
             EXPECT_FALSE(f.reference.has_value());
             EXPECT_EQ(f.facebook, QStringLiteral("ana.perez"));
             EXPECT_FALSE(f.twitter.has_value());
         }},
        {"tags split at commas, trimmed, empty pieces dropped, duplicates kept",
         [](CustomerFormInput& in) { in.tags = QStringLiteral(" vip , ,mayorista,, vip "); },
         [](const CustomerFields& f) {
             // The text splits at its commas into " vip ", " ", "mayorista", "" and " vip ".
             // Trimming empties the second, the fourth is empty already, and three tags remain in
             // the order typed, with "vip" twice.
             EXPECT_EQ(f.tags, QStringList({QStringLiteral("vip"), QStringLiteral("mayorista"), QStringLiteral("vip")}));
         }},
        {"no city chosen", [](CustomerFormInput&) {}, [](const CustomerFields& f) { EXPECT_FALSE(f.cityCode.has_value()); }},
        {"a city code goes as chosen", [](CustomerFormInput& in) { in.cityCode = QStringLiteral("temuco"); },
         [](const CustomerFields& f) { EXPECT_EQ(f.cityCode, QStringLiteral("temuco")); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh copy for each row, so what one row types does not reach the next.
        CustomerFormInput in = base;
        k.type(in);
        k.check(customerFieldsFrom(in));
    }
}

TEST_F(CustomerPagesTest, CreatesACompanyByKeyboardThroughEveryCheck) {
    signInAndPull();
    show(new QWidget);
    // The dialog's task ends when the dialog closes, so it is started detached and the test goes
    // on to use the form while it is open.
    startDetached(openCustomerFormDialog(&window, c, std::nullopt));
    CustomerFormPage* form = openedForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("customerFormTitle"))->text(), QStringLiteral("Nuevo cliente"));
    EXPECT_EQ(form->submitButton()->text(), QStringLiteral("Crear cliente"));
    EXPECT_EQ(form->activeBox(), nullptr);  // a new customer is active
    EXPECT_EQ(form->nameLabel()->text(), QStringLiteral("Nombre *"));
    EXPECT_FALSE(form->giroField()->isVisible());
    // The cities arrive after the form is up. Waiting for both a visible box and at least one
    // entry keeps the steps below from running on an empty list, where count() - 1 would be -1.
    ASSERT_TRUE(waitUntil([&] { return form->cityBox()->isVisible() && form->cityBox()->count() > 0; }, 10000));
    // The list is filled without choosing an entry, so a person who never touches it sends no
    // city.
    EXPECT_EQ(form->cityBox()->currentIndex(), -1);
    saveThemedScreenshots(form, QStringLiteral("customer_form_person"), 200);

    // Enter on the empty form: the RUT and the name are asked for.
    form->rutField()->setFocus();
    // Enter in one field submits the whole form, and the checks report together: both messages
    // appear after a single attempt, not one after the other.
    pressEnter(form->rutField());
    EXPECT_EQ(form->rutError(), QStringLiteral("El RUT es obligatorio"));
    EXPECT_EQ(form->nameError(), QStringLiteral("Este campo es obligatorio"));

    // A company: the name becomes the razón social and the giro is asked for.
    choosePill(form->clientTypeControl(), 1);
    EXPECT_EQ(form->clientType(), QStringLiteral("company"));
    EXPECT_EQ(form->nameLabel()->text(), QStringLiteral("Razón social *"));
    ASSERT_TRUE(form->giroField()->isVisible());
    typeInto(form->rutField(), QStringLiteral("77.654.321-7"));
    // The Tab key checks the order of the fields for someone working by keyboard alone: from the
    // RUT straight to the name.
    sendKey(form->rutField(), Qt::Key_Tab);
    EXPECT_TRUE(form->nameField()->hasFocus());
    typeInto(form->nameField(), QStringLiteral("Ferretería Los Aromos SpA"));
    // Has an at sign but no dot after it, which the e-mail check refuses. The ending is added
    // further down.
    typeInto(form->emailField(), QStringLiteral("ventas@aromos"));
    pressEnter(form->nameField());
    EXPECT_EQ(form->giroError(), QStringLiteral("El giro es obligatorio para empresas"));
    EXPECT_EQ(form->emailError(), QStringLiteral("Email inválido"));
    // The RUT was typed after the first attempt had flagged it, and the second attempt accepts it,
    // so its message is gone while giro and e-mail have theirs.
    EXPECT_TRUE(form->rutError().isEmpty());
    typeInto(form->giroField(), QStringLiteral("Venta de artículos de ferretería"));
    typeInto(form->emailField(), QStringLiteral(".cl"));
    // A message about a value no longer there goes with the change.
    EXPECT_EQ(form->giroError(), QString());
    EXPECT_EQ(form->emailError(), QString());
    typeInto(form->communeField(), QStringLiteral("Providencia"));
    typeInto(form->tagsField(), QStringLiteral("mayorista, vip"));
    // The terminal's city list (its built-in one here): the last city.
    const QString cityCode = form->cityBox()->itemData(form->cityBox()->count() - 1).toString();
    // Setting the index from code does not make a QComboBox emit activated, which Qt keeps for a
    // choice by the user. The signal is therefore emitted by hand, so the form sees the selection
    // as a pick from the list.
    form->cityBox()->setCurrentIndex(form->cityBox()->count() - 1);
    Q_EMIT form->cityBox()->activated(form->cityBox()->currentIndex());
    saveThemedScreenshots(form, QStringLiteral("customer_form_company"), 200);
    pressEnter(form->tagsField());
    // The dialog goes away after the save has succeeded, so once no form is visible the server can
    // be asked for the customer.
    ASSERT_TRUE(waitUntil([&] { return openedForm() == nullptr; }, 10000));

    const std::optional<CustomerEntity> saved = onServer(QStringLiteral("77654321-7"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->isCompany());
    EXPECT_EQ(saved->name, QStringLiteral("Ferretería Los Aromos SpA"));
    EXPECT_EQ(saved->giro, QStringLiteral("Venta de artículos de ferretería"));
    EXPECT_EQ(saved->email, QStringLiteral("ventas@aromos.cl"));
    // Compared with the code read from the entry's data, not with the visible city name: the code
    // is what is sent.
    EXPECT_EQ(saved->cityCode, cityCode);
    EXPECT_EQ(saved->commune, QStringLiteral("Providencia"));
    EXPECT_EQ(saved->tags, QStringList({QStringLiteral("mayorista"), QStringLiteral("vip")}));
    // Nothing was written to the terminal's table: customers arrive there through the pull.
    EXPECT_FALSE(run(db().dao<CustomersDao>().findByRut(kCatalogUiOrg, QStringLiteral("77654321-7"))).has_value());
}

// "Ciudad" as a person uses it: the wheel over it while typing elsewhere leaves the city and
// scrolls the form; a click in its list or the wheel once tabbed into it changes it.
TEST_F(CustomerPagesTest, TheCityChangesOnlyByWhatThePersonChose) {
    signInAndPull();
    // Installed on the whole application, and before the wheel is turned, because it decides
    // whether a drop-down without the focus may react to the wheel.
    installFocusedWheelOnly(*qApp);
    window.resize(1280, 600);
    show(new QWidget);
    startDetached(openCustomerFormDialog(&window, c, std::nullopt));
    CustomerFormPage* form = openedForm();
    ASSERT_NE(form, nullptr);
    // More than two entries are needed so that the entry at index 1 has a neighbour on each side.
    // A stray wheel step in either direction would then change the selection and be seen.
    ASSERT_TRUE(waitUntil([&] { return form->cityBox()->isVisible() && form->cityBox()->count() > 2; }, 10000));
    form->cityBox()->setCurrentIndex(1);
    // The keyboard in the RUT, the pointer over the city.
    form->rutField()->setFocus();
    wheelOverUnfocusedDropDown(form->cityBox());
    // The wheel must not pull the keyboard focus out of the RUT either, or the next keys typed
    // would land in the city.
    EXPECT_TRUE(form->rutField()->hasFocus());
    useEveryDropDown(form);
}

TEST_F(CustomerPagesTest, ADuplicateRutKeepsTheFormWithTheServersMessage) {
    signInAndPull();
    // Stored without dots, while the form below is given the same RUT with dots. The server
    // recognises the duplicate because the form normalises before sending.
    created(QStringLiteral("15111222-6"), QStringLiteral("Ana Pérez"));
    auto* form = new CustomerFormPage(c, std::nullopt, true);
    show(form);
    typeInto(form->rutField(), QStringLiteral("15.111.222-6"));
    typeInto(form->nameField(), QStringLiteral("Otra Ana"));
    form->submitButton()->click();
    // The form's own checks pass here, so the refusal comes from the server and has to be waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return form->snackBar()->isVisible(); }, 10000));
    EXPECT_EQ(form->snackBar()->message(), QStringLiteral("Ya existe un cliente con el RUT 15111222-6."));
    EXPECT_TRUE(form->snackBar()->isError());
    // After a refusal the form goes back to idle with its text kept and its button enabled, so the
    // person can correct the RUT and send again without retyping the rest.
    EXPECT_TRUE(std::holds_alternative<CustomerFormIdle>(form->notifier()->state()));
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("Otra Ana"));
    EXPECT_TRUE(form->submitButton()->isEnabled());
}

TEST_F(CustomerPagesTest, EditingKeepsAnUnknownCityAndDeactivates) {
    signInAndPull();
    // The city code is one that the city list does not contain, as with a customer saved under a
    // list that has since changed.
    const CustomerEntity ana = created(QStringLiteral("15111222-6"), QStringLiteral("Ana Pérez"), QStringLiteral("vieja_ciudad"));
    auto* form = new CustomerFormPage(c, ana, true);
    show(form);
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("customerFormTitle"))->text(), QStringLiteral("Editar cliente"));
    EXPECT_EQ(form->submitButton()->text(), QStringLiteral("Guardar cambios"));
    // The active box exists when an existing customer is edited; for a new one it is null, as the
    // keyboard test checks.
    ASSERT_NE(form->activeBox(), nullptr);
    EXPECT_TRUE(form->activeBox()->isChecked());
    // The stored RUT reads as it was typed; it goes back normalised (found on the server below).
    EXPECT_EQ(form->findChild<QLineEdit*>(QStringLiteral("customerRut"))->text(), QStringLiteral("15.111.222-6"));
    // A code the list does not know shows as itself and is sent back unchanged.
    ASSERT_TRUE(waitUntil([&] { return form->cityBox()->isVisible(); }, 10000));
    // The box has to show the unknown code. If it fell back to no selection, saving an unrelated
    // change would wipe the customer's city.
    EXPECT_EQ(form->cityBox()->currentText(), QStringLiteral("vieja_ciudad"));
    form->activeBox()->click();
    form->submitButton()->click();
    // The form stands alone here, with no dialog whose closing could be waited for, so the success
    // state is what says that the server has answered.
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<CustomerFormSuccess>(form->notifier()->state()); }, 10000));
    const std::optional<CustomerEntity> saved = onServer(QStringLiteral("15111222-6"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->active);
    EXPECT_EQ(saved->cityCode, QStringLiteral("vieja_ciudad"));

    // Without a city code nothing is selected and none is sent.
    const CustomerEntity luis = created(QStringLiteral("9555444-K"), QStringLiteral("Luis Rojas"));
    auto* second = new CustomerFormPage(c, luis, true);
    show(second);
    ASSERT_TRUE(waitUntil([&] { return second->cityBox()->isVisible(); }, 10000));
    EXPECT_EQ(second->cityBox()->currentIndex(), -1);
    // submit() hands back the fields it sends, or no value when it sends nothing, so they can be
    // examined without asking the server.
    const std::optional<CustomerFields> sent = second->submit();
    ASSERT_TRUE(sent.has_value());
    EXPECT_FALSE(sent->cityCode.has_value());
    EXPECT_EQ(second->findChild<QLineEdit*>(QStringLiteral("customerRut"))->text(), QStringLiteral("9.555.444-K"));
    // The round trip of a RUT with a letter: stored as "9555444-K", shown as "9.555.444-K", sent
    // as "9555444-K" again. An edit that leaves the RUT alone must not alter it.
    EXPECT_EQ(sent->rut, QStringLiteral("9555444-K"));
}

TEST_F(CustomerPagesTest, DeletingAsksFirstAndClosesTheDialog) {
    signInAndPull();
    const CustomerEntity ana = created(QStringLiteral("15111222-6"), QStringLiteral("Ana Pérez"));
    show(new QWidget);
    // Declared before the detached task starts, which keeps a pointer to it until the dialog has
    // closed.
    bool closed = false;
    startDetached(customerDialogUntilClosed(c, &window, ana, &closed));
    CustomerFormPage* form = openedForm();
    ASSERT_NE(form, nullptr);
    form->deleteButton()->click();
    ConfirmDialog* question = findVisible<ConfirmDialog>(&window);
    ASSERT_NE(question, nullptr);
    // The question names the customer and says that it becomes inactive, which is what the last
    // check finds: the customer stays on the server with active off.
    EXPECT_EQ(question->messageText(), QStringLiteral("¿Seguro que deseas eliminar \"Ana Pérez\"?\nEl cliente quedará inactivo."));
    question->cancelButton()->click();
    // A condition that is never true makes this a pause of 100 ms. A dialog that closed wrongly
    // after the cancel would have done so by then.
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(onServer(QStringLiteral("15111222-6"))->active);
    form->deleteButton()->click();
    // Looked up again, as the second click on the button opens a new question and the earlier
    // pointer belongs to the one already answered.
    question = findVisible<ConfirmDialog>(&window);
    ASSERT_NE(question, nullptr);
    question->confirmButton()->click();
    // Confirming first deactivates the customer and then closes the form's dialog, so the flag
    // also tells that the server can be asked.
    ASSERT_TRUE(waitUntil([&] { return closed; }, 10000));
    EXPECT_FALSE(onServer(QStringLiteral("15111222-6"))->active);
}

TEST_F(CustomerPagesTest, TheCreateSheetHandsBackTheCustomerOrNothing) {
    signInAndPull();
    show(new QWidget);
    // Closed with its button: nothing.
    std::optional<std::optional<CustomerEntity>> answer;
    // The earlier answer is cleared before each opening; otherwise the next wait would be met at
    // once by the result of the previous sheet.
    auto open = [&](const QString& rut) {
        answer.reset();
        startDetached(customerSheetAnswer(c, &window, rut, &answer));
    };
    open(QStringLiteral("15111222-6"));
    CustomerCreateSheetPanel* sheet = findVisible<CustomerCreateSheetPanel>(&window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->form()->rutField()->text(), QStringLiteral("15111222-6"));
    EXPECT_EQ(sheet->closeButton()->toolTip(), QStringLiteral("Cancelar"));
    sheet->closeButton()->click();
    // Waits for the outer optional, the sheet having closed. The inner one is then empty, because
    // no customer was created.
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value());

    // A refusal stays in the sheet; a good form closes it with the customer.
    created(QStringLiteral("9555444-K"), QStringLiteral("Luis Rojas"));
    // This RUT was given to another customer just above, so a form that passes its own checks is
    // still refused by the server.
    open(QStringLiteral("9555444-K"));
    sheet = findVisible<CustomerCreateSheetPanel>(&window);
    ASSERT_NE(sheet, nullptr);
    // The sheet puts the focus into the RUT by itself after opening. Waiting for that keeps the
    // focus from moving while the name is being typed.
    ASSERT_TRUE(waitUntil([&] { return sheet->form()->rutField()->hasFocus(); }));
    typeInto(sheet->form()->nameField(), QStringLiteral("Luis Segundo"));
    saveThemedScreenshots(sheet, QStringLiteral("customer_create_sheet"), 300);
    pressEnter(sheet->form()->nameField());
    ASSERT_TRUE(waitUntil([&] { return sheet->form()->snackBar()->isVisible(); }, 10000));
    EXPECT_EQ(sheet->form()->snackBar()->message(), QStringLiteral("Ya existe un cliente con el RUT 9555444-K."));
    // The outer optional is still empty: the refusal neither closed the sheet nor ended its task.
    EXPECT_FALSE(answer.has_value());
    // Emptied first, because typing adds to the text already there and the refused RUT would stay
    // in front of the new one.
    sheet->form()->rutField()->clear();
    typeInto(sheet->form()->rutField(), QStringLiteral("15.111.222-6"));
    pressEnter(sheet->form()->rutField());
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000));
    // Both levels need checking: the wait above shows that the sheet closed, this one that it
    // closed with a customer. The name typed before the refusal is part of it, so the form kept
    // its text.
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->rut, QStringLiteral("15111222-6"));
    EXPECT_EQ((*answer)->name, QStringLiteral("Luis Segundo"));
}

// At 1366x768 "Crear cliente" ends a long sheet: a company without giro has its field and message
// brought into sight, the focus in it, where the message was left above the visible part.
TEST_F(CustomerPagesTest, TheCreateSheetBringsTheGirosMessageIntoSight) {
    signInAndPull();
    window.resize(1366, 768);
    show(new QWidget);
    std::optional<std::optional<CustomerEntity>> answer;
    startDetached(customerSheetAnswer(c, &window, QStringLiteral("77.654.321-7"), &answer));
    CustomerCreateSheetPanel* sheet = findVisible<CustomerCreateSheetPanel>(&window);
    ASSERT_NE(sheet, nullptr);
    CustomerFormPage* form = sheet->form();
    // The giro field is visible for a company, so the type is chosen before the field is looked
    // at.
    choosePill(form->clientTypeControl(), 1);
    ASSERT_TRUE(form->giroField()->isVisible());
    clickInWindow(form->nameField());
    // With RUT and name filled in, the giro is the one value that fails, so the form has a single
    // place to bring into sight and to focus.
    typeInto(form->nameField(), QStringLiteral("Ferretería Los Aromos SpA"));
    QScrollArea* scroll = nullptr;
    // Climbs from the field to the nearest scroll area around it. The loop also ends when there
    // are no more parents, leaving the pointer null for the check below.
    for (QWidget* w = form->giroField()->parentWidget(); w && !scroll; w = w->parentWidget()) {
        scroll = qobject_cast<QScrollArea*>(w);
    }
    ASSERT_NE(scroll, nullptr);
    // Scrolled to its end once the sheet has risen, where "Crear cliente" is.
    ASSERT_TRUE(waitUntil([&] {
        // Set again at each attempt, not once: the maximum can still change while the sheet rises
        // and is laid out, and a single call could stop short of the end.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        return shownWhole(form->submitButton());
    }));
    saveThemedScreenshots(&window, QStringLiteral("customer_create_sheet_bottom"), 100);
    // The condition that gives the test its meaning. If the giro field were still visible with the
    // sheet at its end, the checks below would pass without any scrolling by the form; the numbers
    // printed help to see why.
    ASSERT_FALSE(shownWhole(form->giroField())) << "the sheet fits: nothing to bring into sight "
                                                << scroll->verticalScrollBar()->maximum() << " "
                                                << scroll->viewport()->height();
    clickInWindow(form->submitButton());
    EXPECT_EQ(form->giroError(), QStringLiteral("El giro es obligatorio para empresas"));
    QLabel* giroLine = nullptr;
    // The message's label is found by its text among those beside the field, so the submit above
    // has to come first: before it there is no message to match.
    for (QLabel* l : form->giroField()->parentWidget()->findChildren<QLabel*>()) {
        if (l->text() == form->giroError()) giroLine = l;
    }
    ASSERT_NE(giroLine, nullptr);
    // Field and message must both be wholly visible, not just the field, or the person would land
    // in it without reading why.
    EXPECT_TRUE(waitUntil([&] { return shownWhole(form->giroField()) && shownWhole(giroLine); }));
    EXPECT_TRUE(form->giroField()->hasFocus());
    saveThemedScreenshots(sheet, QStringLiteral("customer_create_sheet_giro"), 100);
    // The detached task writes into the local variable when the sheet ends. Closing the sheet and
    // waiting for the answer makes that happen before the variable goes out of scope.
    sheet->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
}

TEST_F(CustomerPagesTest, AnUnknownRutAtTheCheckoutCreatesCachesAndAttachesTheCustomer) {
    signInAndPull();
    auto* field = new CustomerSaleField(c, kCatalogUiOrg, std::nullopt, true,
                                        QStringLiteral("Selecciona un cliente para emitir la factura"));
    std::optional<CustomerEntity> attached;
    // Plays the part of the checkout: it keeps the customer that the field reports and hands it
    // back with setCustomer, so the field shows what its owner holds.
    QObject::connect(field, &CustomerSaleField::changed, field, [&](const std::optional<CustomerEntity>& e) {
        attached = e;
        field->setCustomer(e);
    });
    show(field);
    field->openAndFocus();
    typeInto(field->rutEdit(), QStringLiteral("76.543.210-3"));
    pressEnter(field->rutEdit());
    // The sheet appears after the RUT has been looked up and not found, hence the longer wait.
    CustomerCreateSheetPanel* sheet = findVisible<CustomerCreateSheetPanel>(&window, 10000);
    ASSERT_NE(sheet, nullptr);
    // The sheet receives the normalised RUT, "76543210-3" for the "76.543.210-3" typed at the
    // checkout, so the person need not enter it a second time.
    EXPECT_EQ(sheet->form()->rutField()->text(), QStringLiteral("76543210-3"));
    choosePill(sheet->form()->clientTypeControl(), 1);
    typeInto(sheet->form()->nameField(), QStringLiteral("Comercial Nueva SpA"));
    typeInto(sheet->form()->giroField(), QStringLiteral("Comercio"));
    pressEnter(sheet->form()->giroField());
    ASSERT_TRUE(waitUntil([&] { return attached.has_value(); }, 10000));
    EXPECT_EQ(attached->rut, QStringLiteral("76543210-3"));
    EXPECT_EQ(attached->giro, QStringLiteral("Comercio"));
    // Unlike the form's dialog, which leaves the terminal's table to the pull, the checkout's
    // field stores the new customer there at once. It is looked up under the same organisation the
    // field was given.
    const std::optional<Customer> local = run(db().dao<CustomersDao>().findByRut(kCatalogUiOrg, QStringLiteral("76543210-3")));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->name, QStringLiteral("Comercial Nueva SpA"));
    EXPECT_TRUE(onServer(QStringLiteral("76543210-3")).has_value());
}

TEST_F(CustomerPagesTest, TheCustomerRouteWithoutItsCustomerShowsAWayBack) {
    registerCustomersFeature(c);
    RouteTable& routes = c.read(routerProvider).routes();
    // The path matches even without the customer handed along, as when it is opened directly. The
    // id in the path is not enough to build the form, so the page offers a way back instead.
    const std::optional<RouteMatch> bare = routes.match(QStringLiteral("/sales/customers/abc"));
    ASSERT_TRUE(bare.has_value());
    // The page is built by the route's own function, without a window around it, so the test owns
    // it and deletes it through the smart pointer.
    std::unique_ptr<QWidget> page(routes.route(bare->pattern)->page(*bare));
    EXPECT_EQ(page->objectName(), QStringLiteral("entityNotFoundPage"));
    EXPECT_EQ(page->findChild<CustomerFormPage*>(), nullptr);
    ASSERT_NE(page->findChild<QPushButton*>(QStringLiteral("entityNotFoundBack")), nullptr);

    CustomerEntity ana;
    ana.id = QStringLiteral("abc");
    ana.name = QStringLiteral("Ana");
    // The same path, now with the customer as the extra value. This is what makes the route build
    // the form, filled from the entity and without asking the server.
    const std::optional<RouteMatch> handed = routes.match(QStringLiteral("/sales/customers/abc"), QVariant::fromValue(ana));
    std::unique_ptr<QWidget> form(routes.route(handed->pattern)->page(*handed));
    ASSERT_NE(qobject_cast<CustomerFormPage*>(form.get()), nullptr);
    EXPECT_EQ(static_cast<CustomerFormPage*>(form.get())->nameField()->text(), QStringLiteral("Ana"));
}


// Gives the first card with exactly this title, or null when the list does not show it now. The
// tests call it again after the list has changed instead of keeping a card's pointer across a
// refresh.
CustomerCard* customerCardNamed(CustomersPage* page, const QString& name) {
    for (CustomerCard* card : page->cards()) {
        if (card->title() == name) return card;
    }
    return nullptr;
}

// The RUT comes first and the other parts follow with a separator between them. A missing or blank
// part takes its separator with it: a company with the giro " " and no commune gives "77.890.123-4
// ·  +56 9 1", with no gap in the middle.
TEST(CustomerCardTexts, SubtitlesShowThePartsThatExist) {
    struct Case {
        const char* what;
        QString clientType;
        std::optional<QString> giro;
        std::optional<QString> commune;
        std::optional<QString> phone;
        QString subtitle;
    };
    const Case cases[] = {
        {"a company with everything", "company", QStringLiteral("Restaurantes"), QStringLiteral("Providencia"),
         QStringLiteral("+56 2 2987 1234"), QStringLiteral("77.890.123-4  ·  Restaurantes  ·  Providencia  ·  +56 2 2987 1234")},
        {"a person's stored giro is not shown", "person", QStringLiteral("Restaurantes"), QStringLiteral("Maipú"),
         std::nullopt, QStringLiteral("77.890.123-4  ·  Maipú")},
        {"only the RUT", "person", std::nullopt, std::nullopt, std::nullopt, QStringLiteral("77.890.123-4")},
        {"blank parts are left out", "company", QStringLiteral(" "), std::nullopt, QStringLiteral("+56 9 1"),
         QStringLiteral("77.890.123-4  ·  +56 9 1")},
    };
    for (const Case& k : cases) {
        CustomerEntity e;
        // Stored without dots; the card adds them, as the expected texts show.
        e.rut = QStringLiteral("77890123-4");
        e.clientType = k.clientType;
        e.giro = k.giro;
        e.commune = k.commune;
        e.phone = k.phone;
        EXPECT_EQ(customerCardSubtitle(e), k.subtitle) << k.what;
    }
    // "all" becomes no value, so the request carries no type filter; a real type goes through
    // unchanged.
    EXPECT_EQ(customerClientTypeFilter(QStringLiteral("all")), std::nullopt);
    EXPECT_EQ(customerClientTypeFilter(QStringLiteral("company")), QStringLiteral("company"));
}

TEST_F(CustomerPagesTest, ListsTheFirstPageFiltersSearchesAndOpensTheForm) {
    signInAndPull();
    auto* page = new CustomersPage(c);
    show(page);
    ASSERT_TRUE(waitUntil([&] { return page->countLine()->isVisible(); }, 10000));
    // More customers than one page: the total above 50 cards.
    EXPECT_EQ(page->countLine()->text(), QStringLiteral("57 clientes"));
    // The count line shows the server's total and not the number of cards: 57 customers exist, of
    // which the first page brings 50.
    EXPECT_EQ(page->cards().size(), 50);
    EXPECT_TRUE(page->chips().at(0)->isChecked());
    saveThemedScreenshots(&window, QStringLiteral("customers_list"), 300);

    // "Empresas" sends the company type; the chip shows selected.
    page->chips().at(2)->click();
    // Waits for the type inside the loaded state. The chip and the cards alone would not tell
    // whether the filtered answer has arrived or the previous list is still showing.
    ASSERT_TRUE(waitUntil([&] {
        const auto* loaded = c.read(customerListNotifierProvider).loaded();
        return loaded && loaded->clientType == QStringLiteral("company");
    }));
    EXPECT_TRUE(page->chips().at(2)->isChecked());
    EXPECT_FALSE(page->chips().at(0)->isChecked());
    // Checked on the customers behind the cards, so a person in the filtered answer would be
    // noticed and named in the failure.
    for (CustomerCard* card : page->cards()) EXPECT_TRUE(card->customer().isCompany()) << card->title().toStdString();

    // Typing searches with the filter; a RUT with dots finds the customer.
    typeInto(page->searchField(), QStringLiteral("76.123"));
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == 1; }));
    EXPECT_EQ(page->cards().first()->title(), QStringLiteral("Comercial Santa Elena Ltda."));
    EXPECT_EQ(page->countLine()->text(), QStringLiteral("1 clientes"));

    // Nothing found: the message clears the search and the filter.
    typeInto(page->searchField(), QStringLiteral("999"));
    ASSERT_TRUE(waitUntil([&] { return page->shownMessage() == QStringLiteral("Sin resultados para esta búsqueda o filtro."); }));
    EXPECT_EQ(page->messageView()->button()->text(), QStringLiteral("Limpiar búsqueda y filtros"));
    page->messageView()->button()->click();
    // Back to a full page of 50, which needs both the search text and the filter gone; with just
    // one of them cleared the list would stay narrowed.
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == 50; }));
    EXPECT_TRUE(page->searchField()->text().isEmpty());
    EXPECT_EQ(page->filter(), QStringLiteral("all"));
    // The loaded state has to agree with the chips: no client type was sent, not the word "all".
    EXPECT_FALSE(c.read(customerListNotifierProvider).loaded()->clientType.has_value());

    // The former customer is listed dimmed with its badge.
    typeInto(page->searchField(), QStringLiteral("Fuentealba"));
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == 1; }));
    ASSERT_NE(page->cards().first()->badge(), nullptr);
    EXPECT_EQ(page->cards().first()->badge()->text(), QStringLiteral("INACTIVO"));
    page->searchField()->clearSearch();
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == 50; }));

    // A card opens its customer; closing the dialog by a click outside refreshes the list.
    int answers = 0;
    // Connected after the earlier loads have settled, so the counter starts at zero and a later
    // change comes from closing the dialog.
    QObject::connect(&c.read(customerListNotifierProvider), &StateHolderBase::changed, page, [&answers] { ++answers; });
    CustomerCard* card = page->cards().first();
    click(card->card(), QPoint(20, 20));
    CustomerFormPage* form = openedForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->nameField()->text(), card->customer().name);
    auto* dialog = qobject_cast<QDialog*>(form->window());
    ASSERT_NE(dialog, nullptr);
    // The form's window is the dialog, which reaches beyond the form itself. A click near its
    // corner is therefore outside the form and closes it as a dismissal, without saving.
    click(dialog, QPoint(2, 2));
    ASSERT_TRUE(waitUntil([&] { return openedForm() == nullptr; }));
    // Even a dismissed dialog makes the list load again, so a change made elsewhere in the
    // meantime shows up.
    ASSERT_TRUE(waitUntil([&] { return answers > 0; }, 10000));
}

TEST_F(CustomerPagesTest, CreatesAndDeactivatesFromThePageAndTheListShowsIt) {
    signInAndPull();
    auto* page = new CustomersPage(c);
    show(page);
    ASSERT_TRUE(waitUntil([&] { return page->countLine()->isVisible(); }, 10000));
    page->actions()->barButton()->click();
    CustomerFormPage* form = openedForm();
    ASSERT_NE(form, nullptr);
    typeInto(form->rutField(), QStringLiteral("15.111.222-6"));
    typeInto(form->nameField(), QStringLiteral("Aurora Zamorano"));
    pressEnter(form->nameField());
    ASSERT_TRUE(waitUntil([&] { return openedForm() == nullptr; }, 10000));
    // The new customer need not be among the first 50, so the page is searched for the name
    // instead of being expected to show it unasked.
    typeInto(page->searchField(), QStringLiteral("Aurora"));
    ASSERT_TRUE(waitUntil([&] { return customerCardNamed(page, QStringLiteral("Aurora Zamorano")) != nullptr; }, 10000));

    click(customerCardNamed(page, QStringLiteral("Aurora Zamorano"))->card(), QPoint(20, 20));
    form = openedForm();
    ASSERT_NE(form, nullptr);
    form->deleteButton()->click();
    ConfirmDialog* question = findVisible<ConfirmDialog>(&window);
    ASSERT_NE(question, nullptr);
    question->confirmButton()->click();
    // The form's dialog closes after the confirmed deactivation; the search text is still in
    // place, so the refreshed list again shows this customer.
    ASSERT_TRUE(waitUntil([&] { return openedForm() == nullptr; }, 10000));
    ASSERT_TRUE(waitUntil([&] {
        CustomerCard* card = customerCardNamed(page, QStringLiteral("Aurora Zamorano"));
        // The card was there before the deactivation, so waiting for it alone would be met at
        // once. The badge marks the card built from the refreshed data; the card is looked up anew
        // at each attempt and may be missing while the list reloads.
        return card && card->badge() != nullptr;
    }, 10000));
}

// Overlapping searches: the answer to the latest text stays, whatever order the answers come in.
class SlowCustomerRepository : public CustomerRepository {
public:
    // Page number and client type are ignored. The one customer returned bears the search text as
    // its name, so the list tells which request it came from.
    QCoro::Task<CustomerPage> listCustomers(int, QString search, std::optional<QString>) override {
        // The delay depends on the length of the text: "a" takes 300 ms and "an" 20 ms, so the
        // request sent first is answered last.
        co_await QCoro::sleepFor(std::chrono::milliseconds(search.size() == 1 ? 300 : 20));  // the first answers last
        CustomerEntity e;
        e.name = search;
        co_return CustomerPage{{e}, 1};
    }
    // The interface requires the writing methods too. The notifier's search does not use them, so
    // they finish at once with empty results.
    QCoro::Task<CustomerEntity> createCustomer(CustomerFields) override { co_return CustomerEntity{}; }
    QCoro::Task<CustomerEntity> updateCustomer(QString, bool, CustomerFields) override { co_return CustomerEntity{}; }
    QCoro::Task<void> deleteCustomer(QString) override { co_return; }
};

TEST(CustomerListNotifierOrder, TheLatestSearchWins) {
    CustomerListNotifier notifier(std::make_shared<ListCustomers>(std::make_shared<SlowCustomerRepository>()));
    // Neither search is awaited, so the second starts while the first is still waiting for its
    // answer.
    startDetached(notifier.fetch(QStringLiteral("org"), QStringLiteral("a"), std::nullopt));
    startDetached(notifier.fetch(QStringLiteral("org"), QStringLiteral("an"), std::nullopt));
    // Met by the first answer to arrive, the one for "an" after about 20 ms. The test must not
    // stop here, because the older answer is still on its way.
    ASSERT_TRUE(waitUntil([&] { return notifier.loaded() != nullptr; }));
    // A pause with the event loop running: 450 ms is longer than the 300 ms of the slower request,
    // so its late answer has had its chance to replace the newer one.
    waitUntil([] { return false; }, 450);  // the older answer has arrived by now
    ASSERT_NE(notifier.loaded(), nullptr);
    EXPECT_EQ(notifier.loaded()->search, QStringLiteral("an"));
    // The search text and the customers are checked separately, so a state with the new text over
    // the old answer's customers would fail as well.
    EXPECT_EQ(notifier.loaded()->customers.first().name, QStringLiteral("an"));
}

}  // namespace customer_pages_test
