/*
 * Opens the section chooser over a real window with showModuleSections, finds it with openChooser,
 * acts on it as a user would, and then runs the returned task to read the answer. The window's
 * width decides between a dialog and a bottom sheet. The answer is an optional section, left empty
 * when the chooser is closed, the scrim is tapped or the window goes away. The chooser appears
 * before the task is run, so each test must do its clicking first and call test::run last.
 */
#include "core/widgets/app_shell/module_sections_dialog.h"

#include "support/test_env.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace palvenor;

namespace {

std::unique_ptr<QWidget> windowOfWidth(int width) {
    auto window = std::make_unique<QWidget>();
    window->resize(width, 760);
    window->show();
    return window;
}

// Each poll searches again, because the chooser may not exist yet when the wait starts. If the
// wait gives up, the result is whatever the last poll found, which may be null, so callers assert
// on it before use.
ModuleSectionsChooser* openChooser(QWidget* window) {
    ModuleSectionsChooser* chooser = nullptr;
    test::waitUntil([&] {
        chooser = window->findChild<ModuleSectionsChooser*>();
        return chooser && chooser->isVisible();
    });
    return chooser;
}

int visibleChoosers() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<ModuleSectionsChooser*>(w) && w->isVisible()) ++n;
    }
    return n;
}

}  // namespace

TEST(SectionChooser, IsADialogOnlyAboveNineHundredPixels) {
    EXPECT_EQ(sectionChooserStyleFor(900), SectionChooserStyle::BottomSheet);
    EXPECT_EQ(sectionChooserStyleFor(901), SectionChooserStyle::Dialog);
    EXPECT_EQ(sectionChooserStyleFor(320), SectionChooserStyle::BottomSheet);
}

TEST(SectionChooser, WideWindowAsksInANarrowDialogAndGivesTheTappedSection) {
    auto window = windowOfWidth(1280);
    const auto sections = productsModuleSections();
    auto task = showModuleSections(window.get(), QStringLiteral("Productos"), sections);
    ModuleSectionsChooser* chooser = openChooser(window.get());
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->chooserStyle(), SectionChooserStyle::Dialog);
    EXPECT_LE(chooser->panel()->width(), kSectionChooserDialogMaxWidth);
    EXPECT_GE(chooser->panel()->width(), 300);
    // The panel's geometry is relative to its parent, so it is compared with the chooser's own
    // rect and not with its position on screen.
    EXPECT_EQ(chooser->panel()->geometry().center().x(), chooser->rect().center().x());
    EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Productos"));
    ASSERT_EQ(chooser->tiles().size(), sections.size());
    EXPECT_EQ(chooser->tiles()[2]->section(), sections[2]);
    EXPECT_EQ(chooser->focusWidget(), chooser->tiles().first());

    chooser->tiles()[3]->click();
    const auto chosen = test::run(std::move(task));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, sections[3]);
}

TEST(SectionChooser, NarrowWindowAsksInABottomSheetThatClosesWithNothing) {
    auto window = windowOfWidth(900);
    auto task = showModuleSections(window.get(), QStringLiteral("Usuarios"), usersModuleSections());
    ModuleSectionsChooser* chooser = openChooser(window.get());
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->chooserStyle(), SectionChooserStyle::BottomSheet);
    // Along the bottom edge, the window's full width, as tall as its tiles need.
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    // The chooser is a top-level widget, so its geometry is in screen coordinates and the window's
    // area has to be mapped to global before the two can match.
    EXPECT_EQ(chooser->geometry(), area);
    EXPECT_EQ(chooser->panel()->width(), area.width());
    EXPECT_EQ(chooser->panel()->geometry().bottom(), chooser->rect().bottom());
    EXPECT_LT(chooser->panel()->height(), area.height() / 2);
    for (auto* tile : chooser->tiles()) EXPECT_TRUE(tile->isVisible());

    EXPECT_EQ(chooser->closeButton()->toolTip(), QStringLiteral("Cerrar"));
    chooser->closeButton()->click();
    EXPECT_FALSE(test::run(std::move(task)).has_value());
}

TEST(SectionChooser, FewerThanTwoSectionsShowNothing) {
    auto window = windowOfWidth(1280);
    // Covers both counts below two: an empty list and a list of one. The task must still finish,
    // with no value.
    for (const auto& sections : {QList<ModuleSection>{}, QList<ModuleSection>{usersModuleSections().first()}}) {
        auto task = showModuleSections(window.get(), QStringLiteral("Usuarios"), sections);
        EXPECT_EQ(visibleChoosers(), 0);
        EXPECT_FALSE(test::run(std::move(task)).has_value());
    }
}

TEST(SectionChooser, ClosingTheWindowUnderneathEndsTheQuestion) {
    auto window = windowOfWidth(1280);
    auto task = showModuleSections(window.get(), QStringLiteral("Usuarios"), usersModuleSections());
    ASSERT_NE(openChooser(window.get()), nullptr);
    // Destroying the window takes its child chooser with it while the question is still open. The
    // pending task must then end with no value instead of waiting forever.
    window.reset();
    EXPECT_FALSE(test::run(std::move(task)).has_value());
}

TEST(SectionChooser, ATapOnTheScrimChoosesNothing) {
    auto window = windowOfWidth(800);
    auto task = showModuleSections(window.get(), QStringLiteral("Usuarios"), usersModuleSections());
    ModuleSectionsChooser* chooser = openChooser(window.get());
    ASSERT_NE(chooser, nullptr);
    // At 800 pixels wide the chooser is a bottom sheet, so a point near the top left corner lies
    // outside the panel. The assertion below confirms that before the press is sent.
    const QPointF above(10, 10);
    ASSERT_FALSE(chooser->panel()->geometry().contains(above.toPoint()));
    QMouseEvent press(QEvent::MouseButtonPress, above, chooser->mapToGlobal(above), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(chooser, &press);
    EXPECT_FALSE(test::run(std::move(task)).has_value());
}
