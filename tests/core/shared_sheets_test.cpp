// The shared modal pieces every screen builds on: the draggable bottom sheet, the search sheet's
// keyboard, the snack bar, the confirmation and capped dialogs, the desktop refresh and the
// "latest request wins" helper.

#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/latest_request.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/search_sheet.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "core/theme/theme_provider.h"
#include "core/theme/theme_text_pairs.h"
#include "support/test_env.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

using namespace palvenor;
using namespace palvenor::test;

namespace {

// Delivers the key straight to the target, whatever has the focus. It bypasses Qt's shortcut map,
// so it cannot stand in for a real shortcut such as F5. No release is sent.
void sheetsKey(QWidget* target, int key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
}

void sheetsMouse(QWidget* target, QEvent::Type type, QPoint local) {
    // Mapped from the target's position at the time of the call, so the same local point gives
    // another global one after the widget has moved.
    const QPointF global = target->mapToGlobal(QPointF(local));
    // The last button argument is the state after the event, so on release the left button is no
    // longer held.
    QMouseEvent event(type, QPointF(local), global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

class SharedSheetsTest : public ::testing::Test {
protected:
    SharedSheetsTest() {
        // The pixel values expected in the tests come from this size: a change here changes them
        // too.
        window.resize(1000, 800);
        window.show();
    }
    QWidget window;
};

TEST_F(SharedSheetsTest, TheSheetOpensAtSeventyPercentAndIsDraggedWithinItsLimits) {
    BottomSheet sheet(&window);
    sheet.show();
    ASSERT_TRUE(waitUntil([&] { return sheet.isVisible() && sheet.height() == 800; }));
    // 70 % of the 800 pixels of height is 560.
    EXPECT_EQ(sheet.panel()->height(), 560);
    // The panel rests on the lower edge: row 799 is the last of 800.
    EXPECT_EQ(sheet.panel()->geometry().bottom(), 799);

    QWidget* handle = sheet.handle();
    const QPoint grip(handle->width() / 2, 12);
    struct Drag {
        int dy;  // positive: down
        int height;
    };
    // Each drag starts from where the previous one left the sheet.
    const Drag drags[] = {{-80, 640}, {-400, 760}, {600, 320}, {40, 320}, {-80, 400}};
    for (const Drag& d : drags) {
        sheetsMouse(handle, QEvent::MouseButtonPress, grip);
        sheetsMouse(handle, QEvent::MouseMove, grip + QPoint(0, d.dy));
        // If the handle moved with the panel, this local point now maps to a different place on
        // screen than the move did. The height must come from the move and not be changed again by
        // the release.
        sheetsMouse(handle, QEvent::MouseButtonRelease, grip + QPoint(0, d.dy));
        EXPECT_EQ(sheet.panel()->height(), d.height) << d.dy;
    }
    // The window growing keeps the share.
    window.resize(1000, 1000);
    // The last drag left 400 of 800, one half, so a window 1000 high gives 500.
    ASSERT_TRUE(waitUntil([&] { return sheet.panel()->height() == 500; }));

    sheetsKey(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

TEST_F(SharedSheetsTest, SearchSheetKeyboardAndDebounce) {
    // The last argument is the pause in milliseconds before typed text is reported, kept short for
    // the test.
    SearchSheet sheet(&window, QStringLiteral("Buscar"), QStringLiteral("Nombre…"), 50);
    QStringList queries;
    QObject::connect(&sheet, &SearchSheet::queryChanged, [&](const QString& q) { queries << q; });
    sheet.show();
    // Typing may begin as soon as the sheet opens, so the field has to take the focus without a
    // click.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == sheet.searchField(); }));
    EXPECT_EQ(sheet.shownBody(), SearchSheet::Body::Loading);

    // Key code 0 with a text is enough for a line edit to insert it. The spaces around "an" must
    // be gone from the reported query.
    for (const QChar ch : QStringLiteral(" an ")) sheetsKey(sheet.searchField(), 0, QString(ch));
    // No event loop has run since the first key, so a timer could not have fired yet.
    EXPECT_TRUE(queries.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !queries.isEmpty(); }));
    // Four keystrokes give a single query, since each one restarts the pause.
    EXPECT_EQ(queries, QStringList{QStringLiteral("an")});
    sheet.searchField()->clearAction()->trigger();
    EXPECT_EQ(queries, (QStringList{QStringLiteral("an"), QString()}));  // at once, no wait

    // Enter with nothing listed keeps the sheet open.
    sheet.showMessage(QStringLiteral("Sin resultados"));
    sheetsKey(sheet.searchField(), Qt::Key_Return);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.messageText(), QStringLiteral("Sin resultados"));

    const QStringList names{QStringLiteral("Ana"), QStringLiteral("Beto"), QStringLiteral("Carla")};
    // The names are captured by value, so the function still works if the sheet calls it after
    // this statement.
    sheet.showRows(3, [names](int i) { return PickerRow{names[i], QStringLiteral("sub"), avatarLetter(names[i])}; });
    // Whether the first Down lands on row 0 or row 1, the fourth ends on row 2, the last. Up then
    // goes to row 1, which Enter chooses.
    sheetsKey(sheet.searchField(), Qt::Key_Down);
    sheetsKey(sheet.searchField(), Qt::Key_Down);
    sheetsKey(sheet.searchField(), Qt::Key_Down);
    sheetsKey(sheet.searchField(), Qt::Key_Down);  // stays on the last row
    sheetsKey(sheet.searchField(), Qt::Key_Up);
    sheetsKey(sheet.searchField(), Qt::Key_Return);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.chosenRow(), 1);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);

