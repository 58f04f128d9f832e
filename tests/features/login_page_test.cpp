/*
 * Drives the sign-in page through its fields and buttons against a scripted server, then checks
 * what the page shows and what the server received. A reply is set with server.on before the click
 * or Enter that needs it, and setting the same path again replaces the earlier reply. Calls end on
 * later turns of the event loop, so tests wait on a visible state with waitUntil before they
 * check. The page and the auth state work on the same container from the base fixture. The last
 * test needs no page: it checks the function that lays out the brand pattern.
 */
#include "auth_fixture.h"
#include "widget_input.h"

#include "features/auth/presentation/auth_form_widgets.h"
#include "features/auth/presentation/forgot_password_dialog.h"
#include "features/auth/presentation/login_page.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>

namespace palvenor {
namespace login_page_test {

using test::Reply;
using test::signInReply;
using test::typeInto;
using test::waitUntil;

class LoginPageTest : public test::AuthTest {
protected:
    // The page must really be shown, since isVisible() is false for a child of a hidden window. A
    // width of 1000 is above the 900 at which the brand panel appears.
    LoginPageTest() {
        page = std::make_unique<LoginPage>(c);
        page->resize(1000, 700);
        page->show();
    }
    QLineEdit* user() { return page->usernameField()->edit(); }
    QLineEdit* password() { return page->passwordField()->edit(); }
    // Both conditions matter before the next step: click() on a disabled button does nothing, so a
    // test that went on too early would wait for a call that was never made.
    bool idle() { return !auth().isLoading() && page->signInButton()->isEnabled(); }

    // Destroyed before the base fixture's members, so the container handed to the page outlives
    // it.
    std::unique_ptr<LoginPage> page;
};

TEST_F(LoginPageTest, EmptyFieldsAreRefusedWithoutACall) {
    page->signInButton()->click();
    EXPECT_EQ(page->usernameField()->error(), "Ingresa tu usuario");
    EXPECT_EQ(page->passwordField()->error(), "Ingresa tu contraseña");
    // The user name is trimmed before the check and the password is not: three spaces are no user
    // name, but one space is a password. The user name's error alone is enough to stop the call.
    typeInto(user(), "   ");
    typeInto(password(), " ");
    page->signInButton()->click();
    EXPECT_EQ(page->usernameField()->error(), "Ingresa tu usuario");
    EXPECT_EQ(page->passwordField()->error(), "");  // a blank password is a password
    EXPECT_EQ(server.callCount(test::kSignInPath), 0);
}

TEST_F(LoginPageTest, AFailedSignInShowsItsMessageUntilTheUserTypes) {
    // The delay keeps the call open long enough to check the busy state. Status 16 is gRPC's
    // UNAUTHENTICATED, for which the page shows its own text and not the server's "bad".
    server.on(test::kSignInPath, Reply::status(16, "bad").after(std::chrono::milliseconds(100)));
    typeInto(user(), "  ana  ");
    typeInto(password(), " clave ");
    test::pressEnter(password());
    EXPECT_FALSE(page->signInButton()->isEnabled());  // busy while the call runs
    EXPECT_TRUE(page->signInButton()->isBusy());
    EXPECT_FALSE(user()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !page->errorText().isEmpty(); }));

    const auto request = server.lastCall(test::kSignInPath).as<::auth::SignInRequest>();
    // Only the user name is trimmed on its way out; spaces in a password may be part of it and are
    // sent as typed.
    EXPECT_EQ(request.username(), "ana");
    EXPECT_EQ(request.password(), " clave ");
    EXPECT_EQ(page->errorText(), "Usuario o contraseña incorrectos.");
    EXPECT_EQ(page->snackText(), "Usuario o contraseña incorrectos.");
    EXPECT_TRUE(std::holds_alternative<AuthIdle>(auth().state()));
    EXPECT_TRUE(idle());

    typeInto(password(), "x");
    EXPECT_EQ(page->errorText(), "");
    EXPECT_EQ(page->snackText(), "Usuario o contraseña incorrectos.");  // the snack bar runs its course
}

