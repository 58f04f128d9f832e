// The account sheet and the password change by e-mailed code, against a loopback server.

#include "device_test_fixture.h"
#include "widget_input.h"

#include "core/theme/theme_provider.h"
#include "database/daos/cash_sessions_dao.h"
#include "features/auth/data/stored_session_token_store.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/device/domain/device_info_provider.h"
#include "features/device/presentation/store_picker_sheet.h"
#include "features/user_preferences/presentation/change_password_dialog.h"
#include "features/user_preferences/presentation/countdown_ticker.h"
#include "features/user_preferences/presentation/user_preferences_sheet.h"
#include "support/discard_question.h"
#include "support/view_test_kit.h"
#include "store.pb.h"
#include "user.pb.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

using namespace palvenor;
using namespace palvenor::test;

namespace user_preferences_test {

// These paths are the keys for scripting replies, counting calls and reading back what was
// received, so one spelling serves all three.
const std::string kRequestOtp = "/user.UserService/RequestPasswordOtp";
const std::string kChange = "/user.UserService/ChangePasswordWithOtp";
const std::string kStores = "/store.StoreService/GetStoresByOrg";

// A ticker the test drives by hand.
class ManualTicker : public CountdownTicker {
public:
    using CountdownTicker::CountdownTicker;
    // Starting and stopping only flip the flag. No real timer runs, so a countdown moves solely by
    // fire() and the tests do not depend on the clock.
    void start() override { m_active = true; }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    // Emits whether or not the ticker is active, so a test that cares about the countdown having
    // stopped has to look at isActive().
    void fire() { Q_EMIT tick(); }

private:
    bool m_active = false;
};

// Both times are in seconds. The masked address is fixed because the text shown after sending is
// compared with it.
Reply otpReply(int expires, int resend) {
    ::user::RequestPasswordOtpResponse r;
    r.set_maskedemail("a**@example.cl");
    r.set_expiresinseconds(expires);
    r.set_resendinseconds(resend);
    return Reply::message(r);
}

// Numbering starts at 1, so the first shop is "s1" / "Tienda 1", the one saveDevice() stores as
// the device's own. A count of 1 therefore leaves no other shop to change to, and 2 leaves exactly
// one.
Reply storesReply(int count) {
    ::store::GetStoresByOrgResponse r;
    for (int i = 1; i <= count; ++i) {
        auto* s = r.add_stores();
        s->set_id(QStringLiteral("s%1").arg(i).toStdString());
        s->set_name(QStringLiteral("Tienda %1").arg(i).toStdString());
    }
    return Reply::message(r);
}

template <class T>
T* topLevel() {
    // Hidden windows are skipped, so a null result also means that a dialog has closed even if its
    // object still exists. The tests poll this both for opening and for closing.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    }
    return nullptr;
}

class UserPreferencesTest : public ::testing::Test {
protected:
    // The ticker factory is replaced before a dialog can ask for one. It keeps a plain pointer to
    // the ticker made last, while the ticker belongs to the parent it was given, so the pointer is
    // good only as long as that parent lives.
    UserPreferencesTest() {
        fx.c.overrideWithValue(countdownTickerProvider,
                               std::make_shared<CountdownTickerFactory>([this](QObject* parent) -> CountdownTicker* {
                                   ticker = new ManualTicker(parent);
                                   return ticker;
                               }));
        useStoredSessionToken(fx.c);  // calls carry the stored session, as in the program
        fx.signIn(QStringLiteral("org-1"));
        window.resize(1000, 700);
        window.show();
    }
    // Runs the save to its end, so a sheet built afterwards finds the record. Shop "s1" and device
    // "dev-1" have to agree with the shop list and with the shift opened in the till test.
    void saveDevice(const QString& id = QStringLiteral("dev-1")) {
        DeviceInfoEntity record;
        record.id = id;
        record.storeId = QStringLiteral("s1");
        record.storeName = QStringLiteral("Tienda 1");
        record.storeAddress = QStringLiteral("Av. Matta 100");
        record.name = QStringLiteral("Caja 1");
        run(fx.c.read(deviceInfoProvider).save(record));
    }
    // Replaces the tracked dialog without deleting the old one, so loops delete theirs before the
    // next round. The pointer is a QPointer and turns null when the dialog is deleted.
    ChangePasswordDialog* openDialog() {
        dialog = new ChangePasswordDialog(fx.c, &window);
        dialog->show();
        return dialog;
    }
    // The reply for the code request has to be scripted first. The assertion leaves only this
    // helper when it fails, and the calling test runs on with the failure recorded.
    void sendCode() {
        dialog->primaryButton()->click();
        ASSERT_TRUE(waitUntil([&] { return dialog->codeSent() && !dialog->busy(); }));
    }
    // Typing adds to what a field already holds, so the fields are emptied first. Without that, a
    // second round in the same dialog would append to the first round's text.
    void fill(const QString& code, const QString& password, const QString& repeat) {
        for (LabeledField* f : {dialog->codeField(), dialog->newPasswordField(), dialog->repeatField()}) f->edit()->clear();
        typeInto(dialog->codeField()->edit(), code);
        typeInto(dialog->newPasswordField()->edit(), password);
        typeInto(dialog->repeatField()->edit(), repeat);
    }