    EXPECT_EQ(avatarLetter(QString()), QStringLiteral("?"));
    // The capital is formed for letters outside ASCII too.
    EXPECT_EQ(avatarLetter(QStringLiteral("ñandú")), QStringLiteral("Ñ"));
}

TEST_F(SharedSheetsTest, SnackBarShowsAndGoesAway) {
    SnackBar snack(&window);
    EXPECT_TRUE(snack.message().isEmpty());
    // Shown for 100 milliseconds, so that the wait below stays short.
    snack.showMessage(QStringLiteral("Guardado"), false, 100);
    EXPECT_EQ(snack.message(), QStringLiteral("Guardado"));
    EXPECT_FALSE(snack.isError());
    // A gap of 16 pixels to the window's edge, and one more because bottom() is the last row
    // inside.
    EXPECT_EQ(snack.geometry().bottom(), window.height() - 16 - 1);
    ASSERT_TRUE(waitUntil([&] { return snack.message().isEmpty(); }));
    // The same bar is used again after it has timed out, and the error flag must follow the new
    // message.
    snack.showError(QStringLiteral("No se pudo"));
    EXPECT_TRUE(snack.isError());
    EXPECT_EQ(snack.message(), QStringLiteral("No se pudo"));
}

// The bar's text as drawn stands out from the bar in both themes, neutral and for an error: the
// darkest or lightest pixel of the text against the bar's own colour beside it.
TEST_F(SharedSheetsTest, SnackBarTextReadsOnItsBarInBothThemes) {
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    for (const bool dark : {false, true}) {
        // The theme belongs to the whole application, so it outlasts this test unless it is set
        // back at the end.
        applyTheme(app, dark ? AppTheme::dark() : AppTheme::light());
        QCoreApplication::processEvents();
        for (const bool error : {false, true}) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + (error ? " error" : " neutral"));
            SnackBar snack(&window);
            // Five seconds keep the bar up while it is drawn and grabbed.
            snack.showMessage(QStringLiteral("Lista guardada."), error, 5000);
            QCoreApplication::processEvents();
            const QImage shot = snack.grab().toImage();
            // For review, as the other views' pictures.
            QDir().mkpath(QStringLiteral("artifacts"));
            shot.save(QStringLiteral("artifacts/snack_bar_%1_%2.png")
                          .arg(error ? QStringLiteral("error") : QStringLiteral("neutral"),
                               dark ? QStringLiteral("dark") : QStringLiteral("light")));
            auto* text = snack.findChild<QLabel*>();
            ASSERT_TRUE(text);
            // The picture is in device pixels and the widget positions are in logical ones, so
            // every point and size taken from a widget is multiplied by this ratio. At a ratio of
            // 2, x = 8 becomes pixel 16.
            const qreal ratio = shot.devicePixelRatio();
            // A point near the left edge at half height, beside the text, gives the bar's plain
            // colour.
            const QColor bar = shot.pixelColor(QPoint(8, snack.height() / 2) * ratio);
            const QRect textArea(text->mapTo(&snack, QPoint(0, 0)) * ratio, text->size() * ratio);
            // 1 is the contrast of a colour with itself, the lowest there is.
            double best = 1;
            for (int y = textArea.top(); y <= textArea.bottom(); ++y) {
                for (int x = textArea.left(); x <= textArea.right(); ++x) {
                    // The maximum is taken because most of the area is background or softened
                    // glyph edges. The full text colour shows in the strokes, and that is what has
                    // to stand out.
                    best = std::max(best, contrastRatio(shot.pixelColor(x, y), bar));
                }
            }
            EXPECT_GE(best, 4.5) << "text over " << bar.name().toStdString();
        }
    }
    // Puts the light theme back for the tests that run after this one in the same process.
    applyTheme(app, AppTheme::light());
    QCoreApplication::processEvents();
}