TEST_F(LoginPageTest, AProvisionalPasswordLeadsToTheForcedChangeAndBack) {
    // The third argument marks the password as provisional, so the reply opens the change form
    // instead of a session.
    server.on(test::kSignInPath, Reply::message(signInReply("org-a", "tok-a", true)));
    typeInto(user(), "ana");
    typeInto(password(), "provisoria");
    page->signInButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->forcing(); }));
    EXPECT_EQ(page->errorText(), "");
    EXPECT_EQ(page->snackText(), "");
    EXPECT_TRUE(page->newPasswordField()->edit()->isVisible());

    // Going back keeps both entries, so the user can sign in again without retyping them.
    page->backButton()->click();
    EXPECT_FALSE(page->forcing());
    EXPECT_EQ(user()->text(), "ana");
    EXPECT_EQ(password()->text(), "provisoria");
}

TEST_F(LoginPageTest, TheForcedChangeValidatesThenChangesAndSignsIn) {
    server.on(test::kSignInPath, Reply::message(signInReply("org-a", "tok-a", true)));
    typeInto(user(), " ana ");
    typeInto(password(), "provisoria");
    page->signInButton()->click();
    // forcing() can turn true while the sign-in is still finishing, so the test also waits for
    // idle before using the form.
    ASSERT_TRUE(waitUntil([&] { return page->forcing() && idle(); }));

    // Seven characters, one short of the minimum, and a repeat that differs in the last one: both
    // errors must appear at once, with no call made.
    typeInto(page->newPasswordField()->edit(), "1234567");
    typeInto(page->repeatField()->edit(), "1234568");
    page->saveButton()->click();
    EXPECT_EQ(page->newPasswordField()->error(), "Usa al menos 8 caracteres");
    EXPECT_EQ(page->repeatField()->error(), "Las contraseñas no coinciden");
    EXPECT_EQ(server.callCount(test::kForcedPath), 0);

    // A refused change keeps the form with its message.
    server.on(test::kForcedPath, Reply::status(3, "La contraseña es muy común"));
    // setText replaces the rejected entries left in the fields.
    page->newPasswordField()->edit()->setText("nueva-clave");
    page->repeatField()->edit()->setText("nueva-clave");
    test::pressEnter(page->repeatField()->edit());
    ASSERT_TRUE(waitUntil([&] { return !page->errorText().isEmpty(); }));
    EXPECT_TRUE(page->forcing());
    EXPECT_EQ(page->errorText(), "La contraseña es muy común");
    EXPECT_EQ(page->snackText(), "La contraseña es muy común");

    server.on(test::kForcedPath, Reply::message(::auth::ChangeForcedPasswordResponse()));
    // After the change the page signs in by itself with the new password. This reply has to be in
    // place before the click, or that sign-in would get the provisional one again and return to
    // the change form.
    server.on(test::kSignInPath, Reply::message(signInReply("org-a", "tok-a")));
    page->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->forcing(); }));
    const auto change = server.lastCall(test::kForcedPath).as<::auth::ChangeForcedPasswordRequest>();
    // The form asks for neither of these: the user name, trimmed from " ana ", and the current
    // password come from the sign-in form.
    EXPECT_EQ(change.username(), "ana");
    EXPECT_EQ(change.currentpassword(), "provisoria");
    EXPECT_EQ(change.newpassword(), "nueva-clave");
    ASSERT_TRUE(session().session());
    // A page still shown returns to the sign-in form with every password cleared.
    EXPECT_EQ(password()->text(), "");
    EXPECT_EQ(page->newPasswordField()->edit()->text(), "");
    EXPECT_EQ(page->repeatField()->edit()->text(), "");
    EXPECT_EQ(page->errorText(), "");
}

