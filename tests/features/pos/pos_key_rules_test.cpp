// The selling page's key rules: what a key asks of the cart, how arrows move the search list's
// highlight, the key labels of payment kinds and the help dialog's table.

#include "support/view_test_kit.h"

#include "features/pos/presentation/pos_shortcuts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

#include <gtest/gtest.h>

namespace palvenor::test {
namespace pos_key_rules_test {

// Builds an event in memory for the rule functions to judge, so no widget or focus is involved.
// The defaults stand for a plain first press.
QKeyEvent keyRulesEvent(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {},
                        bool repeat = false, QEvent::Type type = QEvent::KeyPress) {
    return QKeyEvent(type, key, mods, text, repeat);
}

// The answer rests on the event plus two facts the caller supplies: whether ctrl counts as held
// and whether the input is empty. Text in the input keeps Delete, plus and ctrl+Z for the input,
// while plain arrows move the cart's cursor either way.
TEST(PosKeyRules, CartKeysActOnlyWhenTheInputLetsThem) {
    using A = CartKeyAction;
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        bool repeat;
        // Passed apart from the event's own modifiers, so the caller decides what counts as ctrl:
        // the meta+Delete row carries MetaModifier with ctrl true and voids the sale just as
        // ctrl+Delete does.
        bool ctrl;
        bool inputEmpty;
        // An empty optional means the cart does not claim the key. That differs from swallow, an
        // action of its own: a held Delete on an empty input answers swallow, while Delete with
        // text answers nothing.
        std::optional<A> expected;
    } cases[] = {
        {"delete with text belongs to the input", Qt::Key_Delete, {}, {}, false, false, false, std::nullopt},
        {"delete on an empty input", Qt::Key_Delete, {}, {}, false, false, true, A::remove},
        {"ctrl+delete voids", Qt::Key_Delete, Qt::ControlModifier, {}, false, true, true, A::voidSale},
        {"meta+delete voids", Qt::Key_Delete, Qt::MetaModifier, {}, false, true, true, A::voidSale},
        {"held delete removes one line only", Qt::Key_Delete, {}, {}, true, false, true, A::swallow},
        {"held ctrl+delete asks once", Qt::Key_Delete, Qt::ControlModifier, {}, true, true, true, A::swallow},
        {"plus", Qt::Key_Plus, {}, "+", false, false, true, A::increment},
        {"plus typed with shift", Qt::Key_Plus, Qt::ShiftModifier, "+", false, false, true, A::increment},
        {"keypad plus", Qt::Key_Plus, Qt::KeypadModifier, "+", false, false, true, A::increment},
        {"plus with text", Qt::Key_Plus, {}, "+", false, false, false, std::nullopt},
        {"minus", Qt::Key_Minus, {}, "-", false, false, true, A::decrement},
        {"keypad minus", Qt::Key_Minus, Qt::KeypadModifier, "-", false, false, true, A::decrement},
        {"star", Qt::Key_Asterisk, Qt::ShiftModifier, "*", false, false, true, A::editQuantity},
        {"keypad star", Qt::Key_Asterisk, Qt::KeypadModifier, "*", false, false, true, A::editQuantity},
        {"arrow down with text still moves", Qt::Key_Down, {}, {}, false, false, false, A::cursorDown},
        {"arrow up", Qt::Key_Up, {}, {}, false, false, true, A::cursorUp},
        {"held arrow keeps moving", Qt::Key_Up, {}, {}, true, false, true, A::cursorUp},
        {"ctrl+arrow up is not the cart's", Qt::Key_Up, Qt::ControlModifier, {}, false, true, true, std::nullopt},
        {"ctrl+z undoes", Qt::Key_Z, Qt::ControlModifier, "\x1a", false, true, true, A::undo},
        {"ctrl+z with text is the input's", Qt::Key_Z, Qt::ControlModifier, "\x1a", false, true, false, std::nullopt},
        {"other ctrl keys", Qt::Key_A, Qt::ControlModifier, {}, false, true, true, std::nullopt},
        {"a letter", Qt::Key_A, {}, "a", false, false, true, std::nullopt},
        {"a digit", Qt::Key_7, {}, "7", false, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const QKeyEvent event = keyRulesEvent(c.key, c.mods, c.text, c.repeat);
        EXPECT_EQ(cartKeyActionFor(event, c.ctrl, c.inputEmpty), c.expected) << c.what;
    }
    const QKeyEvent release = keyRulesEvent(Qt::Key_Delete, {}, {}, false, QEvent::KeyRelease);
    EXPECT_EQ(cartKeyActionFor(release, false, true), std::nullopt) << "releases are ignored";
    // An input holding only blanks is not empty: the caller says so, and the keys stay the input's.
    for (const auto& [key, text] : {std::pair{Qt::Key_Delete, QString()}, std::pair{Qt::Key_Plus, QString("+")},
                                    std::pair{Qt::Key_Minus, QString("-")}, std::pair{Qt::Key_Asterisk, QString("*")}}) {
        // isEmpty() does not trim, so it is false for a single blank and the four keys get the
        // same empty answer as with real text.
        EXPECT_EQ(cartKeyActionFor(keyRulesEvent(key, {}, text), false, QStringLiteral(" ").isEmpty()), std::nullopt);
    }
}

// An index of -1 means no row is highlighted. Down adds one and stops at count - 1, Up subtracts
// one and stops at -1, and neither wraps: with three rows, Down on 2 stays at 2 and Up on 0 goes
// to -1.
TEST(PosKeyRules, ArrowsMoveTheSearchHighlightWithinTheList) {
    struct Case {
        int key;
        int count;
        int highlighted;
        // Here -1 and an empty optional are different answers: -1 is a highlight the arrow key
        // asked for, while Return and letters ask for no highlight at all.
        std::optional<int> expected;
    } cases[] = {
        {Qt::Key_Down, 0, -1, -1},  {Qt::Key_Down, 3, -1, 0}, {Qt::Key_Down, 3, 2, 2}, {Qt::Key_Down, 3, 0, 1},
        {Qt::Key_Up, 3, 0, -1},     {Qt::Key_Up, 3, -1, -1},  {Qt::Key_Up, 3, 2, 1},   {Qt::Key_Up, 0, -1, -1},
        {Qt::Key_Return, 3, 1, std::nullopt}, {Qt::Key_A, 3, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(searchHighlightFor(keyRulesEvent(c.key), c.count, c.highlighted), c.expected)
            << c.key << " " << c.count << " " << c.highlighted;
    }
    EXPECT_EQ(searchHighlightFor(keyRulesEvent(Qt::Key_Down, {}, {}, false, QEvent::KeyRelease), 3, 0), std::nullopt);
}

// The cash flag outranks the code: card_credit gives F4 as a card and F2 when flagged as cash. A
// kind without a key, such as voucher, gives an empty optional.
TEST(PosKeyRules, PaymentKindsShowTheirKeys) {
    struct Case {
        const char* code;
        bool cash;
        std::optional<QString> label;
    } cases[] = {
        {"card_debit", false, "F3"}, {"card_credit", false, "F4"}, {"transfer", false, "F5"},
        {"voucher", false, std::nullopt}, {"cash", true, "F2"}, {"card_credit", true, "F2"},
    };
    for (const Case& c : cases) EXPECT_EQ(paymentKeyLabel(QString::fromLatin1(c.code), c.cash), c.label) << c.code;
}

TEST(PosKeyRules, TheHelpListsEveryKeyAndClosesOnItsButton) {
    const auto& groups = posShortcutGroups();
    // Fatal, because the lines below index groups 0 to 3 and would read past the end of a shorter
    // list.
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0].title, "Cobro");
    EXPECT_EQ(groups[1].title, "Carrito");
    EXPECT_EQ(groups[2].title, "Búsqueda de productos y servicios");
    EXPECT_EQ(groups[3].title, "General");
    EXPECT_EQ(groups[0].rows.size(), 8);
    EXPECT_EQ(groups[1].rows[3].keys, QStringLiteral("+  ") + QChar(0x2212)) << "plus, two blanks, U+2212";

