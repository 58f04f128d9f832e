/*
 * Shows the shared widgets in real windows, or calls their drawing and geometry helpers directly,
 * and compares sizes, colours, texts and signals with expected values. Tests that depend on the
 * space available put the widget in a window from windowWith, which then owns it, and press it
 * through click. Breakpoints are tried just at and just past the limit, for instance 1024 and
 * 1025. Layout and signals are read straight after a call, except in the wheel tests, which first
 * process events because they need settled scroll ranges and focus. The last test also sets
 * application-wide wheel handling, so it works on the one QApplication that the other tests use.
 */
#include "core/theme/app_theme.h"
#include "core/theme/status_colors.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/filter_chip_bar.h"
#include "core/widgets/shared/focused_wheel.h"
#include "core/widgets/shared/kovira_logo.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/popup_placement.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/status_dot_button.h"
#include "core/widgets/shared/status_dot_pill.h"
#include "support/view_test_kit.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QWheelEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace palvenor;

namespace {

// Counts exact matches of the whole ARGB value. Pixels blended at a smooth edge do not match, so
// callers compare with a loose lower limit, or with 0 for a colour that must be absent.
int pixelsOf(const QImage& image, QRgb color) {
    // The fixed format makes each scan line a plain array of QRgb, which the cast below relies on.
    // It also undoes premultiplied alpha, so channels compare as they are written in the
    // constants.
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) n += line[x] == color ? 1 : 0;
    }
    return n;
}

// A shown window of the given width holding the widget.
std::unique_ptr<QWidget> windowWith(QWidget* content, int width, int height = 400) {
    // The layout hands the content to the window, so callers pass a bare new and must keep the
    // returned pointer for as long as they use the widget.
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    // Without margins the content is offered the full window width. A margin would shift the width
    // and position checks, such as the body filling all 1024 pixels.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    window->resize(width, height);
    window->show();
    return window;
}

// Sends both events straight to the target, with no search for a child under the point. They are
// handled before click returns, so a test can read the reported signals on its next line.
void click(QWidget* target, QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    // On a release the first button is the one that changed and the second argument lists those
    // still held, hence left and then none.
    QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

}  // namespace

// Each look is rendered at a height of 96 and its pixels are counted. The accent used in the
// drawing must be gone, and either the seed colour or plain white must fill a visible area.
TEST(KoviraLogo, DrawsEachLookWithOnlyItsAccentReplaced) {
    using V = KoviraLogo::Variant;
    struct Case {
        V variant;
        QRgb drawnAccent;  // the drawing's own accent, which must not show
        bool seedShows;
    };
    // The white look has no accent to swap, so its row puts the seed colour in the absent column:
    // it proves that the replacement does not leak into that look.
    for (const Case c : {Case{V::Light, brand::kLogoAccent, true}, Case{V::Dark, brand::kLogoInverseAccent, true},
                         Case{V::White, brand::kSeed, false}}) {
        SCOPED_TRACE(static_cast<int>(c.variant));
        const QImage image = KoviraLogo::render(c.variant, 96);
        EXPECT_EQ(image.height(), 96);
        EXPECT_GT(image.width(), 96);
        EXPECT_EQ(pixelsOf(image, c.drawnAccent), 0);
        if (c.seedShows) {
            EXPECT_GT(pixelsOf(image, brand::kSeed), 200);
        } else {
            EXPECT_GT(pixelsOf(image, 0xFFFFFFFF), 200);  // all white, unchanged
        }
    }
    // The text keeps its own colour in the light look.
    EXPECT_GT(pixelsOf(KoviraLogo::render(V::Light, 96), 0xFF1F232A), 50);
}

// The match covers the whole attribute value and ignores case. The third value, "#3771E1AA",
// starts with the searched digits but has an alpha part; a plain text replacement would turn it
// into "#1A73E8AA", while here it must stay. The new colour is written as six upper-case digits,
// without the alpha of the QRgb.
TEST(KoviraLogo, ColourReplacementTouchesOnlyThatColourInAnyCase) {
    const QByteArray svg = "<a fill=\"#3771e1\"/><b fill=\"#3771E1\"/><c fill=\"#3771E1AA\"/><d fill=\"#123456\"/>";
    const QByteArray out = replaceSvgColor(svg, 0xFF3771E1, 0xFF1A73E8);
    EXPECT_EQ(out, QByteArray("<a fill=\"#1A73E8\"/><b fill=\"#1A73E8\"/><c fill=\"#3771E1AA\"/><d fill=\"#123456\"/>"));
}

