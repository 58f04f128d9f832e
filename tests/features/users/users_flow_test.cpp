// The users module along an administrator's path, against the development server in-process:
// search the roles, make a role limited to two pages of "Productos", make a user with that role
// and one shop, reset another user's password and deactivate a third; then the server is asked
// what those people may do now.

#include "../in_process_server.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/all_clients.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"
#include "core/router/app_router.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/auth/domain/session_notifier.h"
#include "features/users/presentation/role_form_page.h"
#include "features/users/presentation/user_form_page.h"
#include "features/users/presentation/users_pages.h"
#include "features/users/presentation/users_providers.h"
#include "features/users/presentation/users_views.h"
#include "support/view_test_kit.h"

#include <QApplication>
#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace users_flow_test {

using namespace palvenor;
using namespace palvenor::test;

// Drives the real pages with mouse and keyboard in one window, over a container connected to a
// server that runs inside the test process. The fixture starts the server, signs in as
// administrator and stores that session before a page is built. Pages load and save
// asynchronously, so the tests wait on visible state between steps. Effects are checked on the
// page and then by signing in as the person concerned, since the sign-in reply carries the role's
// keys and shops. Each test has its own server and data root, so changed passwords and roles do
// not reach the next one. The last test builds pages straight from the router instead.
const QString kOrg = QStringLiteral("1280f160-5797-43c2-8e00-e572178f3196");
const QString kProvidencia = QStringLiteral("0f9ee7de-8df8-4ba8-90f1-47414ca21aea");

// A failed ASSERT here leaves this helper alone, not the calling test. A caller that goes on to
// use the same pointer needs an ASSERT of its own.
void clickWidget(QWidget* target) {
    ASSERT_NE(target, nullptr);
    // A synthetic event could be delivered even to a hidden widget; this holds the test to what a
    // user could click.
    ASSERT_TRUE(target->isVisible());
    // A check box takes clicks on its box and label only, at the left of a wide row.
    const QPoint at = qobject_cast<QCheckBox*>(target) ? QPoint(10, target->height() / 2) : target->rect().center();
    // For a widget 600 wide and 24 high, a check box is clicked at (10, 12) and anything else at
    // its centre, (299, 11).
    mouseClickAt(target, at);
}