TEST_F(SharedSheetsTest, ConfirmationAnswersYesOnlyWhenConfirmed) {
    struct Case {
        const char* what;
        std::function<void(ConfirmDialog*)> act;
        bool yes;
    };
    // A press at (3, 3) falls on the scrim and dismisses the dialog. In the last row the press
    // falls inside the panel: if that dismissed it too, the confirmation after it would come too
    // late and the answer would be no.
    const Case cases[] = {
        {"confirm", [](ConfirmDialog* d) { d->confirmButton()->click(); }, true},
        {"cancel", [](ConfirmDialog* d) { d->cancelButton()->click(); }, false},
        {"escape", [](ConfirmDialog* d) { sheetsKey(d, Qt::Key_Escape); }, false},
        {"click outside", [](ConfirmDialog* d) { sheetsMouse(d, QEvent::MouseButtonPress, QPoint(3, 3)); }, false},
        {"click on the panel",
         [](ConfirmDialog* d) {
             sheetsMouse(d, QEvent::MouseButtonPress, d->panel()->geometry().topLeft() + QPoint(5, 5));
             d->confirmButton()->click();
         },
         true},
    };
    for (const Case& k : cases) {
        // The task runs up to the point where it waits for the answer. It must stay alive until
        // then, so it is kept and awaited after the action.
        auto asking = ConfirmDialog::ask(&window, QStringLiteral("¿Eliminar?"), QStringLiteral("No se puede deshacer."),
                                         QStringLiteral("Eliminar"), true);
        ConfirmDialog* dialog = nullptr;
        // The call hands back an answer and not the dialog, so the dialog is looked up among the
        // window's children.
        ASSERT_TRUE(waitUntil([&] {
            dialog = window.findChild<ConfirmDialog*>();
            return dialog && dialog->isVisible();
        }));
        EXPECT_EQ(dialog->messageText(), QStringLiteral("No se puede deshacer."));
        EXPECT_LE(dialog->panel()->width(), 420);
        // Becomes null if the dialog is deleted while the answer is awaited, which makes the
        // delete below harmless in that case.
        QPointer<ConfirmDialog> held(dialog);
        k.act(dialog);
        EXPECT_EQ(run(std::move(asking)), k.yes) << k.what;
        // A dialog left over would still be a child of the window, and the next round's lookup
        // could find it in place of the new one.
        delete held.data();  // its deleteLater may not have run yet
    }
}

