/*
 * Checks that failures nobody catches end in the log under the right tag: Qt messages as "print",
 * failed detached coroutines as "async", and exceptions from event delivery or widget building as
 * "framework". The capture sits on top of the handlers it finds and passes things on to them, so
 * the fixture first installs a recording handler and a test can compare the log with what went
 * through. These handlers are global to the process, which makes the order of installing and
 * removing them matter. The panel shown in place of a failed widget is also rendered and its
 * pixels checked.
 */
#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/diagnostics/error_capture.h"
#include "core/widgets/visible_error.h"
#include "qt_print.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

using namespace palvenor;
using palvenor::test::TempRoot;

namespace {

// Log entries as "LEVEL [tag] message" (continuation lines of an entry kept with it).
QStringList entries() {
    const QString text = test::run(AppLogger::readAll());
    // The level sits in a lookahead, so splitting removes only the time and the blank after it. A
    // line such as "causa: disco lleno" does not match and stays with its entry.
    static const QRegularExpression start(QStringLiteral("^\\S+ (?=(INFO|WARN|ERROR) \\[)"),
                                          QRegularExpression::MultilineOption);
    QStringList out;
    // The text before the first time is empty and is skipped. chopped(1) takes off the newline
    // that ends each entry, so the log text must end with one.
    for (const QString& chunk : text.split(start, Qt::SkipEmptyParts)) out << chunk.chopped(1);
    return out;
}

// A Qt message handler is a plain function without a context argument, so it reaches the fixture's
// list through this pointer.
std::vector<std::pair<QtMsgType, QString>>* g_passedOn = nullptr;

void recordingHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (g_passedOn) g_passedOn->emplace_back(type, message);
}

// Installs the capture over a recording handler and takes both away again.
class ErrorCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the handler goes in, so that no message slips by unrecorded.
        g_passedOn = &passedOn;
        original = qInstallMessageHandler(&recordingHandler);
    }
    void TearDown() override {
        // The capture goes first, while the recording handler it was laid over still exists. The
        // pointer is cleared last, since messages can reach the recorder until the original
        // handler is back.
        uninstallErrorCapture();
        setDetachedFailureHandler(nullptr);
        qInstallMessageHandler(original);
        g_passedOn = nullptr;
    }

    TempRoot root;
    std::vector<std::pair<QtMsgType, QString>> passedOn;
    QtMessageHandler original = nullptr;
};

// As in any coroutine, the throw is stored in the task; the unreachable co_return is what makes
// this function one.
QCoro::Task<int> failsAtOnce(QString message) {
    throw std::runtime_error(message.toStdString());
    co_return 0;
}

// The message is taken by value because it is used after the suspension, when a caller's temporary
// would be gone.
QCoro::Task<void> failsLater(QString message) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    try {
        throw std::runtime_error("disco lleno");
    } catch (...) {
        // Thrown inside the catch block, so "disco lleno" travels along as the nested cause of the
        // new exception.
        std::throw_with_nested(std::runtime_error(message.toStdString()));
    }
}

// Throws for QEvent::User only; other events take the normal path through QObject.
class Thrower : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("falló el evento");
        return QObject::event(e);
    }
};

}  // namespace

TEST_F(ErrorCaptureTest, DebugPrintsReachTheLogAndThePreviousHandler) {
    installErrorCapture();
    installErrorCapture();  // a second call changes nothing
    qDebug("[POS] venta %d", 7);
    qInfo("[CashSync] listo");
    qWarning("cuidado");
    qCritical("grave");
    // An empty message is passed on but makes no log entry: five messages go through, four are
    // logged.
    qDebug("%s", "");
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("INFO [print] [POS] venta 7"),
                                      QStringLiteral("INFO [print] [CashSync] listo"),
                                      QStringLiteral("WARN [print] cuidado"), QStringLiteral("ERROR [print] grave")}));
    const std::vector<std::pair<QtMsgType, QString>> expected{
        {QtDebugMsg, QStringLiteral("[POS] venta 7")}, {QtInfoMsg, QStringLiteral("[CashSync] listo")},
        {QtWarningMsg, QStringLiteral("cuidado")},     {QtCriticalMsg, QStringLiteral("grave")},
        {QtDebugMsg, QString()}};
    EXPECT_EQ(passedOn, expected);

    // Removing the capture puts the recording handler back, so the next message is still recorded
    // while the log stays at four entries.
    uninstallErrorCapture();
    qDebug("después");
    EXPECT_EQ(entries().size(), 4);
    EXPECT_EQ(passedOn.back().second, QStringLiteral("después"));
}