// Keyboard: focus the control and press Space, as a user tabbing through the form would.
void pressSpaceOn(QWidget* target) {
    ASSERT_NE(target, nullptr);
    // The focus reason says Tab, so the widget reacts as it would to someone arriving by keyboard.
    target->setFocus(Qt::TabFocusReason);
    sendKey(target, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
}

// Searches the list's current cards and returns the first whose title matches exactly, or null.
// Tests call it again after a reload instead of keeping a pointer, because a reload may replace
// the cards.
UsersEntityCard* cardTitled(UsersListBody* body, const QString& title) {
    for (QWidget* w : body->cards()) {
        auto* card = qobject_cast<UsersEntityCard*>(w);
        if (card && card->content().title == title) return card;
    }
    return nullptr;
}

class UsersFlowTest : public ::testing::Test {
protected:
    static constexpr const char* kKey = "users-flow-key";

    // The order matters: the server has to run before the sign-in, and the session needs the token
    // from its reply. If the sign-in is refused, the exception leaves the constructor and the test
    // fails without running its body.
    UsersFlowTest() {
        server = startInProcessServer(c, root, kKey);
        auth::SignInRequest request;
        request.set_username("admin");
        request.set_password("aromos-admin-2026");
        const auto reply = signIn(request);
        // run() returns when the save is finished, so pages built in the test body find the
        // session already there.
        run(c.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(kOrg, QString::fromStdString(reply.sessiontoken()),
                                                          QString::fromStdString(reply.userid()), QStringLiteral("Carolina"),
                                                          QStringLiteral("admin@losaromos.cl"), QStringLiteral("Administrador"),
                                                          QStringList{}, QStringList{})));
        // A fixed size makes positions and screenshots independent of the screen the test runs on.
        window.resize(1280, 800);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // Takes things down from the outside in: the window is hidden, pending events get 50 ms to
    // run, and the container is disposed while the server can still answer. Stopping the server
    // first would leave the container's open calls to fail.
    ~UsersFlowTest() override {
        window.hide();
        waitUntil([] { return false; }, 50);
        c.dispose();
        server->shutdown();
    }

    // Makes a client for each call on the container's channel and waits for the reply. A refusal
    // comes out as api::GrpcError, which trySignIn turns into a status.
    auth::SignInResponse signIn(const auth::SignInRequest& request) {
        auto& channel = c.read(api::grpcChannelProvider);
        return run(api::AuthServiceClient(channel, api::ApiKeyInterceptor::create(c)).signIn(request));
    }
    // The status a sign-in ends with (0: signed in), and its reply.
    std::pair<int, auth::SignInResponse> trySignIn(const std::string& user, const std::string& password) {
        auth::SignInRequest request;
        request.set_username(user);
        request.set_password(password);
        // Only a gRPC status becomes a return value. Any other exception passes through and fails
        // the test, so it cannot be mistaken for a refused sign-in.
        try {
            return {0, signIn(request)};
        } catch (const api::GrpcError& e) {
            return {e.code(), {}};
        }
    }

    void show(QWidget* page) {
        // Adding the page to the layout makes the window its parent and owner. A test that deletes
        // a page earlier has to do so itself, as the first one does with the roles page.
        window.layout()->addWidget(page);
        window.show();
        // Qt gives keyboard focus to widgets of the active window; without this, hasFocus() and
        // key handling would depend on the desktop.
        QApplication::setActiveWindow(&window);
    }

    // Members are destroyed in reverse order: the window with any pages still in it, then the
    // container the pages were built on, then the server, and its data root last.
    TempRoot root;
    std::unique_ptr<devserver::DevServer> server;
    Container c;
    QWidget window;
};

// One long test because its parts build on each other: the role made first is the one chosen for
// the new user, whose sign-in then proves both. The counters move from 5 to 6 roles and from 10 to
// 11 users on the way.
TEST_F(UsersFlowTest, AdministratorManagesRolesAndUsers) {
    // ---- roles: search, then a role limited to two pages of "Productos" ----
    auto* roles = new RolesPage(c);
    show(roles);
    UsersListBody* roleList = roles->body();
    ASSERT_TRUE(waitUntil([&] { return roleList->shownState() == QLatin1String("list"); }));
    EXPECT_EQ(roleList->counter()->text(), QStringLiteral("5 roles"));
    ASSERT_NE(cardTitled(roleList, QStringLiteral("Administrador")), nullptr);
    // The pill sums up a role's access: a fixed phrase for full access, otherwise the number of
    // modules and pages.
    EXPECT_EQ(cardTitled(roleList, QStringLiteral("Administrador"))->content().pill, QStringLiteral("Todos los módulos"));
    EXPECT_EQ(cardTitled(roleList, QStringLiteral("Encargado de tienda"))->content().pill,
              QStringLiteral("3 módulos · 3 páginas"));
    EXPECT_FALSE(cardTitled(roleList, QStringLiteral("Bodeguero"))->content().active);
    saveThemedScreenshots(&window, QStringLiteral("users_roles_list"));

    // The spaces and capitals are deliberate: the search has to ignore both to find one role out
    // of five.
    typeInto(roleList->searchField(), QStringLiteral("  CONTA"));
    EXPECT_EQ(roleList->counter()->text(), QStringLiteral("1 de 5 roles"));
    typeInto(roleList->searchField(), QStringLiteral("zz"));
    EXPECT_EQ(roleList->shownState(), QStringLiteral("nomatch"));
    clickWidget(roleList->clearSearchButton());
    EXPECT_EQ(roleList->counter()->text(), QStringLiteral("5 roles"));

    clickWidget(roles->newButton());
    // Looked up right after the click with no wait around it, so the form is expected to open as
    // part of handling the click.
    RoleFormPage* roleForm = findVisible<RoleFormPage>();
    ASSERT_NE(roleForm, nullptr);
    // A new role starts restricted and untouched: nothing would be sent, so nothing may be saved.
    EXPECT_FALSE(roleForm->allModulesSwitch()->isChecked());
    EXPECT_FALSE(roleForm->saveButton()->isEnabled());
    EXPECT_FALSE(roleForm->barSaveButton()->isEnabled());
    // The form has to give a reason while both save buttons are disabled, not just refuse.
    EXPECT_FALSE(roleForm->accessError().isEmpty());
    typeInto(roleForm->nameField(), QStringLiteral("Reponedor"));
    clickWidget(roleForm->card(QStringLiteral("catalog"))->moduleSwitch());
    // The choice between the whole module and some pages appears once the module is on, so the
    // next step has to wait for the button. The card is asked again each time instead of keeping
    // pointers to its parts.
    ASSERT_TRUE(waitUntil([&] { return roleForm->card(QStringLiteral("catalog"))->somePagesButton() != nullptr; }));
    EXPECT_TRUE(roleForm->saveButton()->isEnabled());
    clickWidget(roleForm->card(QStringLiteral("catalog"))->somePagesButton());
    ASSERT_TRUE(waitUntil(
        [&] { return roleForm->card(QStringLiteral("catalog"))->sectionBox(QStringLiteral("catalog.stock")) != nullptr; }));
    // Switching to some pages leaves the first page ticked, so adding the stock page below gives
    // two chosen sections.
    EXPECT_TRUE(roleForm->card(QStringLiteral("catalog"))->sectionBox(QStringLiteral("catalog.products"))->isChecked());
    pressSpaceOn(roleForm->card(QStringLiteral("catalog"))->sectionBox(QStringLiteral("catalog.stock")));
    ASSERT_TRUE(waitUntil([&] { return roleForm->access().chosenSections(QStringLiteral("catalog")).size() == 2; }));
    saveThemedScreenshots(roleForm, QStringLiteral("users_role_form"));
    clickWidget(roleForm->saveButton());
    // Two waits for two events: the form closes when the save is accepted, and the list shows the
    // sixth role after its own reload.
    ASSERT_TRUE(waitUntil([&] { return findVisible<RoleFormPage>(nullptr, 0) == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return roleList->counter()->text() == QStringLiteral("6 roles"); }));
    ASSERT_NE(cardTitled(roleList, QStringLiteral("Reponedor")), nullptr);
    EXPECT_EQ(cardTitled(roleList, QStringLiteral("Reponedor"))->content().pill, QStringLiteral("1 módulo · 2 páginas"));
    window.layout()->removeWidget(roles);
    // Frees the page so that a single page fills the window and later searches for visible widgets
    // cannot hit the old one. It also ends the life of roleList, which must not be used from here
    // on.
    delete roles;

    // ---- users: a new user with that role and one shop ----
    auto* users = new UsersPage(c);
    show(users);
    UsersListBody* userList = users->body();
    ASSERT_TRUE(waitUntil([&] { return userList->shownState() == QLatin1String("list"); }));
    EXPECT_EQ(userList->counter()->text(), QStringLiteral("10 usuarios"));
    EXPECT_FALSE(cardTitled(userList, QStringLiteral("Pedro"))->content().active);
    EXPECT_TRUE(cardTitled(userList, QStringLiteral("Tomás"))->content().pill.isEmpty());  // no role
    saveThemedScreenshots(&window, QStringLiteral("users_people_list"));
    typeInto(userList->searchField(), QStringLiteral("ENCARGADO"));  // the role name, in capitals
    EXPECT_EQ(userList->counter()->text(), QStringLiteral("2 de 10 usuarios"));
    userList->searchField()->clearSearch();

    clickWidget(users->newButton());
    UserFormPage* form = findVisible<UserFormPage>();
    ASSERT_NE(form, nullptr);
    // Null, not merely hidden: a user who does not exist yet can be neither deactivated nor given
    // a reset. Editing is the mirror image, with a reset button and no password field.
    EXPECT_EQ(form->activeSwitch(), nullptr);
    EXPECT_EQ(form->resetButton(), nullptr);
    // The role and shop controls are created when their lists arrive, so the form is not complete
    // as soon as it opens.
    ASSERT_TRUE(waitUntil([&] { return form->roleField() != nullptr && form->storeSelect() != nullptr; }));
    typeInto(form->nameField(), QStringLiteral("Rosa"));
    // Typed with a space at both ends on purpose; the sign-in further down uses the address
    // without them.
    typeInto(form->emailField(), QStringLiteral(" rosa@losaromos.cl "));
    // Five characters, below the minimum of eight, but the same in both fields, so length is the
    // fault that shows and not the comparison.
    typeInto(form->passwordField(), QStringLiteral("corta"));
    typeInto(form->confirmField(), QStringLiteral("corta"));
    clickWidget(form->saveButton());
    EXPECT_EQ(form->fieldError(QStringLiteral("role")), QStringLiteral("Selecciona un rol"));
    EXPECT_EQ(form->fieldError(QStringLiteral("password")), QStringLiteral("Usa al menos 8 caracteres"));
    // Emptied before typing, so the new value stands alone instead of following the old text.
    form->passwordField()->clear();
    form->confirmField()->clear();
    typeInto(form->passwordField(), QStringLiteral("reponer-2026"));
    // One digit off: the password is now long enough, which leaves the mismatch as the message to
    // expect.
    typeInto(form->confirmField(), QStringLiteral("reponer-2025"));
    const int reponedor = form->roleField()->findText(QStringLiteral("Reponedor"));
    ASSERT_GE(reponedor, 0);
    // By keyboard: Down from no choice to the new role.
    form->roleField()->setFocus();
    // Starts from no choice, index -1, so reaching index n takes n + 1 presses: with the role at
    // index 4 the loop runs five times, for i from 0 to 4.
    for (int i = 0; i <= reponedor; ++i) sendKey(form->roleField(), Qt::Key_Down);
    ASSERT_EQ(form->roleField()->currentText(), QStringLiteral("Reponedor"));
    pressSpaceOn(form->storeSelect()->boxFor(kProvidencia));
    clickWidget(form->saveButton());
    EXPECT_EQ(form->fieldError(QStringLiteral("confirm")), QStringLiteral("Las contraseñas no coinciden"));
    // The role has been chosen since the last attempt, so its message must be gone while the new
    // one shows.
    EXPECT_TRUE(form->fieldError(QStringLiteral("role")).isEmpty());
    form->confirmField()->clear();
    typeInto(form->confirmField(), QStringLiteral("reponer-2026"));
    saveThemedScreenshots(form, QStringLiteral("users_user_form"));
    clickWidget(form->saveButton());
    ASSERT_TRUE(waitUntil([&] { return findVisible<UserFormPage>(nullptr, 0) == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return userList->counter()->text() == QStringLiteral("11 usuarios"); }));
    ASSERT_NE(cardTitled(userList, QStringLiteral("Rosa")), nullptr);
    EXPECT_EQ(cardTitled(userList, QStringLiteral("Rosa"))->content().pill, QStringLiteral("Reponedor"));

    // She signs in with the role's keys and her one shop.
    const auto [rosaStatus, rosa] = trySignIn("rosa@losaromos.cl", "reponer-2026");
    ASSERT_EQ(rosaStatus, 0);
    QStringList keys;
    for (const auto& k : rosa.modules()) keys << QString::fromStdString(k);
    // The module's own key comes along with its two pages, and nothing from other modules. The
    // comparison is exact, order included.
    EXPECT_EQ(keys, (QStringList{"catalog", "catalog.products", "catalog.stock"}));
    ASSERT_EQ(rosa.storeids_size(), 1);
    EXPECT_EQ(rosa.storeids(0), kProvidencia.toStdString());

    // ---- reset another user's password (keyboard on the card) ----
    UsersEntityCard* diego = cardTitled(userList, QStringLiteral("Diego"));
    ASSERT_NE(diego, nullptr);
    diego->setFocus();
    // Return on the focused card must open the form just as a click does.
    sendKey(diego, Qt::Key_Return);
    UserFormPage* edit = findVisible<UserFormPage>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->passwordField(), nullptr);
    clickWidget(edit->resetButton());
    // The click comes back while the question is open, so the dialog cannot be one that blocks in
    // its own event loop.
    ConfirmDialog* question = findVisible<ConfirmDialog>();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->messageText().contains(QStringLiteral("Diego")));
    clickWidget(question->confirmButton());
    // The message arrives with the server's answer, after the dialog is confirmed, and the form
    // stays open to show it.
    ASSERT_TRUE(waitUntil([&] { return !edit->snackBar()->message().isEmpty(); }));
    EXPECT_EQ(edit->snackBar()->message(), QStringLiteral("Contraseña provisoria enviada a c******@losaromos.cl"));
    EXPECT_FALSE(edit->snackBar()->isError());
    // The busy state must be over once the result is shown, or the form would stay locked after a
    // successful reset.
    EXPECT_FALSE(edit->resetting());
    clickWidget(edit->closeButton());
    ASSERT_TRUE(waitUntil([&] { return findVisible<UserFormPage>(nullptr, 0) == nullptr; }));
    // The old password no longer opens the account.
    EXPECT_EQ(trySignIn("cajero2", "aromos-caja-2026").first, 16);

    // ---- deactivate a user ----
    clickWidget(cardTitled(userList, QStringLiteral("Ignacio")));
    UserFormPage* ignacio = findVisible<UserFormPage>();
    ASSERT_NE(ignacio, nullptr);
    // Checks the starting point: Space toggles, so from an unticked switch it would activate the
    // user instead.
    ASSERT_TRUE(ignacio->activeSwitch()->isChecked());
    pressSpaceOn(ignacio->activeSwitch());
    EXPECT_FALSE(ignacio->activeSwitch()->isChecked());
    // Saves with the button in the bar, while the new user above was saved with the form's own
    // button, so both ways are covered.
    clickWidget(ignacio->barSaveButton());
    ASSERT_TRUE(waitUntil([&] { return findVisible<UserFormPage>(nullptr, 0) == nullptr; }));
    // The card is looked up on every poll and may be null for a moment while the list reloads,
    // hence the check before its content is read.
    ASSERT_TRUE(waitUntil([&] {
        UsersEntityCard* card = cardTitled(userList, QStringLiteral("Ignacio"));
        return card && !card->content().active;
    }));
    EXPECT_EQ(trySignIn("practica", "aromos-caja-2026").first, 16);
}

