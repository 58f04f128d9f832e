// What a user sees after a mistake on the sign-in page and in the reset dialog: the snack bar on
// its own background in both themes and both layouts, the focus back on the field to fix, field
// messages that go once the value changes, and the reset dialog drawn inside the window.

#include "auth_fixture.h"
#include "widget_input.h"

#include "core/theme/app_theme.h"
#include "core/theme/theme_provider.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/auth/presentation/forgot_password_dialog.h"
#include "features/auth/presentation/login_page.h"
#include "features/auth/presentation/password_reset_notifier.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace palvenor {
namespace form_feedback_test {

using test::Reply;
using test::typeInto;
using test::waitUntil;

// The cast is unchecked, so the test program must have created a QApplication and not a plain
// QCoreApplication.
QApplication& qapp() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

// Shows a real sign-in page over the base fixture's container c and its server. The page is a
// member of this class, so it is destroyed before the base members it was built on.
class FormFeedbackTest : public test::AuthTest {
protected:
    FormFeedbackTest() {
        page = std::make_unique<LoginPage>(c);
        page->resize(1000, 700);
        page->show();
        page->activateWindow();
        // QApplication::focusWidget() reports a widget only while one of the application's windows
        // is active, so the focus checks below depend on this.
        QApplication::setActiveWindow(page.get());
    }
    // The theme belongs to the whole application and outlives the page. Without this, the dark
    // theme set by one test would still apply in the next.
    ~FormFeedbackTest() override { applyTheme(qapp(), AppTheme::light()); }
    QLineEdit* user() { return page->usernameField()->edit(); }
    QLineEdit* password() { return page->passwordField()->edit(); }
    // Has the server refuse a filled-in sign-in, then waits for both the message and the enabled
    // button, so that the attempt is over on return. A failed ASSERT leaves only this helper, not
    // the test that called it.
    void failSignIn() {
        server.on(test::kSignInPath, Reply::status(16, "bad"));
        user()->setText(QStringLiteral("ana"));
        password()->setText(QStringLiteral("clave"));
        page->signInButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !page->snackText().isEmpty() && page->signInButton()->isEnabled(); }));
    }

    std::unique_ptr<LoginPage> page;
};

TEST_F(FormFeedbackTest, SnackBarStandsOnItsColourInBothThemesAndLayouts) {
    QDir().mkpath(QStringLiteral("artifacts"));
    for (const AppTheme& theme : {AppTheme::light(), AppTheme::dark()}) {
        applyTheme(qapp(), theme);
        // The two widths stand for the two layouts, which makes four pictures with the themes.
        // Sign-in fails afresh after each resize, so the bar is checked at that width.
        for (int width : {1000, 600}) {
            page->resize(width, 700);
            failSignIn();
            auto* snack = page->findChild<SnackBar*>();
            ASSERT_TRUE(snack && snack->isVisible());
            const QImage picture = snack->grab().toImage();
            // Left edge, half way down: inside the rounded box, outside the text.
            const QColor seen = picture.pixelColor(6, picture.height() / 2);
            // rgb() reports the colour as opaque, so only red, green and blue are compared.
            EXPECT_EQ(seen.rgb(), theme.scheme.error.rgb())
                << (theme.isDark ? "dark " : "light ") << width << " " << seen.name().toStdString();
            const QString name = QStringLiteral("login_error_%1_%2.png")
                                     .arg(theme.isDark ? QStringLiteral("dark") : QStringLiteral("light"))
                                     .arg(width);
            EXPECT_TRUE(page->grab().save(QFileInfo(QStringLiteral("artifacts/") + name).absoluteFilePath()));
        }
    }
}

