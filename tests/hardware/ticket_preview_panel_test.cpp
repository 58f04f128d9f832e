// The preview panel: notices, actions, the ticket area's states, keys and scans, and where it opens.
#include "hardware/printer/esc_pos_builder.h"
#include "hardware/printer/printer_exception.h"
#include "hardware/printer/ticket_preview_panel.h"
#include "hardware/printer/ticket_preview_view.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <iostream>

namespace palvenor {
namespace {

// Takes the bytes by value, so they live in the coroutine's own frame and don't depend on a
// temporary in the caller. An empty optional stands for a sale without a document.
QCoro::Task<std::optional<QByteArray>> bytesOf(std::optional<QByteArray> bytes) {
    co_return bytes;
}
// The co_return is never reached, but it makes this function a coroutine. The exception is
// therefore stored in the task and rethrown where the panel awaits it, instead of escaping from
// the loader call itself.
QCoro::Task<std::optional<QByteArray>> printerFailure() {
    throw PrinterException(QStringLiteral("No se pudo generar el timbre electrónico: sin imagen"));
    co_return std::nullopt;
}
// Same shape as printerFailure(), but with an exception type the panel doesn't quote: "db closed"
// must not appear on screen, only the general message.
QCoro::Task<std::optional<QByteArray>> otherFailure() {
    throw std::runtime_error("db closed");
    co_return std::nullopt;
}

QByteArray ticket() {
    EscPosBuilder b;
    b.textLine("MINIMARKET EL ROBLE SPA", TicketStyle::title()).dashedRule();
    b.textLine("BOLETA ELECTRONICA", TicketStyle::centredBold());
    b.row({{6, "TOTAL", TicketStyle::largeLeft()}, {6, "$10.500", TicketStyle::largeRight()}});
    b.feed(2).cut();
    return b.take();
}

// The outcome picks the first notice and the extra button, while the bool adds the
// pending-emission notice on its own. A printed ticket with false gives no notices and only the
// closing button. The printer's detail is passed without a full stop and gains one inside the
// notice.
TEST(TicketPreviewPanel, NoticesAndActionsFollowTheOutcome) {
    TicketPreviewPanel failed("Venta cobrada", PrintOutcome::failed, true, [] { return bytesOf(ticket()); },
                              QStringLiteral("No se pudo abrir la impresora USB (código 2)"));
    EXPECT_EQ(failed.notices(), QStringList({"No se pudo imprimir el documento. Revisa que la impresora esté encendida y conectada, y vuelve a intentar. Detalle: No se pudo abrir la impresora USB (código 2).",
                                             QString::fromUtf8("El documento tributario quedó pendiente de emisión.")}));
    EXPECT_EQ(failed.actionTexts(), QStringList({"Reimprimir", "Listo (Enter)"}));

    TicketPreviewPanel none(QString::fromUtf8("Última venta"), PrintOutcome::noPrinter, false,
                            [] { return bytesOf(ticket()); });
    EXPECT_EQ(none.notices(),
              QStringList({QString::fromUtf8("No se imprimió: el terminal no tiene impresora configurada.")}));
    EXPECT_EQ(none.actionTexts(), QStringList({"Configurar impresora", "Listo (Enter)"}));
    std::optional<TicketPreviewResult> answer;
    // Connected before the click. The signal is delivered directly on the same thread, so answer
    // is already set when click() returns and no waiting is needed.
    QObject::connect(&none, &TicketPreviewPanel::finished, [&](const TicketPreviewAnswer& a) { answer = a.result; });
    // Relies on the configure button being the first QPushButton found among the panel's children;
    // another one placed ahead of it would be clicked instead.
    none.findChildren<QPushButton*>().first()->click();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(std::holds_alternative<TicketPreviewConfigurePrinter>(*answer));

    TicketPreviewPanel printed("Venta cobrada", PrintOutcome::printed, false, [] { return bytesOf(ticket()); });
    EXPECT_TRUE(printed.notices().isEmpty());
    EXPECT_EQ(printed.actionTexts(), QStringList({"Listo (Enter)"}));
}

struct AreaCase {
    const char* name;
    TicketBytesLoader loader;
    // Empty means the ticket itself is expected in the area instead of a text.
    QString message;
};

class TicketArea : public ::testing::TestWithParam<AreaCase> {};

// Loading is asynchronous, and loaded() must turn true after a missing document or an exception
// too, or the wait fails. Message and view exclude each other: a view exists exactly when the
// message is empty.
TEST_P(TicketArea, ShowsTheTicketOrWhyNot) {
    TicketPreviewPanel panel("Venta cobrada", PrintOutcome::failed, false, GetParam().loader);
    ASSERT_TRUE(test::waitUntil([&] { return panel.loaded(); }));
    EXPECT_EQ(panel.ticketAreaMessage(), GetParam().message);
    EXPECT_EQ(panel.ticketView() != nullptr, GetParam().message.isEmpty());
    EXPECT_EQ(panel.actionTexts(), QStringList({"Reimprimir", "Listo (Enter)"}));  // still usable
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores, and they must be unique.
INSTANTIATE_TEST_SUITE_P(
    States, TicketArea,
    ::testing::Values(AreaCase{"ticket", [] { return bytesOf(ticket()); }, ""},
                      AreaCase{"no_document", [] { return bytesOf(std::nullopt); },
                               "Esta venta no tiene documento para mostrar."},
                      AreaCase{"printer_error", [] { return printerFailure(); },
                               QString::fromUtf8("No se pudo generar el timbre electrónico: sin imagen")},
                      AreaCase{"other_error", [] { return otherFailure(); },
                               "No se pudo generar la vista del documento."}),
    [](const auto& info) { return std::string(info.param.name); });

// Each test calls open(), then acts on the host, then reads answer() once, because that call moves
// the pending task out.
class PreviewWindow : public ::testing::Test {
protected:
    void open(int width) {
        window.resize(width, 700);
        window.show();
        QApplication::setActiveWindow(&window);
        // Kept rather than awaited here, since the task yields its result only after the preview
        // has closed.
        pending.emplace(showTicketPreview(&window, "Venta cobrada", PrintOutcome::failed, true,
                                          [] { return bytesOf(ticket()); }));
        ASSERT_TRUE(test::waitUntil([&] { return host() && host()->isVisible(); }));
        QApplication::setActiveWindow(host());
        // key() sends to whichever widget has focus, so the panel must hold it before a test
        // starts typing.
        ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == host()->panel(); }));
    }
    TicketPreviewHost* host() { return window.findChild<TicketPreviewHost*>(); }
    void key(int k, const QString& text) {
        QWidget* target = QApplication::focusWidget();
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QApplication::sendEvent(target, &press);
    }
    std::optional<TicketPreviewResult> answer() { return test::run(std::move(*pending)); }