// At 1366x768 an empty "Nuevo usuario" refused shows "Requerido" under its fields without moving
// them: a click aimed at the e-mail field lands there; a typed name takes its message away.
TEST_F(UsersFlowTest, TheUserFormsMessagesKeepTheFieldsInPlaceAndGoOnceFixed) {
    window.resize(1366, 768);
    auto* users = new UsersPage(c);
    show(users);
    ASSERT_TRUE(waitUntil([&] { return users->body()->shownState() == QLatin1String("list"); }));
    clickWidget(users->newButton());
    UserFormPage* form = findVisible<UserFormPage>();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(waitUntil([&] { return form->roleField() != nullptr && form->storeSelect() != nullptr; }));
    // The top-level window holding the form. The points measured below are in its coordinates, so
    // the later click must be sent to it as well.
    QWidget* top = form->window();
    // The roles and shops came in just now: their layout passes may still be queued on a busy
    // machine, so the fields are where they stay once two looks 50 ms apart agree.
    QPoint email;
    // Both points start at (0, 0), which no laid-out field centre should match, so the first look
    // just records and at least two are needed.
    QPoint confirm;
    ASSERT_TRUE(waitUntil([&] {
        // Delivers the queued layout requests now, for all receivers, so the positions read next
        // include them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QPoint emailNow = centreInWindow(form->emailField());
        const QPoint confirmNow = centreInWindow(form->confirmField());
        const bool settled = emailNow == email && confirmNow == confirm;
        email = emailNow;
        confirm = confirmNow;
        // Spaces the looks apart. Without the pause two could fall in the same instant and agree
        // before a late layout pass has run.
        if (!settled) waitUntil([] { return false; }, 50);
        return settled;
    }));
    clickInWindow(form->barSaveButton());  // "Guardar" in the dialog's bar, always in sight
    ASSERT_EQ(form->fieldError(QStringLiteral("name")), QStringLiteral("Requerido"));
    ASSERT_EQ(form->fieldError(QStringLiteral("password")), QStringLiteral("Requerido"));
    // Lets any layout change caused by the new messages take place; measured at once, the fields
    // could look still merely because nothing had been laid out yet.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(centreInWindow(form->emailField()), email);
    EXPECT_EQ(centreInWindow(form->confirmField()), confirm);
    // Uses the point measured before the refusal, not the field's present place, so a field that
    // had moved would miss the click.
    clickInWindow(top, email);
    // On failure this prints the class of the widget under the point, or "none", and whether the
    // window was active, since an inactive window cannot give its fields focus.
    EXPECT_TRUE(form->emailField()->hasFocus())
        << (top->childAt(email) ? top->childAt(email)->metaObject()->className() : "none") << " active "
        << top->isActiveWindow();
    saveThemedScreenshots(top, QStringLiteral("users_user_form_refused"));

    clickInWindow(form->nameField());
    typeInto(form->nameField(), QStringLiteral("Rosa"));
    EXPECT_EQ(form->fieldError(QStringLiteral("name")), QString());
    // Typing a name clears that field's message alone; the e-mail still needs its own fix.
    EXPECT_EQ(form->fieldError(QStringLiteral("email")), QStringLiteral("Requerido"));
    clickInWindow(form->emailField());
    typeInto(form->emailField(), QStringLiteral("rosa@losaromos.cl"));
    EXPECT_EQ(form->fieldError(QStringLiteral("email")), QString());
}