    QWidget host;
    host.resize(900, 700);
    host.show();
    bool closed = false;
    // Captures nothing and takes pointers as parameters: a coroutine keeps its parameters in its
    // frame but not the closure, which here is a temporary gone after this statement.
    auto task = [](QWidget* h, bool* done) -> QCoro::Task<void> {
        auto shown = showPosShortcutsHelp(h);
        co_await shown;
        *done = true;
    }(&host, &closed);
    // A QCoro task runs at once up to its first suspension, so the dialog is already up here
    // without a wait.
    auto* dialog = findVisible<PosShortcutsHelpDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->rows().first(), "Enter|Abrir la confirmación (con el buscador vacío; dentro, cobra)");
    EXPECT_EQ(dialog->rows().last(), "Esc|Limpiar la búsqueda (en la confirmación: cancelar)");
    EXPECT_EQ(dialog->rows().size(), 21) << "with Alt+Left, the way back to the start page";
    // hasFocus() also needs the window to be active, which a test platform may not grant;
    // focusWidget() still tells which child of the dialog holds the focus within it.
    EXPECT_TRUE(dialog->closeButton()->hasFocus() || dialog->focusWidget() == dialog->closeButton());
    saveThemedScreenshots(dialog, QStringLiteral("pos_shortcuts_help"));
    dialog->closeButton()->click();
    waitUntil([&] { return closed; });
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace palvenor::test
