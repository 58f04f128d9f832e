// Scanner input: where codes begin and end, what reaches the focused control, and the gate.
#include "hardware/scanner/scanner_key_capture.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace palvenor {
namespace {

// Exercises the grouping of fast key presses into scanned codes, first on the bare buffer and then
// through a capture bound to a visible page. The page tests send each key to the focused widget,
// set the capture's clock by hand and collect its reports in string lists, so both what was
// collected and what still reached the widget can be checked. Gaps between keys come from that
// hand-set clock, while pauses run on a real timer and need the event loop to spin. The last test
// calls the static focus gate directly.
TEST(ScanKeyBuffer, GapStartsANewCodeAndShortCodesAreDropped) {
    ScanKeyBuffer b;
    EXPECT_EQ(b.add('7', 0), "7");
    EXPECT_EQ(b.add('8', 400), "78");  // exactly the gap continues the code
    EXPECT_EQ(b.add('0', 801), "0");   // more than the gap starts over
    // One "0" is left and is too short to be a code; the refused flush must still empty the
    // buffer, or that character would open the next code.
    EXPECT_FALSE(b.flush());
    EXPECT_TRUE(b.isEmpty());
    b.add(' ', 0);
    b.add('5', 1);
    b.add(' ', 2);
    EXPECT_FALSE(b.flush());  // trimmed to one character
    b.add('1', 5000);
    b.add('2', 5010);
    EXPECT_EQ(b.flush(), "12");
    EXPECT_EQ(b.add('9', 0), "9");  // a flush forgets the last time
}

// Counts the key presses that reach the object it watches.
class Recorder : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) ++presses;
        // Returning false lets the event continue to its target, so counting does not change
        // delivery.
        return false;
    }
};

// A page with a focused button, as the selling page is while the cashier scans.
class ScannerPage : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&page);
        button = new QPushButton("Cobrar");
        field = new QLineEdit;
        layout->addWidget(button);
        layout->addWidget(field);
        page.show();
        QApplication::setActiveWindow(&page);
        button->setFocus();
        ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == button; }));
        // The callbacks are, in order, the gate, the text after each collected key, a finished
        // code and the text left at a pause. They capture this, so a test can change active or now
        // between keys and the next key sees it.
        capture = new ScannerKeyCapture(
            &page,
            {[this] { return active; }, [this](const QString& t) { buffers << t; },
             [this](const QString& t) { scanned << t; }, [this](const QString& t) { idle << t; }},
            [this] { return now; });
    }

    // Sends one key press where Qt would deliver it; true when the capture kept it from the
    // focused control.
    bool press(int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &page;
        Recorder recorder;
        // Qt runs filters on the application before filters on the receiving object, so a press
        // swallowed there never reaches the recorder and the count stays 0.
        target->installEventFilter(&recorder);
        QKeyEvent ev(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(target, &ev);
        QKeyEvent up(QEvent::KeyRelease, key, mods, text);
        QApplication::sendEvent(target, &up);
        target->removeEventFilter(&recorder);
        return recorder.presses == 0;
    }
    // Only digits get their own key code, '5' becoming Key_5; other characters go out as Key_A, so
    // the text of the event has to carry the character.
    bool type(QChar c) { return press(c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A, QString(c)); }
    bool enter() { return press(Qt::Key_Return, "\r"); }
    // Lets real time pass so that timers can fire. The clock in now stands still meanwhile.
    void spin(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    QWidget page;
    QPushButton* button = nullptr;
    QLineEdit* field = nullptr;
    ScannerKeyCapture* capture = nullptr;
    bool active = true;
    qint64 now = 1000;
    QStringList buffers, scanned, idle;
};

TEST_F(ScannerPage, FastKeysAndEnterAreOneScanSeenOncePerKey) {
    for (QChar c : QStringLiteral("780")) {
        EXPECT_TRUE(type(c));
        now += 20;
    }
    EXPECT_TRUE(enter());
    EXPECT_EQ(buffers, QStringList({"7", "78", "780"}));
    EXPECT_EQ(scanned, QStringList({"780"}));
    // A timer still running after Enter would later report a pause for a code already delivered.
    EXPECT_FALSE(capture->pauseTimerRunning());
}

struct Step {
    QString keys;     // characters; '\n' Enter, '^' makes the next key a Ctrl key, '|' a 500 ms gap
    bool lastEnterHandled;
};

// Both lists hold the reports in order. Clearing the buffer adds no entry: "12^c3" reports "1",
// "12" and then "3".
struct ScanCase {
    const char* name;
    QString script;
    QStringList scanned;
    QStringList buffers;
    bool lastEnterHandled;
};

class ScanScripts : public ScannerPage, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanScripts, Deliver) {
    const ScanCase& c = GetParam();
    bool lastEnter = false;
    bool ctrl = false;
    // The markers '^' and '|' leave through continue, so they take none of the 20 ms that a real
    // key takes.
    for (QChar ch : c.script) {
        if (ch == '^') {
            ctrl = true;
            continue;
        }
        if (ch == '|') {
            // In "12|34" the '2' comes at 1020 and the '3' at 1540; 520 ms is over the 400 ms gap,
            // so "12" is dropped.
            now += 500;
            continue;
        }
        if (ch == '\n') {
            lastEnter = enter();
        } else if (ctrl) {
            EXPECT_FALSE(press(Qt::Key_A, QString(ch), Qt::ControlModifier));
            ctrl = false;
        } else if (ch == ' ') {
            EXPECT_FALSE(press(Qt::Key_Space, " "));
        } else {
            type(ch);
        }
        now += 20;
    }
    EXPECT_EQ(scanned, c.scanned);
    EXPECT_EQ(buffers, c.buffers);
    EXPECT_EQ(lastEnter, c.lastEnterHandled);
}