TEST_F(UsersFlowTest, ARoleChangeShowsAtTheNextSignIn) {
    // Open the cashier role, limit nothing more but add the sales reports page.
    auto* roles = new RolesPage(c);
    show(roles);
    ASSERT_TRUE(waitUntil([&] { return roles->body()->shownState() == QLatin1String("list"); }));
    clickWidget(cardTitled(roles->body(), QStringLiteral("Cajero")));
    RoleFormPage* form = findVisible<RoleFormPage>();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->card(QStringLiteral("pos"))->moduleSwitch()->isChecked());
    EXPECT_EQ(form->card(QStringLiteral("pos"))->somePagesButton(), nullptr);  // no sections
    // QAbstractButton::click() needs no position, so it works even when the control is scrolled
    // out of sight, where a mouse click would miss.
    form->card(QStringLiteral("sales"))->moduleSwitch()->click();
    ASSERT_TRUE(waitUntil([&] { return form->access().isOn(QStringLiteral("sales")); }));
    form->card(QStringLiteral("sales"))->somePagesButton()->click();
    // Turning the module on gives access to the whole of it; choosing some pages then makes it
    // partial. Each step waits for the form's access to show it before the next one.
    ASSERT_TRUE(waitUntil([&] { return form->access().isPartial(QStringLiteral("sales")); }));
    // The first page came ticked; untick it: the card says why and both buttons stop.
    QCheckBox* reports = form->card(QStringLiteral("sales"))->sectionBox(QStringLiteral("sales.reports"));
    ASSERT_NE(reports, nullptr);
    ASSERT_TRUE(reports->isChecked());
    // Unticking the focused page keeps the form where it was (it jumped to the next box).
    QScrollArea* area = nullptr;
    // Climbs the parents from the box and stops at the nearest scroll area, or with null when
    // there is none.
    for (QWidget* w = reports; w && !area; w = w->parentWidget()) area = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(area, nullptr);
    area->verticalScrollBar()->setValue(0);
    reports->setFocus();
    QCoreApplication::processEvents();
    // Read after focusing and after pending events, so scrolling caused by the focus itself is not
    // blamed on the click that follows.
    const int scrolled = area->verticalScrollBar()->value();
    reports->click();
    // A module that is on but limited to no page at all is the invalid case; the form must refuse
    // it rather than save an empty choice.
    ASSERT_TRUE(waitUntil([&] { return form->access().hasInvalid(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
    EXPECT_NE(form->card(QStringLiteral("sales"))->invalidLine(), nullptr);
    EXPECT_FALSE(form->saveButton()->isEnabled());
    EXPECT_FALSE(form->barSaveButton()->isEnabled());
    // Finds the box again instead of using reports, since the card may have been rebuilt when its
    // state changed. Ticking it makes the choice valid and enables saving.
    form->card(QStringLiteral("sales"))->sectionBox(QStringLiteral("sales.reports"))->click();
    ASSERT_TRUE(waitUntil([&] { return !form->access().hasInvalid(); }));
    form->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return findVisible<RoleFormPage>(nullptr, 0) == nullptr; }));

    const auto [status, reply] = trySignIn("cajero", "aromos-caja-2026");
    ASSERT_EQ(status, 0);
    QStringList keys;
    for (const auto& k : reply.modules()) keys << QString::fromStdString(k);
    // "pos" has no pages and stays a single key; "sales" brings its module key plus the one ticked
    // page.
    EXPECT_EQ(keys, (QStringList{"pos", "sales", "sales.reports"}));
    EXPECT_EQ(reply.role(), "Cajero");
}