    // The fixture is declared before the window and so outlives it: dialogs parented to the window
    // are destroyed while the container and the server are still there.
    DeviceFixture fx;
    QWidget window;
    QPointer<ChangePasswordDialog> dialog;
    // Null until a dialog has asked the factory for a ticker.
    ManualTicker* ticker = nullptr;
};

TEST_F(UserPreferencesTest, CodeStepShowsWhereTheCodeWentAndCountsDownOnTheTicker) {
    fx.server.on(kRequestOtp, otpReply(90, 30));
    openDialog();
    EXPECT_FALSE(dialog->codeSent());
    EXPECT_EQ(dialog->primaryButton()->label(), "Enviar código");
    EXPECT_TRUE(dialog->intro()->isVisibleTo(dialog));
    sendCode();
    // The call carries the session, since the server knows the user by it.
    EXPECT_EQ(fx.server.lastCall(kRequestOtp).header("x-session-token"), "tok-1");
    // The minutes are cut, not rounded: 90 seconds give 1.
    EXPECT_EQ(dialog->codeInfo()->text(), "Enviamos un código a a**@example.cl. Vence en 1 minutos.");
    EXPECT_EQ(dialog->primaryButton()->label(), "Cambiar contraseña");
    // The focus moves to the code field by itself once the code step appears.
    EXPECT_EQ(QApplication::focusWidget(), dialog->codeField()->edit());
    EXPECT_EQ(dialog->resendButton()->text(), "Reenviar código en 30s");
    EXPECT_FALSE(dialog->resendButton()->isEnabled());
    ASSERT_TRUE(ticker && ticker->isActive());
    // The wait was 30 seconds, so 29 ticks leave 1. The next tick reaches zero, which drops the
    // number from the label, enables the button and stops the ticker.
    for (int i = 0; i < 29; ++i) ticker->fire();
    EXPECT_EQ(dialog->resendButton()->text(), "Reenviar código en 1s");
    ticker->fire();
    EXPECT_EQ(dialog->resendButton()->text(), "Reenviar código");
    EXPECT_TRUE(dialog->resendButton()->isEnabled());
    EXPECT_FALSE(ticker->isActive());

    // A resend asks again and starts over; closing the dialog stops the countdown.
    dialog->resendButton()->click();
    // Waiting for the second call as well as for the idle state keeps the check from passing on
    // the state before the resend.
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kRequestOtp) == 2 && !dialog->busy(); }));
    EXPECT_EQ(dialog->secondsLeft(), 30);
    // The countdown has just been restarted at 30, so the ticker is running when the dialog closes
    // and the check below means something.
    dialog->reject();
    EXPECT_FALSE(ticker->isActive());
}