TEST(KoviraLogo, LookFollowsTheFlagsOrTheTheme) {
    using V = KoviraLogo::Variant;
    const QPalette dark = AppTheme::dark().palette();
    const QPalette light = AppTheme::light().palette();
    struct Case {
        std::optional<bool> onDark;
        bool white;
        QPalette palette;
        V expected;
    };
    // The rows give the order of precedence: the white flag beats everything, an explicit onDark
    // beats the palette, and only nullopt lets the palette decide. The third row, for example,
    // asks for the dark look on a light palette and gets it.
    for (const Case& c : {Case{std::nullopt, false, dark, V::Dark}, Case{std::nullopt, false, light, V::Light},
                          Case{true, false, light, V::Dark}, Case{false, false, dark, V::Light},
                          Case{true, true, dark, V::White}}) {
        KoviraLogo logo(20, c.onDark, c.white);
        // The palette arrives after construction, so with nullopt the look cannot be settled once
        // in the constructor.
        logo.setPalette(c.palette);
        EXPECT_EQ(logo.variant(), c.expected);
        EXPECT_EQ(logo.sizeHint().height(), 20);
        EXPECT_EQ(logo.accessibleName(), QStringLiteral("Palvenor"));
    }
}

// One action is offered in two forms, and at either width exactly one of them exists. At 1024
// there is a floating button and an empty bar list; at 1025 fab returns null and the bar gets two
// widgets, the button first.
TEST(ListPrimaryAction, SwitchesFromFloatingButtonToAppBarAboveTheBreakpoint) {
    int runs = 0;
    const ListPrimaryAction action{QStringLiteral("Nuevo producto"), [&] { ++runs; }, QStringLiteral("add")};
    for (int width : {1024, 1025}) {
        SCOPED_TRACE(width);
        auto* page = new QWidget;
        auto window = windowWith(page, width);
        const bool desktop = width > 1024;
        EXPECT_EQ(ListPrimaryAction::isDesktop(page), desktop);
        QPushButton* fab = action.fab(page);
        const QList<QWidget*> barActions = action.appBarActions(page);
        EXPECT_EQ(fab != nullptr, !desktop);
        EXPECT_EQ(barActions.size(), desktop ? 2 : 0);
        // The list keeps 88 pixels free at its end where the button floats over the page, and 16
        // where it does not.
        EXPECT_EQ(ListPrimaryAction::listBottomPadding(page), desktop ? 16 : 88);
        if (fab) {
            // It floats at the page's bottom-right corner.
            EXPECT_EQ(fab->parentWidget(), page);
            // A child added to a page that is already on screen stays hidden until it is shown, so
            // fab has to show the button itself.
            EXPECT_TRUE(fab->isVisible());
            // QRect::right() is the last column inside, x + width - 1. On a page 1024 wide that
            // column is 1023, and 16 pixels in from it the button ends at 1007. The bottom edge
            // counts the same way.
            EXPECT_EQ(fab->geometry().right(), page->width() - 1 - 16);
            EXPECT_EQ(fab->geometry().bottom(), page->height() - 1 - 16);
        }
        // value(0) gives null for an empty list and the cast passes null on, so a missing button
        // stops at the assertion below instead of crashing.
        auto* button = fab ? fab : qobject_cast<QPushButton*>(barActions.value(0));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("Nuevo producto"));
        button->click();
    }
    // One click per width: both forms run the same callback.
    EXPECT_EQ(runs, 2);
}

// Text set by code and text typed by the user take different paths: both update the clear button,
// but only typing and clearing are reported.
TEST(SearchTextField, ClearButtonFollowsTheTextAndReportsTheEmptyTextBeforeClearing) {
    SearchTextField field(QStringLiteral("Buscar"));
    QStringList events;
    QObject::connect(&field, &SearchTextField::changed, [&](const QString& t) { events << QStringLiteral("changed:") + t; });
    QObject::connect(&field, &SearchTextField::cleared, [&] { events << QStringLiteral("cleared"); });
    EXPECT_EQ(field.placeholderText(), QStringLiteral("Buscar"));
    EXPECT_FALSE(field.isClearVisible());

    // Set by code: the clear button shows, nothing is reported.
    field.setText(QStringLiteral("leche"));
    EXPECT_TRUE(field.isClearVisible());
    EXPECT_TRUE(events.isEmpty());

    // A keystroke is reported.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, QStringLiteral("s"));
    QCoreApplication::sendEvent(&field, &key);
    // setText leaves the cursor at the end, so the typed letter is appended: "leche" becomes
    // "leches".
    EXPECT_EQ(events, QStringList{QStringLiteral("changed:leches")});

    events.clear();
    field.clearAction()->trigger();
    EXPECT_EQ(field.text(), QString());
    EXPECT_FALSE(field.isClearVisible());
    // The empty text is reported first and cleared follows. A listener that filters on changed
    // alone therefore sees the reset too, and one on cleared finds the empty text already handled.
    EXPECT_EQ(events, (QStringList{QStringLiteral("changed:"), QStringLiteral("cleared")}));
}