// The case names become part of the test names, where googletest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ScanScripts,
    ::testing::Values(ScanCase{"single_character", "5\n", {}, {"5"}, false},
                      ScanCase{"gap_starts_over", "12|34\n", {"34"}, {"1", "12", "3", "34"}, true},
                      ScanCase{"ctrl_clears", "12^c3\n", {}, {"1", "12", "3"}, false},
                      ScanCase{"space_skipped", "12 34\n", {"1234"}, {"1", "12", "123", "1234"}, true},
                      ScanCase{"enter_alone", "\n", {}, {}, false},
                      ScanCase{"two_codes", "ab\ncd\n", {"ab", "cd"}, {"a", "ab", "c", "cd"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScannerPage, ShiftAndArrowKeysLeaveTheCodeAlone) {
    type('A');
    EXPECT_FALSE(press(Qt::Key_Shift, QString(), Qt::ShiftModifier));
    EXPECT_FALSE(press(Qt::Key_Left, QString()));
    EXPECT_FALSE(press(Qt::Key_Escape, "\x1b"));
    type('B');
    EXPECT_TRUE(enter());
    EXPECT_EQ(scanned, QStringList({"AB"}));
}

// The clock never moves in this test, so it is the closed gate and not a gap that must drop the
// '1' before "34" is typed.
TEST_F(ScannerPage, InactivePageCollectsNothingAndStartsEmptyLater) {
    type('1');
    active = false;
    EXPECT_FALSE(type('2'));
    EXPECT_FALSE(enter());
    EXPECT_TRUE(capture->buffer().isEmpty());
    active = true;
    type('3');
    type('4');
    EXPECT_TRUE(enter());
    EXPECT_EQ(scanned, QStringList({"34"}));
}

TEST_F(ScannerPage, PauseHandsTheTypedTextToIdle) {
    type('1');
    type('2');
    spin(550);
    EXPECT_EQ(idle, QStringList({"12"}));
    EXPECT_TRUE(capture->buffer().isEmpty());
    type('x');
    // The 'x' is already waiting for its pause when the page is hidden, so this checks the moment
    // the timer fires and not the key press.
    page.hide();
    spin(550);
    EXPECT_EQ(idle, QStringList({"12"}));  // a hidden page hears nothing
}

TEST_F(ScannerPage, RemovedCaptureCallsNothing) {
    type('1');
    type('2');
    delete capture;
    capture = nullptr;
    spin(550);
    EXPECT_TRUE(idle.isEmpty());
    // The key reaches the button again, which shows that the deleted capture left no filter
    // behind.
    EXPECT_FALSE(type('3'));
}

TEST_F(ScannerPage, UsualGateClosesForTextInputsAndDialogs) {
    EXPECT_TRUE(ScannerKeyCapture::pageHasKeyboard(&page));
    field->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == field; }));
    EXPECT_FALSE(ScannerKeyCapture::pageHasKeyboard(&page));
    button->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == button; }));
    QDialog dialog(&page);
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeModalWidget() == &dialog; }));
    EXPECT_FALSE(ScannerKeyCapture::pageHasKeyboard(&page));
    dialog.hide();
    // Hiding the dialog need not give the window and the button their focus back at once, so both
    // are requested and the gate is polled.
    QApplication::setActiveWindow(&page);
    button->setFocus();
    EXPECT_TRUE(test::waitUntil([&] { return ScannerKeyCapture::pageHasKeyboard(&page); }));
}

}  // namespace
}  // namespace palvenor