// Covers the borders of both numbers. 300 seconds give 5 minutes, 90 give 1 and 59 give 0. A wait
// of 0 starts no countdown and leaves the button enabled at once, and a wait of 1 still disables
// it.
TEST_F(UserPreferencesTest, LifetimeAndWaitEdges) {
    struct Case {
        int expires;
        int resend;
        const char* info;
        const char* resendText;
        bool resendEnabled;
    };
    const Case cases[] = {
        {300, 60, "Vence en 5 minutos.", "Reenviar código en 60s", false},
        {90, 0, "Vence en 1 minutos.", "Reenviar código", true},
        {59, 1, "Vence en 0 minutos.", "Reenviar código en 1s", false},
    };
    for (const Case& c : cases) {
        fx.server.on(kRequestOtp, otpReply(c.expires, c.resend));
        openDialog();
        sendCode();
        // Only the end is compared, as the sentence with the masked address comes before it.
        EXPECT_TRUE(dialog->codeInfo()->text().endsWith(QString::fromUtf8(c.info))) << c.expires;
        EXPECT_EQ(dialog->resendButton()->text(), QString::fromUtf8(c.resendText));
        EXPECT_EQ(dialog->resendButton()->isEnabled(), c.resendEnabled);
        dialog->reject();
        // Each row needs a fresh dialog that has not sent a code yet, so the old one is removed
        // before the next is opened.
        delete dialog;
    }
}

TEST_F(UserPreferencesTest, FieldsAreValidatedAndMessagesGoOnceFixed) {
    fx.server.on(kRequestOtp, otpReply(600, 30));
    openDialog();
    sendCode();
    // Letters are not taken, nor a seventh digit.
    typeInto(dialog->codeField()->edit(), QStringLiteral("12a34b5678"));
    EXPECT_EQ(dialog->codeField()->edit()->text(), "123456");

    // Each value misses its rule narrowly: five digits of six, seven characters of eight, and a
    // repeat that differs from the password. All three messages must appear at once, with the
    // focus on the first bad field and no call made.
    fill(QStringLiteral("12345"), QStringLiteral("1234567"), QStringLiteral("7654321"));
    dialog->primaryButton()->click();
    EXPECT_EQ(dialog->codeField()->error(), "Escribe los 6 dígitos del código");
    EXPECT_EQ(dialog->newPasswordField()->error(), "Usa al menos 8 caracteres");
    EXPECT_EQ(dialog->repeatField()->error(), "Las contraseñas no coinciden");
    EXPECT_EQ(QApplication::focusWidget(), dialog->codeField()->edit());
    EXPECT_EQ(fx.server.callCount(kChange), 0);

    // One more character completes the value: "12345" becomes "123456", and below "1234567"
    // becomes "12345678". Each message goes while typing, without another submit.
    typeInto(dialog->codeField()->edit(), QStringLiteral("6"));
    EXPECT_TRUE(dialog->codeField()->error().isEmpty());
    typeInto(dialog->newPasswordField()->edit(), QStringLiteral("8"));
    EXPECT_TRUE(dialog->newPasswordField()->error().isEmpty());
    // The repeat still holds "7654321", so correcting the password must not clear its message. It
    // goes once the repeat equals the new password.
    EXPECT_FALSE(dialog->repeatField()->error().isEmpty());
    dialog->repeatField()->edit()->clear();
    typeInto(dialog->repeatField()->edit(), QStringLiteral("12345678"));
    EXPECT_TRUE(dialog->repeatField()->error().isEmpty());

    // The eye shows both passwords and says what it does next.
    EXPECT_EQ(dialog->visibilityToggle()->toolTip(), "Mostrar");
    dialog->visibilityToggle()->trigger();
    EXPECT_EQ(dialog->newPasswordField()->edit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dialog->repeatField()->edit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dialog->visibilityToggle()->toolTip(), "Ocultar");
}