TEST(PillSegmentedControl, IconsShowFromSixHundredPixels) {
    const QList<PillItem> items{{1, QStringLiteral("Día"), QStringLiteral("today")},
                                {2, QStringLiteral("Semana"), QStringLiteral("date_range")}};
    for (int width : {599, 600}) {
        auto* control = new PillSegmentedControl(items, 1);
        auto window = windowWith(control, width);
        EXPECT_EQ(control->showsIcons(), width >= 600);
        const qreal pillWidth = control->pillRect(0).width();
        // Crosses the limit in the other direction on the live control, so the pills must be
        // measured again on a resize and not only when first shown.
        window->resize(width == 599 ? 600 : 599, 400);
        // Icons add their size and gap to each pill.
        EXPECT_NE(control->pillRect(0).width(), pillWidth);
    }
}

// The control reports a wish and keeps its selection; the owner answers with setSelected. A tap on
// the selected pill is silent, because its value would change nothing.
TEST(PillSegmentedControl, TapsReportOtherValuesOnlyAndAnUnmatchedSelectionSelectsNothing) {
    const QList<PillItem> items{{QStringLiteral("a"), QStringLiteral("Uno"), QString()},
                                {QStringLiteral("b"), QStringLiteral("Dos"), QString()},
                                {QStringLiteral("c"), QStringLiteral("Tres"), QString()}};
    auto* control = new PillSegmentedControl(items, QStringLiteral("b"));
    auto window = windowWith(control, 800);
    QVariantList reported;
    QObject::connect(control, &PillSegmentedControl::changed, [&](const QVariant& v) { reported << v; });
    EXPECT_EQ(control->selectedIndex(), 1);
    click(control, control->pillRect(1).center());
    EXPECT_TRUE(reported.isEmpty());
    click(control, control->pillRect(2).center());
    EXPECT_EQ(reported, QVariantList{QStringLiteral("c")});
    EXPECT_EQ(control->selected(), QStringLiteral("b"));  // the owner decides

    // A value that none of the items has gives index -1. No pill then counts as the current one,
    // so all three taps are reported.
    control->setSelected(QStringLiteral("zzz"));
    EXPECT_EQ(control->selectedIndex(), -1);
    reported.clear();
    for (int i = 0; i < 3; ++i) click(control, control->pillRect(i).center());
    EXPECT_EQ(reported.size(), 3);
}

TEST(PillSegmentedControl, ScalesDownInANarrowSpaceAndNeverGrows) {
    const QList<PillItem> items{{1, QStringLiteral("Mañana"), QString()}, {2, QStringLiteral("Tarde"), QString()},
                                {3, QStringLiteral("Noche"), QString()}};
    auto* control = new PillSegmentedControl(items, 1);
    auto window = windowWith(control, 800);
    // In a window with room to spare the control keeps its natural width and is not stretched to
    // 800, so the scale stays at exactly 1.
    EXPECT_EQ(control->width(), control->sizeHint().width());
    EXPECT_DOUBLE_EQ(control->scale(), 1.0);

    control->setFixedWidth(control->sizeHint().width() / 2);
    // Half the natural width calls for a scale near 0.5; the limit of 0.6 leaves room for rounding
    // and fixed parts.
    EXPECT_LT(control->scale(), 0.6);
    // Pill rectangles are fractional while the widget width is whole, hence the half pixel of
    // tolerance.
    EXPECT_LE(control->pillRect(2).right(), control->width() + 0.5);
    int reported = 0;
    QObject::connect(control, &PillSegmentedControl::changed, [&](const QVariant& v) { reported = v.toInt(); });
    // pillRect gives the scaled position, and the tap there must hit the last pill. Drawing and
    // hit testing have to use the same scale, or taps in a narrow space would land on the wrong
    // item.
    click(control, control->pillRect(2).center());
    EXPECT_EQ(reported, 3);
}

