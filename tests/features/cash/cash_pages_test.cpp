// The cash pages a cashier walks through: the amount input, the open page, the movement dialog,
// the close page with its confirmation and arqueo, the history and the status chip, offscreen on
// a real database, with screenshots in both themes under build/<preset>/tests/artifacts/.

#include "cash_fixture.h"
#include "support/discard_question.h"
#include "support/view_test_kit.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/widgets/shared/status_dot_button.h"
#include "core/widgets/shared/status_dot_pill.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "database/daos/parameters_dao.h"
#include "features/cash/presentation/pages/cash_pages.h"
#include "features/cash/presentation/providers/cash_providers.h"
#include "features/cash/presentation/widgets/cash_amount_input.h"
#include "features/cash/presentation/widgets/cash_views.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>

namespace palvenor::test {
namespace cash_pages_test {

// The real minus sign U+2212, which the amounts use. A plain hyphen looks alike in an expected
// text but does not compare equal.
const QString kCashPagesMinus = QString(QChar(0x2212));

// Types into a field as keys do, so the field's edit handling runs.
void cashPagesType(QLineEdit* field, const QString& text) {
    // One event per character, so grouping runs after each key: "1234" becomes "1.234" as it would
    // for a cashier. The events carry only the text and go straight to the field, so it needs
    // neither focus nor a shown window, and the result is there when the function returns.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(field, &press);
    }
}

void cashPagesShot(QWidget* w, const QString& name) {
    // Let the selector's slide finish so the picture shows where it settles.
    saveThemedScreenshots(w, QStringLiteral("cash_") + name, 400);
}

// A signed-in terminal whose open shift ($100 float) took one cash sale of $270; the count is not blind.
void cashPagesOpenCountedShift(CashFixture& f) {
    // The user and the device come before the shift is opened. With blindCashCount off, the close
    // page shows the expected cash: 10'000 of float plus 27'000 of sales are 37'000 cents, the
    // "$370" that the tests wait for.
    f.signIn();
    f.registerDevice();
    run(f.db().dao<ParametersDao>().replaceFromRemote(
        {.blindCashCount = false, .commitmentNotifyDaysBefore = 3, .defaultLeaseSize = 100, .requireOpenShift = false}));
    const CashSessionEntity shift = run(f.actions().open(QString(), 10'000));
    f.addSale("sale-1", shift.id, "completed", 27'000, {{"cash", 27'000}});
}

// Waits until a visible T exists below the parent and returns null when none appears in time, so
// callers assert the result. Dialogs are found as well, since a window with a parent is still its
// child. The visibility check skips one that is closed but not deleted yet; with several visible,
// the last one found wins.
template <class T>
T* cashPagesFind(QWidget* parent) {
    T* found = nullptr;
    waitUntil([&] {
        for (T* t : parent->findChildren<T*>()) {
            if (t->isVisible()) found = t;
        }
        return found != nullptr;
    });
    return found;
}

TEST(CashAmountInputTest, ReportsTheAmountOfTheShownMode) {
    // Starts at -1 so that a callback which never ran can be told from a reported 0.
    qint64 reported = -1;
    CashAmountInput input(QStringLiteral("Fondo inicial"), [&](qint64 cents) { reported = cents; });
    EXPECT_EQ(input.amountCents(), 0);
    input.setMode(CashAmountInput::Mode::denominations);
    EXPECT_EQ(reported, 0) << "nothing typed counts 0 in both modes";
    input.setMode(CashAmountInput::Mode::total);

    // The field works in pesos and the callback in cents: 12500 typed is reported as 1'250'000.
    cashPagesType(input.totalField(), QStringLiteral("12500"));
    EXPECT_EQ(input.totalField()->text(), "12.500");
    EXPECT_EQ(reported, 1'250'000);

    input.setMode(CashAmountInput::Mode::denominations);
    EXPECT_EQ(reported, 0) << "only the shown mode counts";
    // Two notes of 20.000 and three coins of 500 make 40.000 + 1.500 = 41.500 pesos, or 4'150'000
    // cents. The fields are looked up by the value of the note or coin in pesos.
    cashPagesType(input.countField(20000), QStringLiteral("2"));
    cashPagesType(input.countField(500), QStringLiteral("3"));
    EXPECT_EQ(reported, 4'150'000);
    EXPECT_EQ(input.subtotalText(20000), "$40.000");
    EXPECT_EQ(input.subtotalText(500), "$1.500");
    EXPECT_EQ(input.subtotalText(1000), "") << "an empty count shows no subtotal";
    EXPECT_EQ(input.countedTotalText(), "$41.500");

    input.setMode(CashAmountInput::Mode::total);
    EXPECT_EQ(reported, 1'250'000) << "the typed total was kept";
    // The same sum without the widget; a count of 0 adds nothing.
    EXPECT_EQ(totalFromCounts({{20000, 2}, {500, 3}, {10, 0}}), 4'150'000);
    EXPECT_EQ(cashDenominations().size(), 9);
}

TEST(CashAmountInputTest, TheTypedTotalShowsOnePesoSign) {
    QWidget window;
    window.resize(720, 480);
    auto* input = new CashAmountInput(QStringLiteral("Fondo inicial"), [](qint64) {}, &window);
    input->resize(700, 460);
    // The window has to be shown: children of a hidden window do not count as visible, and the
    // loop below would skip each label and prove nothing.
    window.show();
    input->setMode(CashAmountInput::Mode::total);
    cashPagesType(input->totalField(), QStringLiteral("5000"));
    // The amount field draws its "$" itself: no label beside it may repeat it.
    for (const QLabel* label : input->findChildren<QLabel*>()) {
        if (label->isVisible()) { EXPECT_NE(label->text().trimmed(), QStringLiteral("$")); }
    }
    EXPECT_EQ(input->totalField()->text(), "5.000");
}

TEST(CashAmountInputTest, ThePesoFieldKeepsDigitsGroupedAndReadsThemBack) {
    // Each pair holds the keys and the text they leave behind. In "12a3.45" the letter and the
    // typed point are dropped, the digits 12345 remain, and the field sets its own point:
    // "12.345".
    const std::pair<const char*, const char*> typed[] = {
        {"1", "1"}, {"1234", "1.234"}, {"12a3.45", "12.345"}, {"1234567", "1.234.567"}};
    for (const auto& [keys, shown] : typed) {
        ClpPriceField field(ClpPriceFieldOptions{.label = QStringLiteral("Monto")});
        cashPagesType(field.lineEdit(), QString::fromUtf8(keys));
        EXPECT_EQ(field.text(), QString::fromUtf8(shown)) << keys;
    }
    // The maximum counts digits and not characters: four digits fit although "1.234" is five
    // characters long, and the keys 5 and 6 have no effect.
    ClpPriceField capped(ClpPriceFieldOptions{.label = QStringLiteral("Monto"), .maxDigits = 4});
    cashPagesType(capped.lineEdit(), QStringLiteral("123456"));
    EXPECT_EQ(capped.text(), "1.234") << "digits beyond the maximum are refused";
    // Reading back ignores points and blanks, and a text without digits gives 0, so an empty field
    // and "abc" cannot be told apart by the value.
    const std::pair<const char*, qint64> raw[] = {{"", 0}, {" 12.500 ", 12500}, {"abc", 0}, {"1.000.000", 1000000}};
    for (const auto& [text, pesos] : raw) EXPECT_EQ(ClpPriceField::rawValue(QString::fromUtf8(text)), pesos) << text;
    // Zero shows as an empty field, and the argument is in pesos: 5000 gives "5.000", unlike the
    // cents used for amounts elsewhere.
    EXPECT_EQ(ClpPriceField::display(0), "");
    EXPECT_EQ(ClpPriceField::display(5000), "5.000");
}

TEST(CashViewsTest, AmountsAndTimesReadAsTheCashierExpects) {
    // Amounts are in cents and shown in whole pesos. What is left of a peso is cut off while the
    // sign stays, so -99 reads as a minus with "$0"; zero itself has no sign.
    const std::pair<qint64, QString> signedAmounts[] = {
        {0, "$0"}, {-1'000, kCashPagesMinus + "$10"}, {1'500, "+$15"}, {-99, kCashPagesMinus + "$0"}};
    for (const auto& [cents, text] : signedAmounts) EXPECT_EQ(cashSignedAmount(cents), text) << cents;

    const QDateTime opened(QDate(2026, 3, 5), QTime(9, 7));
    // The long form gives hours with their minutes, even when these are 0, and the short form only
    // the largest unit: 125 minutes are "2 h 5 min" and "2 h". At 30 hours both say "1 d" and the
    // hours are dropped.
    struct Span {
        int minutes;
        const char* longForm;
        const char* shortForm;
    } spans[] = {{125, "2 h 5 min", "2 h"}, {30 * 60, "1 d", "1 d"}, {59, "59 min", "59 min"}, {0, "0 min", "0 min"},
                 {60, "1 h 0 min", "1 h"}};
    for (const Span& s : spans) {
        EXPECT_EQ(cashTimeOpenLong(opened, opened.addSecs(s.minutes * 60)), s.longForm) << s.minutes;
        EXPECT_EQ(cashTimeOpenShort(opened, opened.addSecs(s.minutes * 60)), s.shortForm) << s.minutes;
    }
    EXPECT_EQ(cashHeaderDateTime(QDateTime(QDate(2025, 3, 5), QTime(9, 7))), "05/03/2025 09:07");

    const std::pair<PrintOutcome, const char*> outcomes[] = {
        {PrintOutcome::noPrinter, "No se imprimió: el terminal no tiene impresora configurada."},
        {PrintOutcome::failed,
         "No se pudo imprimir el documento. Revisa que la impresora esté encendida y conectada, y vuelve a intentar."},
        {PrintOutcome::printed, "Arqueo enviado a la impresora."},
        {PrintOutcome::nothingToPrint, "Arqueo enviado a la impresora."}};
    for (const auto& [outcome, text] : outcomes) EXPECT_EQ(cashPrintOutcomeMessage(outcome), QString::fromUtf8(text));

    // The difference decides the text. A shift closed without a count has none, and that must not
    // read as a difference of 0, which is "Cuadra".
    struct Badge {
        std::optional<qint64> counted;
        std::optional<qint64> difference;
        QString text;
    } badges[] = {{36'500, -1'500, kCashPagesMinus + "$15"}, {37'000, 0, "Cuadra"}, {38'000, 1'000, "+$10"},
                  {std::nullopt, std::nullopt, "Sin conteo"}};
    for (const Badge& b : badges) {
        CashSessionEntity s;
        s.countedCashCents = b.counted;
        s.differenceCents = b.difference;
        EXPECT_EQ(cashHistoryBadge(s), b.text);
    }
    CashSessionEntity s;
    s.openedAt = QDateTime(QDate(2026, 3, 5), QTime(9, 7));
    s.closedAt = QDateTime(QDate(2026, 3, 5), QTime(18, 30));
    // The shift opened and closed on the same day, and the closing shows only its hour.
    EXPECT_EQ(cashHistoryPeriod(s), "05/03 09:07 → 18:30");
}

TEST(CashViewsTest, ArqueoDetailAndBannerShowTheCount) {
    // Only float and cash sales are set, so the expected cash is 10'000 + 27'000 = 37'000 cents,
    // and the movement rows are left out.
    CashArqueo plain{.openingCashCents = 10'000, .cashSalesCents = 27'000};
    EXPECT_EQ(CashArqueoDetail(plain).rows(),
              (QStringList{"Fondo inicial=$100", "Ventas en efectivo=$270", "Efectivo esperado=$370"}))
        << "no movement rows and no counted rows";
    // Skips the three rows checked above. Counted less expected is 36'000 - 37'000 = -1'000 cents,
    // shown as a minus with "$10".
    EXPECT_EQ(CashArqueoDetail(plain, 36'000).rows().mid(3),
              (QStringList{"Efectivo contado=$360", "Diferencia=" + kCashPagesMinus + "$10"}));

    // Expected is 10'000 + 25'000 + 5'000 - 3'000 = 37'000 cents. The other figures are printed as
    // given: the methods add up to 29'000, and the last row still shows the 30'000 it was handed.
    // The flag marks a method as cash, which adds "(efectivo)" to "Caja chica" but not to
    // "Efectivo" itself.
    CashArqueo full{.cashInCents = 5'000,
                    .cashOutCents = 3'000,
                    .openingCashCents = 10'000,
                    .cashSalesCents = 25'000,
                    .saleCount = 3,
                    .salesTotalCents = 30'000,
                    .methods = {{"Efectivo", 25'000, true}, {"Débito", 3'000, false}, {"Caja chica", 1'000, true}}};
    EXPECT_EQ(CashArqueoDetail(full).rows(),
              (QStringList{"Fondo inicial=$100", "Ventas en efectivo=$250", "Ingresos de efectivo=$50",
                           "Retiros y gastos=" + kCashPagesMinus + "$30", "Efectivo esperado=$370",
                           "Efectivo=$250", "Débito=$30", "Caja chica (efectivo)=$10", "3 ventas · $300 en total"}));

    // The sign of the difference picks the label, so the amount is shown without one; a difference
    // of 0 has no amount.
    struct Verdict {
        qint64 cents;
        const char* label;
        const char* amount;
    } verdicts[] = {{0, "La caja cuadra", ""}, {-1'000, "Faltante", "$10"}, {2'500, "Sobrante", "$25"}};
    for (const Verdict& v : verdicts) {
        CashDifferenceBanner banner(v.cents);
        EXPECT_EQ(banner.label(), v.label);
        EXPECT_EQ(banner.amount(), v.amount);
    }
}

TEST(CashViewsTest, CloseQuestionNamesTheOpenSaleItems) {
    // No open items means no warning at all, and one item has a singular text of its own.
    const std::pair<int, QString> cases[] = {
        {0, ""},
        {1, "Hay una venta en curso con 1 ítem sin cobrar. Su efectivo no entra en este arqueo: va a la caja que esté "
            "abierta cuando la cobres."},
        {3, "Hay una venta en curso con 3 ítems sin cobrar. Su efectivo no entra en este arqueo: va a la caja que esté "
            "abierta cuando la cobres."}};
    for (const auto& [items, warning] : cases) {
        CashCloseConfirmDialog dialog(3'600'000, items);
        EXPECT_EQ(dialog.warningText(), warning) << items;
        // The dialog takes cents, so 3'600'000 reads as $36.000. value(1) gives an empty text when
        // there is no second label, so a missing one fails the comparison and does not crash.
        EXPECT_EQ(dialog.texts().value(1), "Vas a declarar $36.000 contados en el cajón.");
    }
}

TEST(CashMovementDialogTest, TheButtonNeedsAReasonAndAnAmount) {
    CashFixture f;
    f.signIn();
    f.registerDevice();
    const CashSessionEntity shift = run(f.actions().open(QString(), 0));
    CashMovementDialog dialog(f.c, shift.id);
    EXPECT_FALSE(dialog.saveButton()->isEnabled());
    EXPECT_EQ(dialog.saveButton()->text(), "Elige la razón y el monto");
    cashPagesType(dialog.amountField(), QStringLiteral("5000"));
    EXPECT_FALSE(dialog.saveButton()->isEnabled()) << "an amount without reason";
    // The reason sets the direction of the movement: otherIn makes the button speak of an
    // "ingreso", and expense, chosen next, of a "salida" with the same amount. Choosing one chip
    // releases the other.
    dialog.reasonChip(CashMovementReason::otherIn)->click();
    EXPECT_TRUE(dialog.reasonChip(CashMovementReason::otherIn)->isChecked());
    EXPECT_TRUE(dialog.saveButton()->isEnabled());
    EXPECT_EQ(dialog.saveButton()->text(), "Registrar ingreso de $5.000");
    dialog.reasonChip(CashMovementReason::expense)->click();
    EXPECT_EQ(dialog.saveButton()->text(), "Registrar salida de $5.000");
    EXPECT_FALSE(dialog.reasonChip(CashMovementReason::otherIn)->isChecked());
    dialog.reasonChip(CashMovementReason::expense)->click();
    EXPECT_EQ(dialog.reason(), CashMovementReason::expense) << "tapping the chosen chip keeps it";
    EXPECT_TRUE(dialog.reasonChip(CashMovementReason::expense)->isChecked());
    dialog.amountField()->clear();
    EXPECT_FALSE(dialog.saveButton()->isEnabled()) << "a reason with an amount of 0";

    // A refused movement keeps the entries and says why.
    run(f.actions().close(0, QString(), shift.id));
    // The shift was closed behind the dialog, which still holds its id. The expense is still
    // chosen from before, so an amount is all the button needs.
    cashPagesType(dialog.amountField(), QStringLiteral("2000"));
    dialog.saveButton()->click();
    // The click only starts the saving; the refusal arrives later.
    ASSERT_TRUE(waitUntil([&] { return !dialog.errorText().isEmpty(); }));
    EXPECT_EQ(dialog.errorText(), "No se pudo registrar: " + CashSessionActions::kAlreadyClosed);
    EXPECT_EQ(dialog.amountField()->text(), "2.000");
    EXPECT_TRUE(dialog.saveButton()->isEnabled());
    // A QDialog's result stays 0 until it is accepted, so the dialog has not reported a success.
    EXPECT_EQ(dialog.result(), 0);
}

// Stores the sheet's answer once it closes, so an empty value means that it is still open. The id
// is taken by value because the task goes on after the call that started it has returned; the
// container, the parent and the target of out have to live until the answer is there.
QCoro::Task<void> cashPagesWatchSheet(Container& c, QWidget* parent, QString shiftId, std::optional<bool>* out) {
    *out = co_await showCashMovementSheet(c, parent, shiftId);
}

// A chosen reason or a typed amount or note is not dropped by Escape or a click beside the
// dialog without "Descartar cambios": "Seguir editando" keeps it all, "Descartar" closes with
// nothing registered. An untouched dialog closes at once either way.
TEST(CashMovementDialogTest, TypedOrChosenWorkIsNotDroppedWithoutAQuestion) {
    loadMaterialIconsFont();
    CashFixture f;
    f.signIn();
    f.registerDevice();
    const CashSessionEntity shift = run(f.actions().open(QString(), 0));
    QWidget window;
    window.resize(1366, 768);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

    enum class Work { none, reason, amount, note };
    // An untouched dialog and a chosen reason are left in both ways, a typed amount and a typed
    // note in one way each.
    const struct {
        Work work;
        LeaveBy way;
    } cases[] = {{Work::none, LeaveBy::escape},   {Work::none, LeaveBy::clickBeside}, {Work::reason, LeaveBy::escape},
                 {Work::reason, LeaveBy::clickBeside}, {Work::amount, LeaveBy::escape}, {Work::note, LeaveBy::clickBeside}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string("work ") + std::to_string(int(k.work)) + " left by " + leaveByName(k.way));
        // The detached task writes into this variable, so both ways through the loop body wait for
        // the answer before they leave it.
        std::optional<bool> registered;
        startDetached(cashPagesWatchSheet(f.c, &window, shift.id, &registered));
        CashMovementDialog* dialog = cashPagesFind<CashMovementDialog>(&window);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(waitUntil([&] { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); }));
        // Typing and Escape go to the widget with keyboard focus, which has to be in the active
        // window.
        QApplication::setActiveWindow(dialog);
        switch (k.work) {
        case Work::none: break;
        case Work::reason: windowClick(dialog->reasonChip(CashMovementReason::expense)); break;
        case Work::amount: windowRetype(dialog->amountField(), QStringLiteral("5000")); break;
        case Work::note: windowRetype(dialog->noteField(), QStringLiteral("Boleta 123")); break;
        }
        tryToLeave(dialog, k.way);
        if (k.work == Work::none) {
            ASSERT_TRUE(waitUntil([&] { return registered.has_value(); })) << "an untouched dialog closes at once";
            EXPECT_FALSE(*registered);
            EXPECT_EQ(findVisible<ConfirmDialog>(nullptr, 100), nullptr);
            continue;
        }
        ConfirmDialog* asking = discardQuestionOf(dialog);
        ASSERT_NE(asking, nullptr) << "the work was dropped without a question";
        EXPECT_EQ(asking->findChild<QLabel*>(QStringLiteral("confirmTitle"))->text(), "Descartar cambios");
        if (k.work == Work::reason && k.way == LeaveBy::escape) cashPagesShot(asking, QStringLiteral("movement_discard"));
        windowClick(asking->cancelButton());
        // The question goes away some time after the click. Waiting for that also makes sure that
        // the next attempt finds a new question and not this one.
        ASSERT_TRUE(waitUntil([&] { return !dialog->discardQuestion(); }));
        EXPECT_TRUE(dialog->isVisible()) << "Seguir editando keeps the dialog";
        EXPECT_FALSE(registered.has_value());
        if (k.work == Work::reason) { EXPECT_EQ(dialog->reason(), CashMovementReason::expense); }
        if (k.work == Work::amount) { EXPECT_EQ(dialog->amountField()->text(), "5.000"); }
        if (k.work == Work::note) { EXPECT_EQ(dialog->noteField()->text(), "Boleta 123"); }

        // The second attempt has to ask again: keeping the dialog once is not an answer for later.
        tryToLeave(dialog, k.way);
        asking = discardQuestionOf(dialog);
        ASSERT_NE(asking, nullptr);
        windowClick(asking->confirmButton());
        ASSERT_TRUE(waitUntil([&] { return registered.has_value(); }));
        EXPECT_FALSE(*registered) << "nothing was registered";
    }
    // Read from the database after all cases, so a movement saved by any of them would show here.
    EXPECT_TRUE(run(f.dao().movementsFor(shift.id)).isEmpty());
}

TEST(CashOpenPageTest, WithoutADeviceRecordTheButtonWaitsAndSaysWhy) {
    loadMaterialIconsFont();
    CashFixture f;
    f.signIn();
    // Waits until the device record has been looked up, so the page meets a known "no device" and
    // not one that is still loading.
    run(f.c.read(deviceInfoProvider).loaded());
    CashOpenPage page(f.c);
    page.resize(720, 760);
    page.show();
    EXPECT_FALSE(page.confirmButton()->isEnabled());
    EXPECT_EQ(page.confirmButton()->text(), "Abrir caja con $0");
    EXPECT_TRUE(page.findChildren<QLabel*>().size() > 0);
    bool noted = false;
    for (QLabel* l : page.findChildren<QLabel*>()) {
        // Only a visible label counts, because the page may hold the note hidden.
        noted |= l->isVisible() && l->text() == "Este terminal no tiene dispositivo registrado, así que no se sabe a "
                                                "qué tienda pertenece la caja.";
    }
    EXPECT_TRUE(noted);
    cashPagesShot(&page, QStringLiteral("open_no_device"));
}

TEST(CashHistoryPageTest, ATerminalWithoutDeviceRecordShowsTheEmptyHistory) {
    loadMaterialIconsFont();
    CashFixture f;
    // Neither a user nor a device is set up here, and the page still has to settle on its empty
    // text.
    CashHistoryPage page(f.c);
    page.resize(720, 520);
    page.show();
    ASSERT_TRUE(waitUntil([&] {
        for (QLabel* l : page.findChildren<QLabel*>())
            if (l->text() == "Todavía no se ha cerrado ninguna caja") return true;
        return false;
    }));
    EXPECT_TRUE(page.cardTexts().isEmpty());
    cashPagesShot(&page, QStringLiteral("history_empty"));
}

TEST(CashStatusChipTest, FollowsTheShiftAndTheRequirement) {
    loadMaterialIconsFont();
    CashFixture f;
    f.signIn();
    f.registerDevice();
    QWidget window;
    auto* chip = new CashStatusChip(f.c, &window);
    window.resize(1000, 80);
    window.show();
    // Both the shift and the parameters have to be loaded, or the checks below could read a chip
    // drawn before the answers were known.
    ASSERT_TRUE(waitUntil([&] { return !f.c.read(currentCashSessionProvider).state().isLoading(); }));
    ASSERT_TRUE(waitUntil([&] { return !f.c.read(cashParametersProvider).state().isLoading(); }));
    EXPECT_TRUE(chip->showsPill());
    EXPECT_EQ(chip->labelText(), "Caja cerrada");
    EXPECT_EQ(chip->tooltipText(), "Caja cerrada · Abrir caja");
    // A closed shift is neutral while no open shift is required. The same closed shift turns to a
    // warning below, once the parameters ask for one.
    EXPECT_EQ(qobject_cast<StatusDotPill*>(chip->control())->tone(), StatusDotTone::neutral);

    run(f.db().dao<ParametersDao>().replaceFromRemote(
        {.blindCashCount = true, .commitmentNotifyDaysBefore = 3, .defaultLeaseSize = 100, .requireOpenShift = true}));
    ASSERT_TRUE(waitUntil([&] { return f.c.read(cashParametersProvider).current().requireOpenShift; }));
    EXPECT_EQ(qobject_cast<StatusDotPill*>(chip->control())->tone(), StatusDotTone::warning);

    run(f.actions().open(QString(), 0));
    ASSERT_TRUE(waitUntil([&] { return chip->labelText() == "Caja abierta"; }));
    EXPECT_EQ(qobject_cast<StatusDotPill*>(chip->control())->tone(), StatusDotTone::ok);
    // The time open is worked out again when the chip is drawn anew (here: the window narrows).
    f.advance(2 * 3600 + 5 * 60);
    window.resize(700, 80);
    QCoreApplication::processEvents();
    EXPECT_FALSE(chip->showsPill());
    // The narrow window replaces the pill with another kind of widget, so control() has to be read
    // again after a resize and not kept.
    ASSERT_NE(qobject_cast<StatusDotButton*>(chip->control()), nullptr);
    EXPECT_EQ(chip->tooltipText(), "Caja abierta hace 2 h · Cerrar caja");
    EXPECT_EQ(chip->control()->toolTip(), "Caja abierta hace 2 h · Cerrar caja");
    EXPECT_EQ(qobject_cast<StatusDotButton*>(chip->control())->tone(), StatusDotTone::ok);
}

// A shift whose opening the server refused is open on this terminal only: the chip says it was
// refused and why, in error colours, and the close page shows it as refused with the reason, not
// as open.
TEST(CashStatusChipTest, AnOpeningTheServerRefusesShowsAsRefusedWithItsReason) {
    loadMaterialIconsFont();
    CashFixture f;
    f.signIn();
    f.registerDevice();
    // Set before the shift is opened, because opening starts the upload that receives this
    // refusal.
    f.server.on("/shift.ShiftService/OpenShift", Reply::status(6, "El terminal ya tiene una caja abierta"));
    QWidget window;
    auto* chip = new CashStatusChip(f.c, &window);
    window.resize(1000, 80);
    window.show();
    const CashSessionEntity shift = run(f.actions().open(QString(), 10'000));
    // The opening itself succeeds on the terminal; the refusal is known only when the upload run
    // has ended.
    f.settle();
    ASSERT_TRUE(waitUntil([&] { return chip->labelText() == "Caja rechazada"; })) << chip->labelText().toStdString();
    const QString refused = QStringLiteral("El servidor rechazó la apertura de esta caja: El terminal ya tiene una caja abierta");
    EXPECT_EQ(chip->tooltipText(), refused + QStringLiteral(" · Ver caja"));
    EXPECT_EQ(qobject_cast<StatusDotPill*>(chip->control())->tone(), StatusDotTone::error);
    EXPECT_EQ(f.c.read(currentCashSessionProvider).current()->openingRefused,
              std::optional<QString>(QStringLiteral("El terminal ya tiene una caja abierta")));

    CashClosePage page(f.c);
    page.resize(720, 760);
    page.show();
    // Compares beginnings, as what follows the label depends on the shift.
    auto shownStarting = [&](const QString& start) {
        const QStringList texts = page.shownTexts();
        return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.startsWith(start); });
    };
    ASSERT_TRUE(waitUntil([&] { return shownStarting(QStringLiteral("Apertura rechazada: ")); }))
        << page.shownTexts().join('|').toStdString();
    EXPECT_FALSE(shownStarting(QStringLiteral("Abierta: ")));
    const QStringList texts = page.shownTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.startsWith(refused); }))
        << texts.join('|').toStdString();
    // A refused opening must not be marked as synced, since the server has no such shift.
    EXPECT_EQ(run(f.dao().getById(shift.id))->openSyncedAt, std::nullopt);
    cashPagesShot(&page, QStringLiteral("close_refused"));
}

// Open with a float counted by bills and coins, take cash out and put cash in, count blind and
// close, see the shortfall, and find the shift in the history with its count to reprint.
TEST(CashPagesFlowTest, ACashierOpensMovesCountsClosesAndReprints) {
    loadMaterialIconsFont();
    CashFixture f;
    f.signIn();
    f.registerDevice();

    // On the heap, so that the test can delete the page halfway, as closing it would, and go on
    // without it.
    auto* open = new CashOpenPage(f.c);
    open->resize(720, 980);
    open->show();
    ASSERT_TRUE(waitUntil([&] { return open->confirmButton()->isEnabled(); }));
    open->amountInput()->setMode(CashAmountInput::Mode::denominations);
    // Two notes of 10.000 and five of 1.000 make 25.000 pesos, stored further down as 2'500'000
    // cents.
    cashPagesType(open->amountInput()->countField(10000), QStringLiteral("2"));
    cashPagesType(open->amountInput()->countField(1000), QStringLiteral("5"));
    EXPECT_EQ(open->confirmButton()->text(), "Abrir caja con $25.000");
    cashPagesType(open->noteField(), QStringLiteral("   "));
    cashPagesShot(open, QStringLiteral("open"));
    bool closed = false;
    QObject::connect(open, &CashPageFrame::closeRequested, [&] { closed = true; });
    open->confirmButton()->click();
    // The page asks to be closed only once the shift has been opened, so this wait covers the
    // whole command.
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(open->lastMessage(), "Caja abierta con $25.000");
    delete open;
    // The current shift follows the database through its live query, which may re-run after the page
    // has closed.
    ASSERT_TRUE(waitUntil([&] { return f.c.read(currentCashSessionProvider).current().has_value(); }));
    const std::optional<CashSessionEntity> shift = f.c.read(currentCashSessionProvider).current();
    EXPECT_EQ(shift->openingCashCents, 2'500'000);
    EXPECT_EQ(shift->openingNotes, std::nullopt) << "a note of blanks is no note";

    // Both sales count towards the "2 ventas" and the total of $20.000, but only the $12.000 paid
    // in cash raise the expected cash; the debit payment never enters the drawer.
    f.addSale("sale-1", shift->id, "completed", 1'200'000, {{"cash", 1'200'000}});
    f.addSale("sale-2", shift->id, "completed", 800'000, {{"card_debit", 800'000}});
    // Moved before the close page is built, so that it sees a shift 2 h 5 min old. The history
    // shows the same step as 10:07 → 12:12.
    f.advance(2 * 3600 + 5 * 60);

    CashClosePage close(f.c);
    close.resize(720, 1500);
    close.show();
    ASSERT_TRUE(waitUntil([&] { return close.closeButton() != nullptr; }));
    EXPECT_EQ(close.title(), "Cerrar caja");
    ASSERT_TRUE(waitUntil([&] {
        return close.shownTexts().contains("2 ventas en esta caja. El efectivo esperado se muestra después de "
                                           "confirmar el conteo.");
    }));
    EXPECT_TRUE(close.shownTexts().contains("2 h 5 min"));
    // This test stores no parameters, so the blind count seen here is what applies without them.
    EXPECT_FALSE(close.shownTexts().contains("Efectivo esperado")) << "a blind count hides the expected cash";

    // The two movements go in opposite directions and leave the drawer 5.000 lower: 10.000 out and
    // 5.000 in.
    struct Move {
        CashMovementReason reason;
        const char* pesos;
        const char* note;
    } moves[] = {{CashMovementReason::withdrawal, "10000", "Depósito banco"},
                 {CashMovementReason::deposit, "5000", ""}};
    // The first through the page's button, the second through the sheet's own answer.
    auto watchSheet = [](Container& c, QWidget* parent, QString id, bool* out) -> QCoro::Task<void> {
        *out = co_await showCashMovementSheet(c, parent, id);
    };
    for (const Move& m : moves) {
        // The page's button gives the test no answer, so the withdrawal starts as true and its
        // check below says nothing. The deposit starts as false, and only the sheet's own answer
        // can turn it to true.
        bool registered = m.reason == CashMovementReason::withdrawal;
        if (registered) {
            close.movementButton()->click();
        } else {
            // The task goes on after this line, so watchSheet captures nothing and gets all it
            // needs as arguments: a coroutine keeps its parameters, but not the captures of a
            // lambda.
            startDetached(watchSheet(f.c, &close, shift->id, &registered));
        }
        CashMovementDialog* dialog = cashPagesFind<CashMovementDialog>(&close);
        ASSERT_NE(dialog, nullptr);
        dialog->reasonChip(m.reason)->click();
        cashPagesType(dialog->amountField(), QString::fromUtf8(m.pesos));
        cashPagesType(dialog->noteField(), QString::fromUtf8(m.note));
        if (m.reason == CashMovementReason::withdrawal) cashPagesShot(dialog, QStringLiteral("movement"));
        dialog->saveButton()->click();
        // Waits until the dialog is deleted and not just hidden, so the next round cannot meet the
        // old one.
        ASSERT_TRUE(waitUntil([&] { return close.findChildren<CashMovementDialog*>().isEmpty(); }));
        EXPECT_TRUE(registered) << "the dialog answers true after a registration";
    }
    // The list reloads once per movement; under load the second reload lands later.
    ASSERT_TRUE(waitUntil([&] {
        return close.shownTexts().contains("Depósito banco") && close.shownTexts().contains("+$5.000");
    }));
    // Money taken out is listed with a minus, though it was typed without a sign.
    EXPECT_TRUE(close.shownTexts().contains(kCashPagesMinus + "$10.000"));

    cashPagesType(close.amountInput()->totalField(), QStringLiteral("31000"));
    cashPagesType(close.noteField(), QStringLiteral("Faltó sencillo"));
    cashPagesShot(&close, QStringLiteral("close_counting"));

    // Going back to count writes nothing and keeps what was typed.
    close.closeButton()->click();
    CashCloseConfirmDialog* question = cashPagesFind<CashCloseConfirmDialog>(&close);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->texts().value(1), "Vas a declarar $31.000 contados en el cajón.");
    EXPECT_EQ(question->warningText(), "");
    cashPagesShot(question, QStringLiteral("close_question"));
    question->backButton()->click();
    // The first question has to be gone before the second click, or the search below might return
    // it again.
    ASSERT_TRUE(waitUntil([&] { return close.findChildren<CashCloseConfirmDialog*>().isEmpty(); }));
    // The shift is still the current one, so asking the question has not closed it.
    EXPECT_TRUE(run(f.c.read(currentCashSessionProvider).loaded()).has_value());
    EXPECT_EQ(close.amountInput()->totalField()->text(), "31.000");

    close.closeButton()->click();
    question = cashPagesFind<CashCloseConfirmDialog>(&close);
    ASSERT_NE(question, nullptr);
    question->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return close.phase() == CashClosePage::Phase::result; })) << close.lastMessage().toStdString();
    EXPECT_EQ(close.title(), "Arqueo");
    EXPECT_FALSE(close.backButton()->isVisible());
    // Counted less expected is 31.000 - 32.000 = -1.000. The banner shows it as "Faltante" without
    // a sign and the table with a minus, so both texts are looked for below.
    const QStringList result = close.shownTexts();
    // Expected: 25.000 float + 12.000 cash sales + 5.000 in - 10.000 out = 32.000.
    for (const QString& shown : {QStringLiteral("Faltante"), QStringLiteral("$1.000"), QStringLiteral("$32.000"),
                                 QStringLiteral("Efectivo contado"), kCashPagesMinus + "$1.000",
                                 QStringLiteral("Movimientos de efectivo"), QStringLiteral("Cerrada por Ana"),
                                 QStringLiteral("Tarjeta débito"), QStringLiteral("2 ventas · $20.000 en total")}) {
        EXPECT_TRUE(result.contains(shown)) << shown.toStdString();
    }
    // The value is also empty while it loads, so the loading state is checked too; otherwise the
    // wait could end before the closing has reached the provider.
    EXPECT_TRUE(waitUntil([&] {
        const auto& current = f.c.read(currentCashSessionProvider);
        return !current.state().isLoading() && !current.current().has_value();
    }));
    close.printButton()->click();
    // Printing ends later than the click. Without a printer the shift stays closed and only the
    // message tells of it.
    ASSERT_TRUE(waitUntil([&] { return !close.lastMessage().isEmpty(); }));
    EXPECT_EQ(close.lastMessage(), "No se imprimió: el terminal no tiene impresora configurada.");
    cashPagesShot(&close, QStringLiteral("close_result"));

    CashHistoryPage history(f.c);
    history.resize(720, 420);
    history.show();
    ASSERT_TRUE(waitUntil([&] { return !history.cardTexts().isEmpty(); }));
    // The parts of a card are joined by "|": the period, counted and expected cash, the closing
    // note and the difference.
    EXPECT_EQ(history.cardTexts(),
              (QStringList{"05/03 10:07 → 12:12|Contado $31.000 · esperado $32.000|Faltó sencillo|" + kCashPagesMinus +
                           "$1.000"}));
    history.reprintButtons().front()->click();
    ASSERT_TRUE(waitUntil([&] { return !history.lastMessage().isEmpty(); }));
    EXPECT_EQ(history.lastMessage(), "No se imprimió: el terminal no tiene impresora configurada.");
    cashPagesShot(&history, QStringLiteral("history"));
}