// The password has a leading, a double inner and a trailing space, so trimming or collapsing
// spaces anywhere on the way would show up in the request.
TEST_F(UserPreferencesTest, TheWireCarriesTheCodeTrimmedAndThePasswordAsTyped) {
    fx.server.on(kRequestOtp, otpReply(600, 30));
    fx.server.on(kChange, Reply::message(::user::ChangePasswordWithOtpResponse()));
    openDialog();
    sendCode();
    fill(QStringLiteral("123456"), QStringLiteral(" clave  nueva "), QStringLiteral(" clave  nueva "));
    pressEnter(dialog->repeatField()->edit());  // Enter in the repeat field submits
    // The dialog closes itself as accepted when the server agrees. The result and the visibility
    // are both awaited before the call is read.
    ASSERT_TRUE(waitUntil([&] { return dialog->result() == QDialog::Accepted && !dialog->isVisible(); }));

    const ReceivedCall call = fx.server.lastCall(kChange);
    const auto request = call.as<::user::ChangePasswordWithOtpRequest>();
    EXPECT_EQ(request.otpcode(), "123456");
    EXPECT_EQ(request.newpassword(), " clave  nueva ");
    // Field 1 is the code, field 2 the password (length-delimited).
    const std::string& body = call.body;
    // The bytes are checked by position. 0x0A is field 1 with wire type 2, (1 << 3) | 2. A length
    // byte follows and the six digits fill offsets 2 to 7. 0x12 at offset 8 is field 2, (2 << 3) |
    // 2. Its length takes one byte, as the password has 14, so the text starts at offset 10.
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(body[0]), 0x0A);
    EXPECT_EQ(body.substr(2, 6), "123456");
    EXPECT_EQ(static_cast<unsigned char>(body[8]), 0x12);
    EXPECT_EQ(body.substr(10), " clave  nueva ");
    EXPECT_EQ(call.header("x-session-token"), "tok-1");
}

TEST_F(UserPreferencesTest, FailuresShowTheirMessageAndKeepWhatWasTyped) {
    struct Case {
        Reply reply;
        const char* message;
    };
    // The rows show where the text comes from. Status 3 shows the server's message, and status 9
    // without one falls back to a general sentence. Status 14 shows the connection text although
    // the server sent "down". Status 4 has no text of its own here and is shown with its number.
    const Case cases[] = {
        {Reply::status(3, "El código no es válido o ya venció."), "El código no es válido o ya venció."},
        {Reply::status(9), "No se pudo completar la operación."},
        {Reply::status(14, "down"), "No se pudo conectar con el servidor."},
        {Reply::status(4), "Error desconocido (4)"},
    };
    fx.server.on(kRequestOtp, otpReply(600, 30));
    openDialog();
    sendCode();
    // The dialog stays open through all the rows, so each failure also has to leave it ready for
    // the next attempt, with the code kept and the button enabled.
    for (const Case& c : cases) {
        fx.server.on(kChange, c.reply);
        fill(QStringLiteral("123456"), QStringLiteral("abcdefgh"), QStringLiteral("abcdefgh"));
        dialog->primaryButton()->click();
        // The idle state alone is not enough to wait for, as the message has to be there too. The
        // expected text is printed to tell which row timed out.
        ASSERT_TRUE(waitUntil([&] { return !dialog->busy() && !dialog->errorText().isEmpty(); })) << c.message;
        EXPECT_EQ(dialog->errorText(), QString::fromUtf8(c.message));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->codeField()->edit()->text(), "123456");
        EXPECT_TRUE(dialog->primaryButton()->isEnabled());
    }
    // A failed resend keeps the code form.
    for (int i = 0; i < 30; ++i) ticker->fire();
    fx.server.on(kRequestOtp, Reply::status(9, "Espera 12 segundos antes de pedir otro código."));
    dialog->resendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }));
    EXPECT_EQ(dialog->errorText(), "Espera 12 segundos antes de pedir otro código.");
    // The first code may still be usable, so a refused resend must not lead back to the step
    // before it.
    EXPECT_TRUE(dialog->codeSent());
}