TEST_F(SharedSheetsTest, DatePickerKeepsItsLimitsAndAnswersOnlyWhenConfirmed) {
    const QDate first(2026, 1, 1);
    const QDate last(2026, 12, 31);
    // An empty answer stands for a dismissed dialog, and shownFirst is compared before the action
    // runs.
    struct Case {
        const char* what;
        QDate initial;
        std::function<void(DatePickerDialog*)> act;
        std::optional<QDate> answer;
        QDate shownFirst;  // the day selected when it opens
    };
    // The initial days 2025-03-01 and 2027-02-01 lie outside 2026 and are moved to 1 January and
    // 31 December. The Enter key goes to the calendar's inner focus widget when there is one, as
    // real key presses would.
    const Case cases[] = {
        {"confirm the initial day", QDate(2026, 6, 15), [](DatePickerDialog* d) { d->confirmButton()->click(); },
         QDate(2026, 6, 15), QDate(2026, 6, 15)},
        {"an initial day before the limits opens on the first", QDate(2025, 3, 1),
         [](DatePickerDialog* d) { d->confirmButton()->click(); }, first, first},
        {"an initial day after them opens on the last", QDate(2027, 2, 1),
         [](DatePickerDialog* d) { d->confirmButton()->click(); }, last, last},
        {"a chosen day outside the limits is ignored", QDate(2026, 6, 15),
         [](DatePickerDialog* d) {
             // One day past the last allowed one: the choice is dropped, not moved to the limit,
             // so the answer stays 15 June.
             d->chooseDay(QDate(2027, 1, 1));
             d->confirmButton()->click();
         },
         QDate(2026, 6, 15), QDate(2026, 6, 15)},
        {"a chosen day inside is taken", QDate(2026, 6, 15),
         [](DatePickerDialog* d) {
             d->chooseDay(QDate(2026, 2, 3));
             d->confirmButton()->click();
         },
         QDate(2026, 2, 3), QDate(2026, 6, 15)},
        {"Enter on the calendar takes the day", QDate(2026, 6, 15),
         [](DatePickerDialog* d) { sheetsKey(d->calendar()->focusWidget() ? d->calendar()->focusWidget() : d->calendar(), Qt::Key_Return); },
         QDate(2026, 6, 15), QDate(2026, 6, 15)},
        {"escape", QDate(2026, 6, 15), [](DatePickerDialog* d) { sheetsKey(d, Qt::Key_Escape); }, std::nullopt,
         QDate(2026, 6, 15)},
    };
    for (const Case& k : cases) {
        DatePickOptions options;
        options.initial = k.initial;
        options.first = first;
        options.last = last;
        options.title = QStringLiteral("Fecha del compromiso");
        options.helpText = QStringLiteral("Fecha de pago de la factura");
        auto picking = pickDate(&window, options);
        DatePickerDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = window.findChild<DatePickerDialog*>();
            return dialog && dialog->isVisible();
        })) << k.what;
        // Read before the action, so it shows how the dialog itself treated the initial day.
        EXPECT_EQ(dialog->selectedDay(), k.shownFirst) << k.what;
        EXPECT_EQ(dialog->confirmButton()->text(), QStringLiteral("Listo"));
        QPointer<DatePickerDialog> held(dialog);
        k.act(dialog);
        EXPECT_EQ(run(std::move(picking)), k.answer) << k.what;
        // As with the confirmation, no old dialog may remain for the next lookup.
        delete held.data();
    }
}

// Around the panel a sheet shows the window as it was when the sheet opened, under the scrim; the
// next opening shows the window as it is then.
TEST_F(SharedSheetsTest, TheScrimShadesThePictureOfTheWindowUnderIt) {
    const auto paintWindow = [&](const QColor& color) {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, color);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        // Paints now instead of scheduling it, so the window has its new colour before a sheet
        // opens over it.
        window.repaint();
    };
    // Works out the expected colour by painting the theme's scrim at 32 % over a single pixel. If
    // the scrim is black, a channel of 200 becomes about 200 × 0.68 = 136.
    const auto shaded = [](const QWidget* sheet, const QColor& under) {
        QColor scrim = widgetTheme(sheet).scheme.scrim;
        scrim.setAlphaF(0.32f);
        QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
        one.fill(under);
        QPainter painter(&one);
        painter.fillRect(one.rect(), scrim);
        painter.end();
        return one.pixelColor(0, 0);
    };
    // Allows 2 steps per channel, since the two ways of blending may round differently.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    // Two different colours, with a new sheet for each, show that the second sheet does not reuse
    // the picture taken for the first.
    for (const QColor& under : {QColor(200, 120, 40), QColor(30, 90, 220)}) {
        paintWindow(under);
        BottomSheet sheet(&window);
        sheet.show();
        ASSERT_TRUE(waitUntil([&] { return sheet.isVisible() && sheet.height() == 800; }));
        const QImage shot = sheet.grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        // The panel starts at 800 - 560 = 240, so row 10 lies above it and shows the scrim.
        const QColor above = shot.pixelColor(QPoint(10, 10) * ratio);
        EXPECT_TRUE(near(above, shaded(&sheet, under)))
            << above.name().toStdString() << " over " << under.name().toStdString();
        // Guards against a scrim so faint that the check above would also pass without it.
        EXPECT_FALSE(near(above, under)) << "no scrim over the window";
    }
}