TEST_F(FormFeedbackTest, FocusGoesBackToTheFieldToFix) {
    // Both fields are empty, and the focus goes to the first one. Once the name is filled in, the
    // same click leads to the password.
    page->signInButton()->click();
    EXPECT_EQ(QApplication::focusWidget(), user());
    user()->setText(QStringLiteral("ana"));
    page->signInButton()->click();
    EXPECT_EQ(QApplication::focusWidget(), password());

    failSignIn();
    EXPECT_EQ(QApplication::focusWidget(), password());
    EXPECT_EQ(password()->selectedText(), "clave");  // typing replaces the wrong password
}

TEST_F(FormFeedbackTest, FieldMessagesGoOnceTheValueChanges) {
    // Submitting the empty form marks both fields, so the test can then show that typing in one
    // leaves the other's message alone.
    page->signInButton()->click();
    ASSERT_FALSE(page->usernameField()->error().isEmpty());
    ASSERT_FALSE(page->passwordField()->error().isEmpty());
    // The mark is also a property on the inner line edit, apart from the message text, and both
    // must be cleared.
    EXPECT_TRUE(user()->property("error").toBool());
    typeInto(user(), QStringLiteral("a"));
    EXPECT_TRUE(page->usernameField()->error().isEmpty());
    EXPECT_FALSE(user()->property("error").toBool());
    EXPECT_FALSE(page->passwordField()->error().isEmpty());  // only the field that changed
}

TEST_F(FormFeedbackTest, ResetDialogIsDrawnInsideTheWindowAndShowsEverythingWithoutScrolling) {
    server.on("/auth.AuthService/RequestPasswordReset", [](const test::ReceivedCall&) {
        ::auth::RequestPasswordResetResponse r;
        r.set_expiresinseconds(600);
        r.set_resendinseconds(60);
        return Reply::message(r);
    });
    // Refusing the new password keeps the dialog open with its error showing, so the size is
    // checked with that line included.
    server.on("/auth.AuthService/ResetPassword", Reply::status(3, "El código no es válido o ya venció."));
    auto* dialog = new ForgotPasswordDialog(c, QStringLiteral("ana@example.cl"), page.get());
    dialog->show();
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    // The dialog is a window of its own and its geometry is in screen coordinates, so the page's
    // corner is mapped to the screen first.
    EXPECT_EQ(dialog->geometry(), QRect(page->mapToGlobal(QPoint(0, 0)), page->size()));  // over the window
    dialog->primaryButton()->click();
    // The same button serves both steps. Waiting for the code step and for the button to be
    // enabled keeps the second click from falling into the first request.
    ASSERT_TRUE(waitUntil([&] { return dialog->codeStep() && dialog->primaryButton()->isEnabled(); }));
    EXPECT_EQ(dialog->focusWidget(), dialog->codeField()->edit());
    typeInto(dialog->codeField()->edit(), QStringLiteral("123456"));
    typeInto(dialog->newPasswordField()->edit(), QStringLiteral("clave-nueva-1"));
    typeInto(dialog->repeatField()->edit(), QStringLiteral("clave-nueva-1"));
    dialog->primaryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog->errorText().isEmpty(); }));
    // Lets the pending layout run, since the scroll range read below is only right after it. A
    // maximum of 0 means the content fits.
    QCoreApplication::processEvents();
    auto* scroll = dialog->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(dialog->resendButton()->isVisible());
    EXPECT_TRUE(dialog->resendButton()->text().startsWith(QStringLiteral("Reenviar código en ")));
    QDir().mkpath(QStringLiteral("artifacts"));
    // Grabbing the page leaves the dialog out, because it is a separate window. It is painted on
    // top at the origin, which fits since both cover the same rectangle.
    QPixmap picture = page->grab();
    QPainter painter(&picture);
    static_cast<QWidget*>(dialog)->render(&painter);
    // The painter must let go of the picture before it is saved.
    painter.end();
    picture.save(QFileInfo(QStringLiteral("artifacts/reset_dialog_error_light.png")).absoluteFilePath());
    dialog->reject();
    // Deleted here, while its parent page still exists; the page then no longer counts it among
    // its children.
    delete dialog;
}

}  // namespace
}  // namespace palvenor