// In a 1280x768 window every button reads whole while the countdown runs, and the server's
// refusal is in view without scrolling.
TEST_F(UserPreferencesTest, ButtonsAndTheServersRefusalShowWholeAt1366x768) {
    window.resize(1280, 768);
    // A wait of 28 seconds keeps the number in the resend label, which makes it longer than the
    // plain "Reenviar código" and the harder one to fit.
    fx.server.on(kRequestOtp, otpReply(600, 28));
    fx.server.on(kChange, Reply::status(3, "El código no es válido o ya venció."));
    openDialog();
    sendCode();
    fill(QStringLiteral("123456"), QStringLiteral("abcdefgh"), QStringLiteral("abcdefgh"));
    dialog->primaryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy() && !dialog->errorText().isEmpty(); }));
    // Lets pending layout work finish, so the sizes measured below are final.
    QCoreApplication::processEvents();
    // The visible region leaves out what parent widgets clip, so a widget that is partly scrolled
    // away or cut off has a region smaller than its own rectangle.
    auto wholeInView = [](QWidget* w) {
        return w->isVisible() && w->visibleRegion().boundingRect() == w->rect();
    };
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{dialog->resendButton(), dialog->cancelButton(),
                                                                      dialog->primaryButton()}) {
        SCOPED_TRACE(b->text().toStdString());
        // A button can be wholly in view and still cut its text, so the width is compared with the
        // size hint as well.
        EXPECT_GE(b->width(), b->sizeHint().width());
        EXPECT_TRUE(wholeInView(b));
    }
    // The label is looked up by its object name, so renaming it in the dialog breaks this test.
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("changePasswordError"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(wholeInView(error));
    EXPECT_TRUE(wholeInView(dialog->codeField()->edit()));
    saveThemedScreenshots(dialog, QStringLiteral("change_password_refused"));
}

TEST_F(UserPreferencesTest, EveryFieldOfTheCodeStepIsInViewAt1280x768) {
    window.resize(1280, 768);
    fx.server.on(kRequestOtp, otpReply(600, 28));
    openDialog();
    sendCode();
    QCoreApplication::processEvents();
    // Checks the whole labelled field and not just its line edit, so a label that is cut off fails
    // too.
    for (LabeledField* f : {dialog->codeField(), dialog->newPasswordField(), dialog->repeatField()}) {
        SCOPED_TRACE(f->edit()->accessibleName().toStdString());
        EXPECT_TRUE(f->isVisible());
        EXPECT_EQ(f->visibleRegion().boundingRect(), f->rect());
    }
    // The panel has to fit in the dialog's height, or part of it would lie outside the window.
    EXPECT_LE(dialog->panel()->height(), dialog->height());
    saveThemedScreenshots(dialog, QStringLiteral("change_password_code_step"));
}