TEST(FilterChipBar, ChipsStartAtThePaddingAndStandEightApartWithTheButtonOutsideTheScroll) {
    auto* first = new QPushButton(QStringLiteral("Todos"));
    auto* second = new QPushButton(QStringLiteral("Activos"));
    auto* trailing = new QToolButton;
    auto* bar = new FilterChipBar({first, second}, trailing);
    auto window = windowWith(bar, 600);
    EXPECT_EQ(first->x(), 16);
    // right() is the last column of the first chip, so the extra 1 turns the difference into the
    // number of free pixels between the two.
    EXPECT_EQ(second->x() - first->geometry().right() - 1, FilterChipBar::kGap);
    // The trailing button is a child of the bar itself, so it stays in place while the chips
    // scroll beside it.
    EXPECT_FALSE(bar->scrollArea()->isAncestorOf(trailing));
    EXPECT_EQ(trailing->parentWidget(), bar);
    EXPECT_GE(trailing->x(), bar->scrollArea()->geometry().right());

    auto* only = new QPushButton(QStringLiteral("Único"));
    auto* single = new FilterChipBar({only}, nullptr, QMargins(0, 0, 0, 0));
    auto other = windowWith(single, 600);
    EXPECT_EQ(only->x(), 0);  // no gap before the first chip
}

TEST(StatusViews, PillShowsOnlyItsGivenPartsOnTheToneColoursAndRunsItsAction) {
    // Without the extras argument the pill has just its icon and label; parts lists what is
    // present, in order from the start.
    StatusDotPill bare(QStringLiteral("Caja abierta"), QStringLiteral("Estado de caja"), StatusDotTone::ok,
                       QStringLiteral("point_of_sale"));
    bare.setPalette(AppTheme::light().palette());
    EXPECT_EQ(bare.parts(), (QStringList{QStringLiteral("icon"), QStringLiteral("label")}));
    EXPECT_EQ(bare.height(), StatusDotPill::kHeight);
    EXPECT_EQ(bare.toolTip(), QStringLiteral("Estado de caja"));
    EXPECT_EQ(bare.background(), QColor::fromRgba(0xFFE6F4EA));
    EXPECT_EQ(bare.foreground(), QColor::fromRgba(0xFF0D652D));

    // The last braces hold the detail text, the action text and the chevron flag. Each one adds
    // its own part.
    auto* full = new StatusDotPill(QStringLiteral("Impresora"), QStringLiteral("Impresora"), StatusDotTone::warning,
                                   QStringLiteral("print"),
                                   {QStringLiteral("2 pendientes"), QStringLiteral("Reintentar"), true});
    auto window = windowWith(full, 800);
    // The palette changes after the pill is built and shown, so the tone colours must be looked up
    // again for the dark theme.
    full->setPalette(AppTheme::dark().palette());
    EXPECT_EQ(full->parts(), (QStringList{QStringLiteral("icon"), QStringLiteral("label"), QStringLiteral("detail"),
                                          QStringLiteral("action"), QStringLiteral("chevron")}));
    // The pill adds the separator itself; callers pass the bare detail.
    EXPECT_EQ(full->detailView()->text(), QStringLiteral(" · 2 pendientes"));
    EXPECT_EQ(full->background(), QColor::fromRgba(0xFF3A2A0C));
    EXPECT_EQ(full->foreground(), QColor::fromRgba(0xFFE0A33A));

    // Error follows the scheme's error container.
    full->setTone(StatusDotTone::error);
    EXPECT_EQ(full->background(), AppTheme::dark().scheme.errorContainer);

    int taps = 0;
    QObject::connect(full, &QAbstractButton::clicked, [&] { ++taps; });
    // A tap on the label reaches the chip.
    const QPoint onLabel = full->labelView()->geometry().center();
    // clicked needs a press and a release inside the button, both of which click sends at the
    // label's position.
    click(full, onLabel);
    EXPECT_EQ(taps, 1);
}

TEST(StatusViews, DotSitsBeyondTheIconCornerInTheToneColour) {
    auto* button = new StatusDotButton(QStringLiteral("print"), QStringLiteral("Impresora"), StatusDotTone::neutral);
    auto window = windowWith(button, 300);
    button->setFixedSize(40, 40);
    // A 20 pixel icon centred in 40 covers 10 to 30. The 8 pixel dot reaches 2 pixels past its top
    // right corner: x is 30 + 2 - 8 = 24 and y is 10 - 2 = 8. With QRectF, right() is the true
    // edge, without the missing pixel of QRect.
    const QRectF icon((40 - 20) / 2.0, (40 - 20) / 2.0, 20, 20);
    EXPECT_EQ(button->dotRect(), QRectF(icon.right() + 2 - 8, icon.top() - 2, 8, 8));
    button->setPalette(AppTheme::light().palette());
    EXPECT_EQ(button->dotColor(), QColor::fromRgba(0xFF5F6877));
    button->setTone(StatusDotTone::error);
    button->setPalette(AppTheme::dark().palette());
    EXPECT_EQ(button->dotColor(), QColor::fromRgba(0xFFF0857A));
}

