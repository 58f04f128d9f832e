/*
 * Drives the password reset flow against a scripted server, first through the notifier alone and
 * then through the dialog that holds one. Each test registers a reply for a path, triggers a
 * request, then checks the request the server recorded and the state or text that follows. Asking
 * for a code opens the code step; the code and a new password then finish the reset. Replies are
 * swapped between calls, so server.on has to come before the action it is meant for. Dialog
 * actions return before their call has ended, so those tests wait for a visible condition first.
 */
#include "auth_fixture.h"
#include "widget_input.h"

#include "features/auth/presentation/auth_form_widgets.h"
#include "features/auth/presentation/forgot_password_dialog.h"
#include "features/auth/presentation/password_reset_notifier.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace palvenor {
namespace password_reset_test {

using test::Reply;
using test::run;
using test::waitUntil;

::auth::RequestPasswordResetResponse issued(int expires, int resend) {
    ::auth::RequestPasswordResetResponse r;
    // expires ends up as the state's expiresIn; resend is where secondsLeft starts, and 0 means no
    // countdown.
    r.set_expiresinseconds(expires);
    r.set_resendinseconds(resend);
    return r;
}

class PasswordResetTest : public test::AuthTest {
protected:
    // The short tick lets a wait of 3 run out quickly. The caller owns the notifier, so each test
    // starts from a fresh state.
    std::unique_ptr<PasswordResetNotifier> notifier() {
        auto n = std::make_unique<PasswordResetNotifier>(c.readShared(passwordResetRepositoryProvider));
        n->setTickInterval(5);
        return n;
    }
};

TEST_F(PasswordResetTest, SendingACodeOpensTheCodeStepAndCountsTheWaitDown) {
    server.on(test::kRequestResetPath, Reply::message(issued(600, 3)));
    auto n = notifier();
    QList<int> seconds;
    // Changes that leave secondsLeft as it was are dropped, so the list holds only the steps of
    // the countdown.
    QObject::connect(n.get(), &StateHolderBase::changed, [&] {
        if (seconds.isEmpty() || seconds.last() != n->state().secondsLeft) seconds.append(n->state().secondsLeft);
    });

    run(n->sendCode("  ana@example.cl "));

    EXPECT_EQ(server.lastCall(test::kRequestResetPath).as<::auth::RequestPasswordResetRequest>().email(),
              "ana@example.cl");
    EXPECT_TRUE(n->state().codeStep);
    EXPECT_EQ(n->state().expiresIn, std::chrono::seconds(600));
    EXPECT_FALSE(n->state().busy);
    ASSERT_TRUE(waitUntil([&] { return !n->countdownRunning(); }));
    // The leading 0 is from a change signalled before the wait was set; the reply then sets 3 and
    // the ticks bring it to 0.
    EXPECT_EQ(seconds, (QList<int>{0, 3, 2, 1, 0}));

    // No wait: another code may be asked for at once.
    server.on(test::kRequestResetPath, Reply::message(issued(300, 0)));
    run(n->sendCode("ana@example.cl"));
    EXPECT_EQ(n->state().secondsLeft, 0);
    EXPECT_EQ(n->state().expiresIn, std::chrono::seconds(300));
}

TEST_F(PasswordResetTest, ResetCallFailuresShowTheirOwnMessages) {
    struct Case {
        int code;
        std::string text;
        QString expected;
    };
    // An empty text shows the fallbacks: 3 gets a general message, 4 and 14 have wording of their
    // own, 16 shows its number. Where the server sends a text, it is shown as it came.
    const Case cases[] = {
        {3, "", "No se pudo completar la operación."},
        {3, "Código inválido", "Código inválido"},
        {7, "Demasiados intentos", "Demasiados intentos"},
        {16, "", "Error desconocido (16)"},  // not the credentials text: no sign-in here
        {4, "", "La solicitud tardó demasiado. Intenta de nuevo."},
        {14, "", "No se pudo conectar con el servidor."},
    };
    auto n = notifier();
    // One notifier serves all the cases, so each must replace the error left by the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        server.on(test::kRequestResetPath, Reply::status(c.code, c.text));
        run(n->sendCode("ana@example.cl"));
        EXPECT_EQ(n->state().error, c.expected);
        EXPECT_FALSE(n->state().busy);
        server.on(test::kResetPath, Reply::status(c.code, c.text));
        // Works without the code step having opened. A failure answers false and leaves the same
        // text sendCode gives for that status.
        EXPECT_FALSE(run(n->changePassword("ana@example.cl", "123456", "nueva-clave")));
        EXPECT_EQ(n->state().error, c.expected);
    }
    EXPECT_FALSE(n->state().codeStep);
}