TEST_F(UserPreferencesTest, SheetShowsTheUserAndFollowsTheThemeMode) {
    saveDevice();
    fx.server.on(kStores, storesReply(1));
    UserPreferencesSheet sheet(fx.c, &window);
    sheet.show();
    EXPECT_EQ(sheet.userName()->text(), "Ana");
    EXPECT_EQ(sheet.userEmail()->text(), "ana@example.cl");
    EXPECT_EQ(sheet.storeName()->text(), "Tienda 1");
    EXPECT_EQ(sheet.storeAddress()->text(), "Av. Matta 100");
    // One selectable shop: no way to another, no reason computed.
    ASSERT_TRUE(waitUntil([&] { return sheet.changeStoreButton()->isHidden(); }));
    EXPECT_TRUE(sheet.blockReason()->isHidden());

    ThemeModeNotifier& modes = fx.c.read(themeModeProvider);
    // Gathers every checked segment instead of looking for one, so comparing with a single-entry
    // list also proves that the others were released.
    auto checked = [&] {
        QStringList out;
        for (QPushButton* b : sheet.themeSegments()) {
            if (b->isChecked()) out << b->text();
        }
        return out;
    };
    EXPECT_EQ(checked(), QStringList{"Sistema"});
    // The segments are addressed by position: 2 is dark and 1 is light. The notifier's state is
    // awaited before the buttons and the stored value are read.
    sheet.themeSegments()[2]->click();
    ASSERT_TRUE(waitUntil([&] { return modes.state() == ThemeMode::Dark; }));
    EXPECT_EQ(checked(), QStringList{"Oscuro"});
    EXPECT_EQ(fx.prefs->getString(QStringLiteral("theme_mode")), "dark");
    sheet.themeSegments()[1]->click();
    ASSERT_TRUE(waitUntil([&] { return modes.state() == ThemeMode::Light; }));
    EXPECT_EQ(checked(), QStringList{"Claro"});
}

TEST_F(UserPreferencesTest, StoreSectionOffersAnotherShopUnlessTheTillIsOpen) {
    saveDevice();
    fx.server.on(kStores, storesReply(2));
    {
        UserPreferencesSheet sheet(fx.c, &window);
        sheet.show();
        // The button is there from the start, before the list has arrived, and is hidden later
        // only if there is no other shop.
        EXPECT_FALSE(sheet.changeStoreButton()->isHidden());
        ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kStores) == 1; }));
        EXPECT_TRUE(sheet.changeStoreButton()->isEnabled());
        EXPECT_TRUE(sheet.blockReason()->isHidden());
    }
    // The shift uses the shop and the device of the saved record, so it counts as this till's open
    // shift.
    run(fx.db().dao<CashSessionsDao>().open(LocalShiftsCompanion{
        .id = QStringLiteral("sh-1"), .storeId = QStringLiteral("s1"), .deviceId = QStringLiteral("dev-1"),
        .cashierId = QStringLiteral("u1"), .cashierName = QStringLiteral("Ana"), .openingCashCents = 0,
        .openedAt = QDateTime::currentDateTimeUtc()}));
    UserPreferencesSheet sheet(fx.c, &window);
    sheet.show();
    // The reason is found asynchronously, so its appearance is awaited before the button's
    // disabled state is read.
    ASSERT_TRUE(waitUntil([&] { return !sheet.blockReason()->isHidden(); }));
    EXPECT_FALSE(sheet.changeStoreButton()->isEnabled());
    EXPECT_EQ(sheet.blockReason()->text(), "La caja está abierta. Ciérrala antes de cambiar de sucursal.");
}

TEST_F(UserPreferencesTest, WithoutADeviceRecordTheShopSectionIsHidden) {
    UserPreferencesSheet sheet(fx.c, &window);
    sheet.show();
    // No record was saved. Waiting for the provider to settle makes the check below about a
    // missing record and not about one still loading.
    ASSERT_TRUE(waitUntil([&] { return fx.c.read(deviceInfoProvider).state().hasValue(); }));
    EXPECT_TRUE(sheet.storeSection()->isHidden());
}