// Above 1024 the body stops at the maximum width and half of the remainder goes to its left; at
// 1024 it takes the full width.
TEST(DesktopConstrained, KeepsAReadingWidthOnDesktopOnly) {
    for (int width : {1600, 1024}) {
        auto* body = new QWidget;
        auto* constrained = new DesktopConstrained(body);
        auto window = windowWith(constrained, width);
        if (width > 1024) {
            EXPECT_EQ(body->width(), DesktopConstrained::kMaxWidth);
            EXPECT_EQ(body->x(), (width - DesktopConstrained::kMaxWidth) / 2);
        } else {
            EXPECT_EQ(body->width(), width);
        }
    }
}

TEST(SectionLabel, DividerAddsItsRuleAndSpace) {
    SectionLabel plain(QStringLiteral("DATOS"));
    SectionLabel divided(QStringLiteral("DATOS"), true);
    EXPECT_FALSE(plain.hasDivider());
    EXPECT_TRUE(divided.hasDivider());
    // Text height plus 8 pixels of space. The divider adds a 1 pixel rule and 16 more, so the
    // second label is 17 taller than the first when the text is equal.
    EXPECT_EQ(plain.sizeHint().height(), plain.label()->sizeHint().height() + 8);
    EXPECT_EQ(divided.sizeHint().height(), divided.label()->sizeHint().height() + 8 + 1 + 16);
}

// A chip row wider than its bar: an ordinary wheel turned over a chip moves the row sideways, back
// and forth; a row that fits leaves the wheel to the page.
TEST(FilterChipBar, AnOrdinaryWheelScrollsTheRowSideways) {
    QList<QWidget*> chips;
    for (int i = 0; i < 12; ++i) chips << new QPushButton(QStringLiteral("Categoría %1").arg(i));
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    auto* bar = new FilterChipBar(chips);
    column->addWidget(bar);
    page.resize(320, 100);
    page.show();
    // The scroll range is known only after the layout has run; read earlier, the maximum could
    // still be 0.
    QCoreApplication::processEvents();
    QScrollBar* sideways = bar->scrollArea()->horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 0);
    // Where a wheel over a chip ends: a button takes none, and the event goes up to the row's
    // viewport (an event sent by hand is not passed up, so it is sent there).
    QWidget* viewport = bar->scrollArea()->viewport();
    // Turns the wheel one ordinary notch, 120 units on the vertical axis, with no pixel delta and
    // no scroll phase as a touchpad would send. The result tells whether the row used the event or
    // left it.
    const auto turn = [&](int dy) {
        const QPoint at = chips.at(1)->mapTo(viewport, chips.at(1)->rect().center());
        QWheelEvent event(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(), QPoint(0, dy), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(turn(-120));
    const int once = sideways->value();
    EXPECT_GT(once, 0);
    turn(-120);
    EXPECT_GT(sideways->value(), once);
    // Two notches back undo the two forward ones, and the value cannot pass below 0.
    turn(120);
    turn(120);
    EXPECT_EQ(sideways->value(), 0);

    // At 2400 pixels the twelve chips fit and the range is empty. The event must then stay
    // unaccepted, because Qt passes only such a wheel event on to the parent.
    page.resize(2400, 100);
    QCoreApplication::processEvents();
    ASSERT_EQ(sideways->maximum(), 0);
    EXPECT_FALSE(turn(-120)) << "nothing to scroll: the page may take the wheel";
}

// A 300x200 popup for a 40x40 button in a window at (100, 50) of 1280x768.
TEST(PopupPlacement, APopupStaysInsideTheWindow) {
    // The origin is not 0, so limits have to come from the window rectangle: it spans x 100 to
    // 1380 and y 50 to 818.
    const QRect window(100, 50, 1280, 768);
    const QSize menu(300, 200);
    const struct {
        const char* what;
        QRect anchor;
        QPoint expected;
    } cases[] = {
        {"room below and to the right: under the button, from its left edge", QRect(400, 60, 40, 40), {400, 100}},
        {"at the window's right edge: it ends at the button's right edge", QRect(1330, 60, 40, 40), {1070, 100}},
        {"at the bottom: above the button", QRect(400, 760, 40, 40), {400, 560}},
        {"near the left edge: from the button's left edge", QRect(150, 60, 40, 40), {150, 100}},
        {"past the left edge: pushed inside", QRect(60, 60, 40, 40), {100, 100}},
    };
    // In the second case a menu from x 1330 would end at 1630, past 1380, so it is aligned right:
    // 1330 + 40 - 300 = 1070. In the third it would end at 760 + 40 + 200 = 1000, past 818, so it
    // goes above: 760 - 200 = 560. In the last, x 60 lies left of the window and is raised to 100.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const QPoint at = popupTopLeftInside(menu, k.anchor, window);
        EXPECT_EQ(at, k.expected);
        EXPECT_TRUE(window.contains(QRect(at, menu)));
    }
    // Taller than the window: its top stays in it.
    EXPECT_EQ(popupTopLeftInside(QSize(300, 900), QRect(400, 60, 40, 40), window).y(), 50);
}