TEST_F(ErrorCaptureTest, DetachedFailuresAreLoggedUnderAsyncThenPassedOn) {
    // No capture is installed yet: startDetached() logs a failure under "async" by itself.
    startDetached(failsAtOnce(QStringLiteral("sin captura")));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("ERROR [async] sin captura")});

    std::vector<QString> seenByPrevious;
    setDetachedFailureHandler([&](std::exception_ptr e) {
        seenByPrevious.push_back(describeException(e));
        // Throwing here must not disturb the capture: the second failure still has to be logged
        // and passed on.
        throw std::logic_error("the previous handler fails too");
    });
    installErrorCapture();
    startDetached(failsAtOnce(QStringLiteral("al tiro")));
    startDetached(failsLater(QStringLiteral("sincronización")));
    // The first task fails inside startDetached(), the second only after its timer, so the event
    // loop has to run before both have been seen.
    ASSERT_TRUE(test::waitUntil([&] { return seenByPrevious.size() == 2; }));
    EXPECT_EQ(seenByPrevious, (std::vector<QString>{QStringLiteral("al tiro"), QStringLiteral("sincronización")}));
    // One entry per failure, so the capture does not add to what startDetached() logs by itself.
    // The nested cause becomes a second line of the same entry.
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("ERROR [async] sin captura"),
                                      QStringLiteral("ERROR [async] al tiro"),
                                      QStringLiteral("ERROR [async] sincronización\ncausa: disco lleno")}));

    uninstallErrorCapture();
    startDetached(failsAtOnce(QStringLiteral("otra vez")));
    EXPECT_EQ(seenByPrevious.size(), 3u);  // the previous handler is back in place
}

TEST_F(ErrorCaptureTest, ExceptionFromAnEventHandlerIsLoggedAndSwallowed) {
    Thrower target;
    QEvent user(QEvent::User);
    const bool handled =
        deliverGuarded(&target, &user, [&] { return QCoreApplication::sendEvent(&target, &user); });
    // An event whose handler threw counts as not handled. The exception must not travel on, since
    // Qt does not support exceptions passing through its event loop.
    EXPECT_FALSE(handled);
    QEvent other(QEvent::MetaCall);
    // Without an exception the callable's own result comes back unchanged and nothing is logged.
    EXPECT_TRUE(deliverGuarded(&target, &other, [] { return true; }));
    // Thrower has no meta-object of its own, so it shows as its base class.
    EXPECT_EQ(entries(), QStringList{QStringLiteral("ERROR [framework] falló el evento\nen QObject, evento User")});
}

TEST_F(ErrorCaptureTest, FailedBuildIsReplacedByTheRedPanel) {
    // Lives on the stack and owns the label and both panels as children, so the test deletes none
    // of them.
    QWidget parent;
    QLabel* built = nullptr;
    QWidget* ok = buildOrVisibleError([&] { return built = new QLabel(QStringLiteral("hola"), &parent); }, &parent);
    EXPECT_EQ(ok, built);

    QWidget* failed = buildOrVisibleError(
        []() -> QWidget* { throw std::runtime_error("no hay datos"); }, &parent);
    auto* panel = qobject_cast<VisibleError*>(failed);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), &parent);
    EXPECT_EQ(panel->text(),
              QStringLiteral("Error al mostrar esta pantalla.\nDetalle en Dev Tools → Registros.\n\nno hay datos"));

    // A builder that returns null counts as failed too: it gets a panel and a log entry, of which
    // only the tag is checked.
    QWidget* nothing = buildOrVisibleError([]() -> QWidget* { return nullptr; }, &parent);
    EXPECT_NE(qobject_cast<VisibleError*>(nothing), nullptr);
    const QStringList logged = entries();
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(logged[0], QStringLiteral("ERROR [framework] no hay datos"));
    EXPECT_TRUE(logged[1].startsWith(QStringLiteral("ERROR [framework] ")));
}