TEST_F(SharedSheetsTest, CappedDialogKeepsItsWidthOnWideWindows) {
    CappedDialog dialog(&window, 480);
    dialog.content()->addWidget(new QLabel(QStringLiteral("Contenido"), dialog.panel()));
    dialog.show();
    // The window is 1000 wide, so the cap decides the width here.
    ASSERT_TRUE(waitUntil([&] { return dialog.panel()->width() == 480; }));
    window.resize(400, 600);
    // Below the cap the window decides: its width less a margin on both sides.
    ASSERT_TRUE(waitUntil([&] { return dialog.panel()->width() == 400 - 2 * ScrimDialog::kWindowMargin; }));
}

TEST_F(SharedSheetsTest, RefreshRunsOnceAtATimeByF5OrItsAction) {
    int started = 0;
    bool release = false;
    bool fail = false;
    auto* content = new QListView();
    // This outer lambda is not a coroutine itself: it counts the call and returns the inner task,
    // so the counter rises as soon as a refresh starts.
    RefreshArea area(content, [&]() -> QCoro::Task<void> {
        ++started;
        // The flags go in as parameters because a coroutine copies those into its own frame.
        // Captures would live in this temporary lambda, which is gone after the return while the
        // task still waits.
        return [](bool* release, bool* fail) -> QCoro::Task<void> {
            while (!*release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            // The text of the exception is what the failed signal is expected to carry.
            if (*fail) throw std::runtime_error("sin conexión");
        }(&release, &fail);
    });
    QStringList outcomes;
    QObject::connect(&area, &RefreshArea::refreshed, [&] { outcomes << QStringLiteral("ok"); });
    QObject::connect(&area, &RefreshArea::failed, [&](const QString& m) { outcomes << m; });
    area.show();
    // F5 reaches the action through Qt's shortcut map while the focus is inside the area.
    EXPECT_EQ(area.refreshAction()->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(area.refreshAction()->shortcutContext(), Qt::WidgetWithChildrenShortcut);
    EXPECT_TRUE(area.actions().contains(area.refreshAction()));
    area.refreshAction()->trigger();
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(area.isRefreshing());
    // Both ways of starting are tried while the first refresh is held: the action does nothing and
    // refresh() returns false.
    area.refreshAction()->trigger();
    EXPECT_FALSE(area.refresh());
    EXPECT_EQ(started, 1);
    release = true;
    ASSERT_TRUE(waitUntil([&] { return !area.isRefreshing(); }));
    EXPECT_EQ(outcomes, QStringList{QStringLiteral("ok")});
    // The release flag is still set, so this refresh does not wait and goes straight to its
    // failure.
    fail = true;
    // True says that a refresh was started, not that it succeeded.
    EXPECT_TRUE(area.refresh());
    // A failure must end the refreshing state as well, or no later refresh could start.
    ASSERT_TRUE(waitUntil([&] { return !area.isRefreshing(); }));
    EXPECT_EQ(outcomes, (QStringList{QStringLiteral("ok"), QStringLiteral("sin conexión")}));
}

TEST(LatestRequest, OnlyTheNewestTicketIsCurrent) {
    LatestRequest latest;
    // Before the first ticket not even 0 counts as current, so a variable that was merely zeroed
    // cannot pass for one.
    EXPECT_FALSE(latest.isLatest(0));
    const auto first = latest.next();
    EXPECT_TRUE(latest.isLatest(first));
    const auto second = latest.next();
    EXPECT_FALSE(latest.isLatest(first));
    EXPECT_TRUE(latest.isLatest(second));
    // Makes the newest ticket stale without handing out another, so an answer still on its way is
    // no longer taken as current.
    latest.invalidate();
    EXPECT_FALSE(latest.isLatest(second));
}

}  // namespace