// ---- mouse wheel over value fields ----------------------------------------------------------------

namespace focused_wheel_test {

// A drop-down, a number field, a date field and a slider in a tall scrolling form, the wheel turned
// as a real one arrives (through the window, where Qt gives the focus to a control that takes it
// from the wheel): over one without the focus it scrolls the form, leaves the value and the focus
// where they were; a control clicked or tabbed into takes the wheel.
TEST(FocusedWheelTest, ValueFieldsTakeTheWheelOnlyWithTheFocus) {
    installFocusedWheelOnly(*qApp);
    installFocusedWheelOnly(*qApp);  // once is enough: a second call adds nothing
    QScrollArea area;
    area.resize(300, 420);  // every field in sight at the top, whatever the theme's heights
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    auto* elsewhere = new QLineEdit;  // where the keyboard is while the pointer passes
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("Santiago"), QStringLiteral("Valparaíso"), QStringLiteral("Concepción")});
    auto* spin = new QSpinBox;
    // The starting values leave room for one turn to change them: 5 here, the middle of the
    // slider's range, and the first entry of the drop-down, which can only move down.
    spin->setValue(5);
    auto* date = new QDateEdit(QDate(2026, 5, 10));
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 10);
    slider->setValue(5);
    column->addWidget(elsewhere);
    column->addWidget(combo);
    column->addWidget(spin);
    column->addWidget(date);
    column->addWidget(slider);
    // Makes the form much taller than the 420 pixel area, so that there is something to scroll.
    column->addSpacing(2000);
    area.setWidget(form);
    area.setWidgetResizable(true);
    area.show();
    area.activateWindow();
    // hasFocus is true only in the active window, so the window is activated and events are
    // processed before the focus is checked.
    QApplication::setActiveWindow(&area);
    QCoreApplication::processEvents();

    struct Field {
        // Values are read as text, so that four kinds of control can share the same checks.
        const char* name;
        QWidget* widget;  // the control, which takes the focus and the wheel
        std::function<QString()> value;
    };
    const Field fields[] = {
        {"drop-down", combo, [&] { return combo->currentText(); }},
        {"number", spin, [&] { return spin->text(); }},
        {"date", date, [&] { return date->text(); }},
        {"slider", slider, [&] { return QString::number(slider->value()); }},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        // The previous round ends with the focus on its own field, so it is moved away again here.
        elsewhere->setFocus();
        ASSERT_TRUE(elsewhere->hasFocus());
        area.verticalScrollBar()->setValue(0);
        const QString before = f.value();
        palvenor::test::wheelThroughWindow(f.widget, f.widget->rect().center());
        EXPECT_EQ(f.value(), before);
        EXPECT_TRUE(elsewhere->hasFocus()) << "the wheel took the focus";
        EXPECT_GT(area.verticalScrollBar()->value(), 0) << "the form scrolls instead";

        f.widget->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(f.widget->hasFocus());
        // The first turn scrolled the form; back at the top the field is in sight again, and any
        // new scrolling would show as a value above 0.
        area.verticalScrollBar()->setValue(0);
        palvenor::test::wheelThroughWindow(f.widget, f.widget->rect().center());
        EXPECT_NE(f.value(), before);
        EXPECT_EQ(area.verticalScrollBar()->value(), 0);
    }
}

}  // namespace focused_wheel_test