TEST(VisibleError, LightRedPanelWithDarkRedSelectableText) {
    QWidget host;
    // Set only to show that the panel keeps its own left-to-right layout and does not inherit this
    // one.
    host.setLayoutDirection(Qt::RightToLeft);
    QString longError;
    // 200 lines are far taller than the 300-pixel panel, which forces the scroll bar range checked
    // below.
    for (int i = 0; i < 200; ++i) longError += QStringLiteral("línea %1\n").arg(i);
    auto* panel = new VisibleError(longError, &host);
    panel->resize(400, 300);
    host.resize(400, 300);
    host.show();
    ASSERT_TRUE(test::waitUntil([&] { return panel->isVisible(); }));

    EXPECT_EQ(panel->text(), VisibleError::textFor(longError));
    EXPECT_TRUE(panel->text().startsWith(
        QStringLiteral("Error al mostrar esta pantalla.\nDetalle en Dev Tools → Registros.\n\nlínea 0\n")));
    EXPECT_EQ(panel->layoutDirection(), Qt::LeftToRight);

    QPlainTextEdit* text = panel->textView();
    // A margin of 16 pixels on each side leaves 368 by 268 for the text.
    EXPECT_EQ(text->geometry(), QRect(16, 16, 400 - 32, 300 - 32));
    EXPECT_EQ(text->font().pixelSize(), 13);
    EXPECT_FALSE(text->font().underline());
    EXPECT_EQ(text->palette().color(QPalette::Text), QColor::fromRgba(0xFF7A0000));
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_GT(text->verticalScrollBar()->maximum(), 0);  // long details scroll

    const QImage shot = panel->grab().toImage();
    // Both points lie in the margin, where no text is drawn: x = 395 is past the text's right edge
    // at 384.
    EXPECT_EQ(shot.pixelColor(4, 4), QColor::fromRgba(0xFFFFF3F3));
    EXPECT_EQ(shot.pixelColor(395, 150), QColor::fromRgba(0xFFFFF3F3));
    // Smoothed glyph edges blend with the background, so one pixel of the exact text colour near
    // the first lines is enough.
    bool darkRedText = false;
    for (int y = 16; y < 40 && !darkRedText; ++y)
        for (int x = 16; x < 200 && !darkRedText; ++x) darkRedText = shot.pixelColor(x, y) == QColor(0x7A, 0, 0);
    EXPECT_TRUE(darkRedText);
}

TEST_F(ErrorCaptureTest, MessagesRaisedWhileWritingTheLogAreOnlyPassedOn) {
    installErrorCapture();
    AppLogger::info(QStringLiteral("t"), QStringLiteral("antes"));
    // Written on the writer thread and read right after the call, which therefore has to finish
    // the job before it returns.
    bool ranOnWriter = false;
    // Stands for a warning Qt raises inside the writer's own file work.
    AppLogger::runOnWriterForTests([&] {
        ranOnWriter = AppLogger::onWriterThread();
        // Logging this from the writer itself would let the log feed on its own warnings, so it
        // goes to the previous handler alone.
        qWarning("desde el escritor");
        AppLogger::flush();  // must not wait for itself
    });
    EXPECT_TRUE(ranOnWriter);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("INFO [t] antes")});
    EXPECT_EQ(passedOn.back().second, QStringLiteral("desde el escritor"));
}