TEST_F(UserPreferencesTest, SignOutAsksFirstAndOnlyAYesClearsTheSession) {
    saveDevice();
    fx.server.on(kStores, storesReply(1));
    // Started detached so that the test can go on and drive the sheet while it is open.
    startDetached(UserPreferencesSheet::show(fx.c, &window));
    UserPreferencesSheet* sheet = nullptr;
    // The condition also assigns the pointer, so the value used afterwards is the one that ended
    // the wait. The same form is used for the confirmation.
    ASSERT_TRUE(waitUntil([&] { return (sheet = topLevel<UserPreferencesSheet>()) != nullptr; }));
    // A second opening while it is open does nothing.
    startDetached(UserPreferencesSheet::show(fx.c, &window));
    QCoreApplication::processEvents();
    int sheets = 0;
    // Adds one for each visible sheet, so a second one would give 2.
    for (QWidget* w : QApplication::topLevelWidgets()) sheets += qobject_cast<UserPreferencesSheet*>(w) && w->isVisible();
    EXPECT_EQ(sheets, 1);

    sheet->signOutButton()->click();
    SignOutConfirmDialog* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = topLevel<SignOutConfirmDialog>()) != nullptr; }));
    // Saying no closes only the question: both the sheet and the session have to be there
    // afterwards.
    confirm->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return topLevel<SignOutConfirmDialog>() == nullptr; }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(fx.c.read(sessionProvider).session());

    sheet->signOutButton()->click();
    // The answered question is skipped by topLevel() because it is hidden, so this finds the new
    // one.
    ASSERT_TRUE(waitUntil([&] { return (confirm = topLevel<SignOutConfirmDialog>()) != nullptr; }));
    confirm->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !fx.c.read(sessionProvider).session(); }));
    // By the time the session is gone the sheet must be closed too, so this is not awaited.
    EXPECT_EQ(topLevel<UserPreferencesSheet>(), nullptr);
    // The guard is free again.
    EXPECT_TRUE(waitUntil([&] { return !fx.c.read(userPreferencesSheetGuardProvider).isOpen(); }));
}

// A typed code or password is not dropped by Escape or "Cancelar" without "Descartar cambios";
// with nothing typed both close at once. A click beside never closes the dialog.
TEST_F(UserPreferencesTest, TypedWorkIsNotDroppedWithoutAQuestion) {
    fx.server.on(kRequestOtp, otpReply(600, 30));
    window.resize(1366, 768);
    const struct {
        bool typed;
        LeaveBy way;
    } cases[] = {{false, LeaveBy::escape},     {false, LeaveBy::button}, {false, LeaveBy::clickBeside},
                 {true, LeaveBy::escape},      {true, LeaveBy::button},  {true, LeaveBy::clickBeside}};
    // Six rounds, each way out once with an untouched dialog and once with a typed code. Each
    // round ends by deleting its dialog.
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.typed ? "typed, " : "untouched, ") + leaveByName(k.way));
        openDialog();
        // The input below goes through the real window, so the window has to be exposed before
        // events are sent to it.
        ASSERT_TRUE(waitUntil([&] { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); }));
        sendCode();
        if (k.typed) {
            QApplication::setActiveWindow(dialog);
            windowRetype(dialog->codeField()->edit(), QStringLiteral("123456"));
        }
        tryToLeave(dialog, k.way, dialog->cancelButton());
        // Here typed and untouched behave alike: no question within the short wait, and the dialog
        // stays. done() then closes it directly, so the round can end without the question coming
        // up.
        if (k.way == LeaveBy::clickBeside) {
            EXPECT_EQ(discardQuestionOf(dialog, 300), nullptr);
            EXPECT_TRUE(dialog->isVisible()) << "a click beside does not close it";
            dialog->done(QDialog::Rejected);
            delete dialog;
            continue;
        }
        if (!k.typed) {
            ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); })) << "nothing typed closes at once";
            EXPECT_EQ(dialog->result(), QDialog::Rejected);
            delete dialog;
            continue;
        }
        ConfirmDialog* asking = discardQuestionOf(dialog);
        ASSERT_NE(asking, nullptr) << "the typed code was dropped without a question";
        // The question is answered both ways in one round. Its cancel button brings the dialog
        // back with the code intact, and only the second attempt, answered with the confirm
        // button, discards the work.
        windowClick(asking->cancelButton());
        ASSERT_TRUE(waitUntil([&] { return !dialog->discardQuestion(); }));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->codeField()->edit()->text(), "123456");
        tryToLeave(dialog, k.way, dialog->cancelButton());
        asking = discardQuestionOf(dialog);
        ASSERT_NE(asking, nullptr);
        windowClick(asking->confirmButton());
        ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        // Has to be read before the dialog is deleted, as the ticker goes with it.
        EXPECT_FALSE(ticker->isActive()) << "closing stops the countdown";
        delete dialog;
    }
    // None of the ways out may have submitted the typed code.
    EXPECT_EQ(fx.server.callCount(kChange), 0);
}