class ForgotPasswordDialogTest : public test::AuthTest {
protected:
    // Replaces any dialog held so far. The tick is set before a code can be asked for, so no
    // countdown starts with the default interval.
    void openDialog(const QString& email) {
        dialog = std::make_unique<ForgotPasswordDialog>(c, email);
        dialog->notifier().setTickInterval(1000 * 60);  // the countdown stands still unless a test moves it
        dialog->show();
    }
    void press(QPushButton* button) { button->click(); }
    // Destroyed before the base fixture's members, which it uses.
    std::unique_ptr<ForgotPasswordDialog> dialog;
};

TEST_F(ForgotPasswordDialogTest, TheEmailStepValidatesBeforeAnyCall) {
    server.on(test::kRequestResetPath, Reply::message(issued(600, 60)));
    openDialog("");
    EXPECT_EQ(dialog->primaryButton()->text(), "Enviar código");
    press(dialog->primaryButton());
    EXPECT_EQ(dialog->emailField()->error(), "Escribe un correo válido");
    test::typeInto(dialog->emailField()->edit(), " a@b ");  // 3 characters once trimmed
    press(dialog->primaryButton());
    EXPECT_EQ(dialog->emailField()->error(), "Escribe un correo válido");
    // The server had a good reply ready, so a count of zero means validation stopped both presses.
    EXPECT_EQ(server.callCount(test::kRequestResetPath), 0);

    test::typeInto(dialog->emailField()->edit(), "c");
    // setText replaces everything, the typed c included. Trimmed, this is 4 characters: a@b was
    // refused, a@bc passes.
    dialog->emailField()->edit()->setText(" a@bc ");
    test::pressEnter(dialog->emailField()->edit());
    ASSERT_TRUE(waitUntil([&] { return dialog->codeStep(); }));
    EXPECT_EQ(server.lastCall(test::kRequestResetPath).as<::auth::RequestPasswordResetRequest>().email(), "a@bc");
    // 600 seconds read as 10 minutes, and the address shown is the trimmed one.
    EXPECT_EQ(dialog->codeInfo()->text(), "Si a@bc tiene una cuenta, enviamos un código. Vence en 10 minutos.");
    EXPECT_EQ(dialog->resendButton()->text(), "Reenviar código en 60s");
    EXPECT_FALSE(dialog->resendButton()->isEnabled());
    EXPECT_EQ(dialog->primaryButton()->text(), "Cambiar contraseña");
}

