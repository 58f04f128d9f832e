/*
 * Checks three widgets that list screens share: a dock that keeps a button in its host's lower
 * right corner, a bar of exclusive choice chips, and a page body that switches between cards, a
 * message and a loading face. The tests drive real widgets and read back geometry, checked states
 * and reported values. Where a change is due at once, no events are processed before the check;
 * where it may come a turn later, they are.
 */
#include "core/widgets/shared/floating_button_dock.h"
#include "core/widgets/shared/list_page_body.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <memory>

namespace shared_list_widgets_test {

using palvenor::ChipChoice;
using palvenor::ChoiceChipBar;
using palvenor::FloatingButtonDock;
using palvenor::ListPageBody;

// QRect::right() and bottom() name the last pixel inside, hence the extra -1: with a margin m, a
// host 400 wide puts the button's right edge at 400 - m - 1.
void expectInHostCorner(const QWidget* host, const QWidget* button) {
    EXPECT_EQ(button->geometry().right(), host->width() - FloatingButtonDock::kMargin - 1);
    EXPECT_EQ(button->geometry().bottom(), host->height() - FloatingButtonDock::kMargin - 1);
}

TEST(FloatingButtonDock, FollowsTheHostsSizeAndTheButtonsNewFont) {
    QWidget host;
    host.resize(400, 300);
    auto* button = new QPushButton(QStringLiteral("Nuevo"));
    new FloatingButtonDock(&host, button);
    host.show();
    QCoreApplication::processEvents();
    // The button was made without a parent, so it is the dock that moved it into the host.
    EXPECT_EQ(button->parentWidget(), &host);
    expectInHostCorner(&host, button);

    host.resize(640, 480);
    // No events are processed in between: a visible widget gets its resize event inside resize(),
    // and the button must follow there.
    expectInHostCorner(&host, button);

    // A larger font (as a theme switch may give) grows the button: placed again from its new size
    // on the next turn.
    const QSize before = button->size();
    QFont larger = button->font();
    larger.setPixelSize(40);
    button->setFont(larger);
    QCoreApplication::processEvents();
    // Makes sure that the font really changed the size, as otherwise the corner check would prove
    // nothing.
    EXPECT_GT(button->height(), before.height());
    expectInHostCorner(&host, button);
}

TEST(ChoiceChipBar, EveryTapReportsItsValueAndLeavesOnlyThatChipChecked) {
    // The fields are value, label and an optional name. The empty value needs "all" to get a
    // usable object name, while the others fall back to their value.
    ChoiceChipBar bar({{QString(), QStringLiteral("Todas"), QStringLiteral("all")},
                       {QStringLiteral("pending"), QStringLiteral("Pendientes"), {}},
                       {QStringLiteral("received"), QStringLiteral("Recibidas"), {}}},
                      QStringLiteral("chip_"));
    const QList<QPushButton*> chips = bar.chips();
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips[0]->objectName(), QStringLiteral("chip_all"));
    EXPECT_EQ(chips[1]->objectName(), QStringLiteral("chip_pending"));
    QStringList reported;
    QObject::connect(&bar, &ChoiceChipBar::chosen, [&reported](const QString& value) { reported << value; });

    const struct {
        int tap;
        QString value;
    } taps[] = {{1, QStringLiteral("pending")},
                {1, QStringLiteral("pending")},  // the chosen chip again still reports
                {0, QString()},
                {2, QStringLiteral("received")}};
    for (const auto& step : taps) {
        // Cleared before each tap, so the comparison also catches a value reported twice.
        reported.clear();
        chips[step.tap]->click();
        EXPECT_EQ(reported, QStringList({step.value}));
        // On the repeated tap this shows that the chosen chip does not toggle off.
        for (int i = 0; i < chips.size(); ++i) EXPECT_EQ(chips[i]->isChecked(), i == step.tap) << "tap " << step.tap;
    }

    // An unknown value leaves no chip checked, and does not fall back to the one with the empty
    // value.
    bar.setChosen(QStringLiteral("unknown"));
    for (QPushButton* chip : chips) EXPECT_FALSE(chip->isChecked());
}

// Finishes at once, because these tests need a refresh function but never wait for one.
QCoro::Task<void> listBodyNoRefresh() { co_return; }

class ListPageBodyTest : public ::testing::Test {
protected:
    ListPageBody body{QStringLiteral("things"), &listBodyNoRefresh};
};

TEST_F(ListPageBodyTest, CardsStayInTheOrderAddedAndAreReplacedWhole) {
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        auto* card = new QPushButton(name, body.canvas());
        body.addCard(card);
    }
    body.showCards();
    QStringList names;
    for (QPushButton* card : body.cards<QPushButton>()) names << card->text();
    EXPECT_EQ(names, QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(body.currentWidget(), body.refreshArea());
    EXPECT_TRUE(body.shownMessage().isEmpty());

    body.clearCards();
    // Checked straight after clearing, with no events processed, so removal must not depend on a
    // deferred deletion.
    EXPECT_TRUE(body.cards<QPushButton>().isEmpty());
    body.addCard(new QPushButton(QStringLiteral("d"), body.canvas()));
    ASSERT_EQ(body.cards<QPushButton>().size(), 1);
    EXPECT_EQ(body.cards<QPushButton>().first()->text(), QStringLiteral("d"));
}

TEST_F(ListPageBodyTest, AMessageIsShownOnlyWhileItsFaceIsShown) {
    body.showMessage(QStringLiteral("search_off"), QStringLiteral("Sin resultados."), QStringLiteral("Limpiar"));
    EXPECT_EQ(body.shownMessage(), QStringLiteral("Sin resultados."));
    // The body is never shown here, so isVisible() would be false in both cases. isHidden() tells
    // whether the button itself was hidden.
    EXPECT_FALSE(body.messageView()->button()->isHidden());
    body.showMessage(QStringLiteral("inbox"), QStringLiteral("Aún no hay nada."), QString());
    EXPECT_TRUE(body.messageView()->button()->isHidden());  // no label, no button
    body.showLoading();
    EXPECT_TRUE(body.shownMessage().isEmpty());
    // The object name is the body's key, "things", followed by "List".
    EXPECT_NE(body.findChild<QWidget*>(QStringLiteral("thingsList")), nullptr);
}

}  // namespace shared_list_widgets_test