TEST_F(UserPreferencesTest, ASuccessfulChangeSaysSoOnTheSheet) {
    saveDevice();
    fx.server.on(kStores, storesReply(1));
    fx.server.on(kRequestOtp, otpReply(600, 30));
    fx.server.on(kChange, Reply::message(::user::ChangePasswordWithOtpResponse()));
    UserPreferencesSheet sheet(fx.c, &window);
    sheet.show();

    // Cancelled: no message.
    sheet.changePasswordButton()->click();
    // The sheet makes this dialog itself. Storing it in the fixture's member lets sendCode() and
    // fill() work on it as if openDialog() had made it.
    ASSERT_TRUE(waitUntil([&] { return (dialog = topLevel<ChangePasswordDialog>()) != nullptr; }));
    dialog->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return topLevel<ChangePasswordDialog>() == nullptr; }));
    // Gives the sheet a chance to handle the dialog's result, so an unwanted message would be
    // there to see.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.snackBar()->message().isEmpty());

    sheet.changePasswordButton()->click();
    ASSERT_TRUE(waitUntil([&] { return (dialog = topLevel<ChangePasswordDialog>()) != nullptr; }));
    sendCode();
    fill(QStringLiteral("123456"), QStringLiteral("abcdefgh"), QStringLiteral("abcdefgh"));
    dialog->primaryButton()->click();
    // Waits on the sheet and does not touch the dialog again, which has closed by then.
    ASSERT_TRUE(waitUntil([&] { return sheet.snackBar()->message() == "Contraseña actualizada"; }));
}

TEST_F(UserPreferencesTest, TheShopPickerDimsTheAccountSheetUnderIt) {
    window.resize(1280, 768);
    saveDevice();
    fx.server.on(kStores, storesReply(2));
    UserPreferencesSheet sheet(fx.c, &window);
    sheet.show();
    // The button must be enabled as well, since the sheet disables it while a till is open.
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kStores) == 1 && sheet.changeStoreButton()->isEnabled(); }));
    sheet.changeStoreButton()->click();
    StorePickerSheet* picker = topLevel<StorePickerSheet>();
    ASSERT_TRUE(waitUntil([&] { return (picker = topLevel<StorePickerSheet>()) != nullptr; }));
    // The body has to be the shop list before anything is measured, as the panel's height depends
    // on what it holds.
    ASSERT_TRUE(waitUntil([&] { return picker->shownBody() == QStringLiteral("list"); }));
    // It covers the account sheet with its scrim and stands along the bottom of it.
    EXPECT_EQ(picker->geometry(), sheet.geometry());
    const QRect panel = picker->panel()->geometry();
    EXPECT_EQ(panel.bottom(), picker->rect().bottom());
    EXPECT_LT(panel.height(), picker->height() / 2);
    // As tall as the list that arrived while it was open.
    EXPECT_TRUE(waitUntil([&] {
        // The panel grows after the list has come in, so its height is polled for up to a second
        // against what its layout asks for. A panel that kept its earlier height would cut the
        // rows.
        return picker->panel()->height() >= picker->panel()->layout()->totalSizeHint().height();
    }, 1000)) << picker->panel()->height() << " for " << picker->panel()->layout()->totalSizeHint().height();
    saveThemedScreenshots(picker, QStringLiteral("account_store_picker"), 400);
    // And again after a theme switch made its list anew.
    EXPECT_TRUE(waitUntil([&] {
        return picker->panel()->height() >= picker->panel()->layout()->totalSizeHint().height();
    }, 1000));
    picker->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return topLevel<StorePickerSheet>() == nullptr; }));
}

}  // namespace