TEST_F(ForgotPasswordDialogTest, TheCodeStepValidatesResendsAndResets) {
    server.on(test::kRequestResetPath, Reply::message(issued(600, 0)));
    openDialog("ana@example.cl");
    press(dialog->primaryButton());
    // The step alone is not enough: click() does nothing on a disabled button, so the next press
    // needs it enabled again.
    ASSERT_TRUE(waitUntil([&] { return dialog->codeStep() && dialog->primaryButton()->isEnabled(); }));
    EXPECT_EQ(dialog->resendButton()->text(), "Reenviar código");
    EXPECT_TRUE(dialog->resendButton()->isEnabled());

    test::typeInto(dialog->codeField()->edit(), "12a34x5");
    EXPECT_EQ(dialog->codeField()->edit()->text(), "12345");  // letters cannot be typed
    test::typeInto(dialog->newPasswordField()->edit(), "corta12");
    test::typeInto(dialog->repeatField()->edit(), "otra");
    // corta12 has 7 characters and otra differs from it, so one press has to report three errors,
    // not just the first.
    press(dialog->primaryButton());
    EXPECT_EQ(dialog->codeField()->error(), "Escribe los 6 dígitos del código");
    EXPECT_EQ(dialog->newPasswordField()->error(), "Usa al menos 8 caracteres");
    EXPECT_EQ(dialog->repeatField()->error(), "Las contraseñas no coinciden");
    EXPECT_EQ(server.callCount(test::kResetPath), 0);

    // A new code empties the code field and keeps the passwords.
    server.on(test::kRequestResetPath, Reply::message(issued(300, 30)));
    press(dialog->resendButton());
    ASSERT_TRUE(waitUntil([&] { return dialog->codeField()->edit()->text().isEmpty(); }));
    // An empty code field does not prove the request has ended; the later press needs the button
    // enabled.
    ASSERT_TRUE(waitUntil([&] { return dialog->primaryButton()->isEnabled(); }));
    EXPECT_EQ(server.callCount(test::kRequestResetPath), 2);
    EXPECT_EQ(dialog->newPasswordField()->edit()->text(), "corta12");
    EXPECT_TRUE(dialog->codeInfo()->text().endsWith("Vence en 5 minutos."));
    EXPECT_EQ(dialog->resendButton()->text(), "Reenviar código en 30s");

    // A wrong code: the server's message, the step stays.
    server.on(test::kResetPath, Reply::status(3, "Código inválido o vencido"));
    test::typeInto(dialog->codeField()->edit(), "123456");
    // The spaces belong to the password: unlike the email, it is sent untrimmed, as the last
    // checks show.
    dialog->newPasswordField()->edit()->setText(" nueva clave ");
    dialog->repeatField()->edit()->setText(" nueva clave ");
    press(dialog->primaryButton());
    ASSERT_TRUE(waitUntil([&] { return !dialog->errorText().isEmpty(); }));
    EXPECT_EQ(dialog->errorText(), "Código inválido o vencido");
    EXPECT_TRUE(dialog->codeStep());
    EXPECT_TRUE(dialog->isVisible());

    server.on(test::kResetPath, Reply::message(::auth::ResetPasswordResponse()));
    // The refusal left the fields filled, so Enter sends the same values again and only the
    // server's answer differs.
    test::pressEnter(dialog->repeatField()->edit());
    ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const auto reset = server.lastCall(test::kResetPath).as<::auth::ResetPasswordRequest>();
    EXPECT_EQ(reset.email(), "ana@example.cl");
    EXPECT_EQ(reset.otpcode(), "123456");
    EXPECT_EQ(reset.newpassword(), " nueva clave ");
    EXPECT_FALSE(dialog->notifier().countdownRunning());  // closing stops the countdown
}

TEST_F(ForgotPasswordDialogTest, ShowAnswersFalseOnCancel) {
    QWidget context;
    bool done = false;
    bool answer = true;
    // Takes parameters instead of captures: parameters are copied into the coroutine frame, while
    // captures would die with the temporary lambda at the end of this statement.
    auto task = [](QWidget* w, Container& c, bool* done, bool* answer) -> QCoro::Task<void> {
        *answer = co_await ForgotPasswordDialog::show(w, c, "x@y.cl");
        *done = true;
    }(&context, c, &done, &answer);
    // A QCoro task starts at once, so show has already run up to its wait and the dialog is a
    // child of context.
    ForgotPasswordDialog* shown = context.findChild<ForgotPasswordDialog*>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->emailField()->edit()->text(), "x@y.cl");
    shown->cancelButton()->click();
    // answer is written before done and starts as true, so a false can only come from show.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(answer);
}

}  // namespace
}  // namespace palvenor