TEST_F(LoginPageTest, OneEyeShowsEveryPasswordField) {
    EXPECT_EQ(page->passwordEye()->toolTip(), "Mostrar contraseña");
    // One action switches all three fields, including the two of the change form that is not on
    // screen yet, so both forms agree when the page moves between them.
    page->passwordEye()->trigger();
    EXPECT_EQ(password()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(page->newPasswordField()->edit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(page->repeatField()->edit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(page->passwordEye()->toolTip(), "Ocultar contraseña");
}

TEST_F(LoginPageTest, TheResetDialogStartsFromAUserNameThatIsAnAddress) {
    // The address is taken over trimmed; "ana" is no address, so the dialog starts with an empty
    // field.
    const struct {
        const char* typed;
        const char* email;
    } cases[] = {{" ana@example.cl ", "ana@example.cl"}, {"ana", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        user()->setText(c.typed);
        page->forgotButton()->click();
        ForgotPasswordDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = page->findChild<ForgotPasswordDialog*>()) != nullptr; }));
        EXPECT_EQ(dialog->emailField()->edit()->text(), c.email);
        dialog->reject();
        // The old dialog must be gone before the next case, or findChild would return it in place
        // of the new one.
        ASSERT_TRUE(waitUntil([&] { return page->findChild<ForgotPasswordDialog*>() == nullptr; }));
    }
    EXPECT_EQ(page->snackText(), "");
}

TEST_F(LoginPageTest, AResetPasswordClearsThePasswordAndSaysSo) {
    server.on(test::kRequestResetPath, Reply::message(::auth::RequestPasswordResetResponse()));
    server.on(test::kResetPath, Reply::message(::auth::ResetPasswordResponse()));
    user()->setText("ana@example.cl");
    password()->setText("olvidada");
    page->forgotButton()->click();
    ForgotPasswordDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = page->findChild<ForgotPasswordDialog*>()) != nullptr; }));
    dialog->primaryButton()->click();
    // The same button serves both steps: the first click asks for the code, the second sends the
    // new password. Waiting for it to be enabled again keeps the second click from being ignored.
    ASSERT_TRUE(waitUntil([&] { return dialog->codeStep() && dialog->primaryButton()->isEnabled(); }));
    dialog->codeField()->edit()->setText("123456");
    dialog->newPasswordField()->edit()->setText("nueva-clave");
    dialog->repeatField()->edit()->setText("nueva-clave");
    dialog->primaryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->snackText().isEmpty(); }));
    EXPECT_EQ(page->snackText(), "Contraseña actualizada. Ya puedes ingresar.");
    EXPECT_EQ(password()->text(), "");
    EXPECT_EQ(user()->text(), "ana@example.cl");
}

TEST_F(LoginPageTest, TheBrandPanelShowsFromNineHundredPixels) {
    // The limit itself counts as wide enough: 900 shows the panel, 899 hides it.
    page->resize(900, 600);
    EXPECT_TRUE(page->brandPanel()->isVisible());
    page->resize(899, 600);
    EXPECT_FALSE(page->brandPanel()->isVisible());
}

TEST(BrandPatternTest, SquaresGrowDenserAndBrighterTowardTheBottom) {
    EXPECT_TRUE(brandPatternSquares(QSizeF(0, 0)).isEmpty());
    // At a height of 600 the halves meet at y = 300, the line by which the squares are sorted
    // below.
    const auto squares = brandPatternSquares(QSizeF(300, 600));
    ASSERT_FALSE(squares.isEmpty());
    qreal topOpacity = 0, bottomOpacity = 0;
    int top = 0, bottom = 0;
    for (const auto& s : squares) {
        EXPECT_LE(s.rect.width(), 19.8);
        EXPECT_GE(s.opacity, 0.04);
        if (s.rect.center().y() < 300) {
            ++top;
            topOpacity += s.opacity;
        } else {
            ++bottom;
            bottomOpacity += s.opacity;
        }
    }
    EXPECT_GT(bottom, top);
    // Compares the mean opacity per square, since the sum would be larger at the bottom through
    // the number of squares alone. The top half may have none, hence the guard against dividing by
    // zero.
    EXPECT_GT(bottomOpacity / bottom, top ? topOpacity / top : 0);
    // The first row has no fade: nothing there.
    for (const auto& s : squares) EXPECT_GT(s.rect.top(), 30.0 - 0.001 - 19.8);
}

}  // namespace
}  // namespace palvenor