TEST_F(UsersFlowTest, PeopleWithoutAnActiveRoleOrAccountCannotSignIn) {
    EXPECT_EQ(trySignIn("bodega", "aromos-caja-2026").first, 16);  // inactive
    EXPECT_EQ(trySignIn("sinrol", "aromos-caja-2026").first, 9);   // no role
    // The counter-check: with the same password text, an active account with a role gets in, so
    // the two refusals above come from the state of those accounts.
    EXPECT_EQ(trySignIn("jefa", "aromos-caja-2026").first, 0);
}

struct RouteCase {
    const char* name;
    QString location;
    // What the navigation carries beside the path. An invalid QVariant means nothing was passed,
    // as when an address is opened directly.
    QVariant extra;
    const char* shows;  // the form's object name, or "error"
};

TEST_F(UsersFlowTest, EntityRoutesShowTheFormOfTheGivenEntityElseTheErrorPage) {
    // Registers the users routes in the container before the router is read from it.
    registerUsersFeature(c);
    AppRouter& router = c.read(routerProvider);
    router.setInputs({RouterSession::signedIn(QStringLiteral("t")), DeviceRecordStatus::Registered, false});
    UserEntity user{"u1", "Ana", "ana@x.cl", "", "", true, {}};
    RoleEntity role{"r1", "Caja", "", true, {}};
    // The cases come in contrasts. "/users/u1" opens the form with a user and the error page
    // without one, and an entity or text of the wrong type is refused as well. "/users/new" and
    // "/users/roles/new" need no entity, so "new" must not be taken for an id.
    const RouteCase cases[] = {
        {"user", QStringLiteral("/users/u1"), QVariant::fromValue(user), "userFormPage"},
        {"role", QStringLiteral("/users/roles/r1"), QVariant::fromValue(role), "roleFormPage"},
        {"new user", QStringLiteral("/users/new"), QVariant(), "userFormPage"},
        {"new role", QStringLiteral("/users/roles/new"), QVariant(), "roleFormPage"},
        {"user without entity", QStringLiteral("/users/u1"), QVariant(), "error"},
        {"role given to the user route", QStringLiteral("/users/r1"), QVariant::fromValue(role), "error"},
        {"text given to the role route", QStringLiteral("/users/roles/r1"), QVariant(QStringLiteral("r1")), "error"},
    };
    for (const RouteCase& rc : cases) {
        router.go(rc.location, rc.extra);
        // buildCurrentPage() hands over a widget without a parent, so the test owns it and
        // destroys it at the end of each round, before the container goes.
        std::unique_ptr<QWidget> page(router.buildCurrentPage());
        ASSERT_NE(page, nullptr) << rc.name;
        if (QLatin1String(rc.shows) == QLatin1String("error")) {
            // The error page is a plain QLabel as the page itself; a form that merely contains
            // labels does not pass.
            EXPECT_NE(qobject_cast<QLabel*>(page.get()), nullptr) << rc.name;
        } else {
            EXPECT_EQ(page->objectName(), QString::fromLatin1(rc.shows)) << rc.name;
        }
    }
    // The routed user form is that user's.
    router.go(QStringLiteral("/users/u1"), QVariant::fromValue(user));
    std::unique_ptr<QWidget> page(router.buildCurrentPage());
    auto* form = qobject_cast<UserFormPage*>(page.get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("Ana"));
    // The switch exists when editing and is null for a new user, so this shows that the entity put
    // the form in editing mode.
    EXPECT_NE(form->activeSwitch(), nullptr);
}

}  // namespace users_flow_test