TEST(CashClosePageTest, WithoutBlindCountTheRowsStopAtTheExpectedCash) {
    loadMaterialIconsFont();
    CashFixture f;
    cashPagesOpenCountedShift(f);
    CashClosePage page(f.c);
    page.resize(720, 1100);
    page.show();
    // 10'000 of float plus 27'000 of cash sales, in cents. Once this amount is there, the table
    // has been filled and the missing rows can be checked.
    ASSERT_TRUE(waitUntil([&] { return page.shownTexts().contains("$370"); }));
    const QStringList shown = page.shownTexts();
    EXPECT_TRUE(shown.contains("Efectivo esperado"));
    // Nothing has been counted yet, so there is no difference to show, and without movements their
    // row is left out.
    EXPECT_FALSE(shown.contains("Diferencia"));
    EXPECT_FALSE(shown.contains("Retiros y gastos"));
    cashPagesShot(&page, QStringLiteral("close_open_count"));
}

// In a 1366x768 window (and a lower one) "Cerrar caja" is whole in sight without scrolling, its
// amounts typed, whether the page is scrolled to its top or to its end, in both themes.
TEST(CashClosePageTest, TheCloseButtonIsWholeInA768PixelWindow) {
    loadMaterialIconsFont();
    CashFixture f;
    cashPagesOpenCountedShift(f);
    CashClosePage page(f.c);
    page.resize(1366, 768);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return page.closeButton() != nullptr && page.shownTexts().contains("$370"); }));
    cashPagesType(page.amountInput()->totalField(), QStringLiteral("37000"));
    QPushButton* close = page.closeButton();
    auto* scroll = page.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The visible region is cut by each surrounding widget, so a button hidden even in part has
    // bounds smaller than its own rectangle. It is polled for up to a second, because a new size
    // or theme settles only after further events.
    auto whole = [close] {
        return waitUntil([close] { return close->isVisible() && close->visibleRegion().boundingRect() == close->rect(); },
                         1000);
    };
    for (const int height : {768, 640}) {
        page.resize(1366, height);
        for (bool dark : {false, true}) {
            SCOPED_TRACE(std::to_string(height) + (dark ? " dark" : " light"));
            applyTheme(*qApp, dark ? AppTheme::dark() : AppTheme::light());
            QCoreApplication::processEvents();
            for (const bool atEnd : {false, true}) {
                QScrollBar* bar = scroll->verticalScrollBar();
                // Checks both ends of the scroll range, since a button that scrolled with the
                // content could be whole at one end and cut at the other. The maximum is read here
                // because it changes with height and theme.
                bar->setValue(atEnd ? bar->maximum() : 0);
                EXPECT_TRUE(whole()) << (atEnd ? "at the end: " : "at the top: ")
                                     << close->visibleRegion().boundingRect().height() << " of " << close->height();
            }
        }
    }
    // The theme is set on the application, which later tests in the same process share, so the
    // light one is put back.
    applyTheme(*qApp, AppTheme::light());
    page.resize(1366, 768);
    scroll->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    cashPagesShot(&page, QStringLiteral("close_counting_1366"));
    close->click();
    CashCloseConfirmDialog* question = cashPagesFind<CashCloseConfirmDialog>(&page);
    ASSERT_NE(question, nullptr);
    // The question's own button has to fit in the window as well.
    EXPECT_EQ(question->confirmButton()->visibleRegion().boundingRect(), question->confirmButton()->rect());
    // Goes back without confirming, so the shift stays open.
    question->backButton()->click();
}