    // Declared before pending, so it is destroyed after the task that was given its address.
    QWidget window;
    std::optional<QCoro::Task<std::optional<TicketPreviewResult>>> pending;
};

// 901 is the first width that gets a dialog; 900, in the next test, still gets a sheet.
TEST_F(PreviewWindow, WideWindowsGetADialogAndNarrowOnesASheet) {
    open(901);
    EXPECT_FALSE(host()->isSheet());
    EXPECT_LE(host()->width(), 480);
    ASSERT_TRUE(test::waitUntil([&] { return host()->panel()->loaded(); }));
    TicketPreviewView* view = host()->panel()->ticketView();
    ASSERT_TRUE(view);
    // The view exists once the panel has loaded, but its images have a separate ready state;
    // grabbing earlier could leave them out of the screenshot.
    ASSERT_TRUE(test::waitUntil([&] { return view->imagesReady(); }));
    QDir().mkpath(QStringLiteral("artifacts"));
    const QString path = QFileInfo(QStringLiteral("artifacts/ticket_preview_dialog.png")).absoluteFilePath();
    ASSERT_TRUE(host()->grab().save(path));
    std::cout << "screenshot: " << path.toStdString() << std::endl;
    key(Qt::Key_Escape, "\x1b");
    const auto result = answer();
    ASSERT_TRUE(result);
    EXPECT_TRUE(std::holds_alternative<TicketPreviewDone>(*result));
}

TEST_F(PreviewWindow, NarrowWindowSheetTakesMostOfTheHeight) {
    open(900);
    EXPECT_TRUE(host()->isSheet());
    // open() sets a height of 700, so the sheet is 644 high.
    EXPECT_EQ(host()->height(), static_cast<int>(700 * 0.92));
    // Gives an empty answer, unlike Escape, which counts as done.
    host()->reject();  // dismissed without a button
    EXPECT_FALSE(answer());
}

TEST_F(PreviewWindow, ScannedCodeClosesWithTheCode) {
    open(1200);
    // Qt's digit keys are consecutive, so '7' becomes Qt::Key_0 + 7, which is Qt::Key_7. The
    // closing Return then delivers the collected digits as a code.
    for (QChar c : QStringLiteral("7801234567890")) key(Qt::Key_0 + c.digitValue(), QString(c));
    key(Qt::Key_Return, "\r");
    const auto result = answer();
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<TicketPreviewScanned>(*result));
    EXPECT_EQ(std::get<TicketPreviewScanned>(*result).code, "7801234567890");
}

// With no digits before it, the same Return means done instead of a scan.
TEST_F(PreviewWindow, EnterAloneIsDone) {
    open(1200);
    key(Qt::Key_Return, "\r");
    const auto result = answer();
    ASSERT_TRUE(result);
    EXPECT_TRUE(std::holds_alternative<TicketPreviewDone>(*result));
}

// The dialog as the cashier sees it after a failed print, in both themes.
TEST(TicketPreviewPanel, ScreenshotsInBothThemes) {
    loadMaterialIconsFont();
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    QWidget window;
    window.resize(1280, 800);
    QDir().mkpath(QStringLiteral("artifacts"));
    for (bool dark : {false, true}) {
        // Applied before the panel is built, so that panel is created under the theme being
        // captured.
        applyTheme(app, dark ? AppTheme::dark() : AppTheme::light());
        auto* panel = new TicketPreviewPanel("Venta cobrada", PrintOutcome::noPrinter, true, [] { return bytesOf(ticket()); });
        TicketPreviewHost host(panel, &window);
        host.show();
        // ticketView() is dereferenced only once loaded() is true; the order of the two checks
        // matters.
        ASSERT_TRUE(test::waitUntil([&] { return panel->loaded() && panel->ticketView()->imagesReady(); }));
        QCoreApplication::processEvents();
        const QString path = QFileInfo(QStringLiteral("artifacts/ticket_preview_%1.png")
                                           .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")))
                                 .absoluteFilePath();
        ASSERT_TRUE(host.grab().save(path));
        std::cout << "screenshot: " << path.toStdString() << std::endl;
    }
    // The theme belongs to the whole application and the loop ends on dark, so light is put back
    // for tests that run later in this process.
    applyTheme(app, AppTheme::light());
}

}  // namespace
}  // namespace palvenor