TEST(CashClosePageTest, WithoutAnOpenShiftThereIsNothingToClose) {
    loadMaterialIconsFont();
    CashFixture f;
    f.registerDevice();
    CashClosePage page(f.c);
    page.resize(720, 480);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return page.shownTexts().contains("No hay una caja abierta en este terminal"); }));
    EXPECT_TRUE(page.shownTexts().contains("No hay nada que cerrar. La caja se abre desde el punto de venta."));
    // Without a shift the page has no close button at all, not a disabled one. Code that uses
    // closeButton() has to expect null, as the waits in the other tests do.
    EXPECT_EQ(page.closeButton(), nullptr);
}

TEST(CashRoutesTest, TheThreeCashRoutesShowTheirPages) {
    CashFixture f;
    // The pages have to be registered before the route table is searched for them.
    registerCashPages(f.c);
    const RouteTable& routes = f.c.read(routerProvider).routes();
    const std::pair<const char*, const char*> pages[] = {
        {"/cash/open", "palvenor::CashOpenPage"}, {"/cash/close", "palvenor::CashClosePage"},
        {"/cash/history", "palvenor::CashHistoryPage"}};
    for (const auto& [path, className] : pages) {
        const std::optional<RouteMatch> match = routes.match(QString::fromUtf8(path));
        ASSERT_TRUE(match) << path;
        const RouteDef* def = routes.route(match->pattern);
        ASSERT_NE(def, nullptr) << path;
        ASSERT_TRUE(def->page) << path;
        // The route's factory returns a page without an owner, so the pointer deletes it at the
        // end of each round, while the container still lives.
        std::unique_ptr<QWidget> page(def->page(*match));
        ASSERT_TRUE(page) << path;
        // The class name comes from Qt's meta object and includes the namespace, so the expected
        // names have to carry it too.
        EXPECT_STREQ(page->metaObject()->className(), className);
        // All three routes need the same permission, so a user without "pos" reaches none of them.
        EXPECT_EQ(def->permissionKey, QStringLiteral("pos"));
    }
}

}  // namespace
}  // namespace palvenor::test
