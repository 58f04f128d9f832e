/*
 * Paints and runs the home page: module cards, the grid that reflows them, the shop line, a
 * pulsing placeholder, and the page that swaps placeholder, error and body. Dashboard changes go
 * to followDashboard, which writes new names into a body already on screen and otherwise hands
 * over to rebuild; permission, developer-tools and palette changes go to rebuild directly. A
 * card's click reaches openModule, which either pushes a route or starts the section-picking
 * coroutine. The label pointers and group labels belong to the current body, so rebuild resets
 * them before anything new is made.
 */
#include "features/home/presentation/home_page.h"

#include "core/async/tasks.h"
#include "core/permissions/module_permissions_provider.h"
#include "core/router/app_router.h"
#include "core/router/dev_tools_unlock.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/app_footer.h"
#include "core/widgets/app_shell/module_sections_dialog.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocumentFragment>
#include <QTime>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// The top edge uses this up exactly: the ring sits 3 out, half of its 2-wide pen adds 1, and the
// hover rise adds 2, which makes 6. A larger ring or rise needs a larger margin or it is clipped.
constexpr int kCardMargin = 6;  // room around a card for its focus ring, rise and shadow
// Distance between painted card bodies, not between widgets. Keep it at least twice kCardMargin:
// the grid subtracts both margins, and a negative spacing makes the layout fall back to the
// style's default.
constexpr int kGridGap = 12;
constexpr int kPageMarginH = 24;
constexpr int kContentMaxWidth = 1120;

// The same blue in both themes; callers pick the scheme's primary instead for icons and focus
// rings on a dark theme.
QColor appBlue() {
    return QColor::fromRgba(brand::kSeed);
}

// Shop names and addresses are placed inside rich text, so a name such as "A & B <1>" must be
// escaped to appear as typed.
QString escaped(const QString& text) {
    return text.toHtmlEscaped();
}

}  // namespace

// ---- ModuleCard --------------------------------------------------------------------------

ModuleCard::ModuleCard(const HomeModuleDef& module, bool highlighted, QWidget* parent)
    : QAbstractButton(parent), m_module(module), m_highlighted(highlighted), m_picker(palvenor::showsSectionPicker(module)) {
    setObjectName(QStringLiteral("moduleCard_") + module.key);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent draws m_module.label itself; this text serves the button's own state, not the
    // painting.
    setText(module.label);
    setAccessibleName(module.label);
    setAccessibleDescription(module.description);
    setAttribute(Qt::WA_Hover);
    // The width stretches with the grid column while the height stays at the hint, so rows keep
    // one height whatever the window does.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ModuleCard::sizeHint() const {
    // 132 of card body plus 6 of margin above and below gives 144. The skeleton draws its card
    // bones 132 high to match, so a change here belongs there too.
    return QSize(220, 132 + 2 * kCardMargin);
}

QSize ModuleCard::minimumSizeHint() const {
    // Lets a column shrink to 132 wide, which leaves a painted body of 120.
    return QSize(132, 132 + 2 * kCardMargin);
}

void ModuleCard::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ModuleCard::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ModuleCard::focusInEvent(QFocusEvent* event) {
    // Decided afresh on each focus-in, so a mouse click, or focus coming back with the window,
    // shows no ring. The flag is set before the base handler runs, because that handler schedules
    // the repaint.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                      event->reason() == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void ModuleCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return and Enter act like a click: animateClick shows the pressed state briefly, then
        // emits clicked. Other keys, Space among them, keep the base class's handling.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ModuleCard::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void ModuleCard::paintEvent(QPaintEvent*) {
    // Painted back to front: shadow, body, pressed tint, icons, texts, ring. Later layers cover
    // earlier ones, so the order matters.
    const AppTheme& theme = widgetTheme(this);
    const ColorScheme& s = theme.scheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal rise = m_hovered ? 2 : 0;
    // A 220 by 144 widget gets a 208 by 132 body at (6, 6), or at (6, 4) while hovered. Everything
    // below is placed relative to this rectangle, so the whole card rises together.
    QRectF card = QRectF(rect()).adjusted(kCardMargin, kCardMargin, -kCardMargin, -kCardMargin).translated(0, -rise);
    const qreal radius = theme.card.radius;

    // Shadow: deeper while hovered.
    const int layers = m_hovered ? 5 : 2;
    // Goes from the widest, faintest layer to the narrowest, strongest one. At rest on a light
    // theme that is 0.0175 and then 0.035 of opacity; the overlap makes the shadow darkest near
    // the card's edge.
    for (int i = layers; i >= 1; --i) {
        QColor shade(0, 0, 0);
        shade.setAlphaF(float((theme.isDark ? 0.10 : 0.035) * (layers + 1 - i) / layers));
        QPainterPath path;
        path.addRoundedRect(card.adjusted(-i * 0.6, 0, i * 0.6, i * (m_hovered ? 1.2 : 0.8)), radius + i, radius + i);
        p.fillPath(path, shade);
    }

    QPainterPath body;
    body.addRoundedRect(card, radius, radius);
    const QColor fill = m_highlighted ? appBlue() : theme.card.color;
    p.fillPath(body, fill);
    if (!m_highlighted && theme.card.border) {
        p.setPen(QPen(*theme.card.border, theme.card.borderWidth));
        p.drawPath(body);
    }
    // Drawn before the icons and texts, so pressing tints the fill without dulling them.
    if (isDown()) p.fillPath(body, theme.focusOverlay);

    const QColor titleColor = m_highlighted ? QColor(Qt::white) : s.onSurface;
    const QColor subtitleColor = m_highlighted ? QColor(Qt::white) : s.onSurfaceVariant;
    const QColor iconColor = m_highlighted ? QColor(Qt::white) : (theme.isDark ? s.primary : appBlue());

    // Icon tile and arrow.
    const QRectF inner = card.adjusted(16, 16, -16, -14);
    const QRectF tile(inner.left(), inner.top(), 40, 40);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 10, 10);
    QColor tileFill = m_highlighted ? QColor(255, 255, 255, 46) : s.primaryContainer;
    p.fillPath(tilePath, tileFill);
    paintMaterialIcon(p, tile, m_module.icon, iconColor, 22);
    const QRectF arrow(inner.right() - 24, inner.top() + 8, 24, 24);
    paintMaterialIcon(p, arrow, m_picker ? QStringLiteral("unfold_more") : QStringLiteral("arrow_forward"),
                      m_highlighted ? QColor(Qt::white) : s.onSurfaceVariant, 20);

    // Name and description.
    const QRectF texts(inner.left(), tile.bottom() + 12, inner.width(), inner.bottom() - tile.bottom() - 12);
    // The texts get what the tile leaves: 132 less the insets of 16 and 14, less the tile's 40 and
    // a gap of 12, is 50 of height for title and description.
    p.setPen(titleColor);
    const QFont titleFont = TextStyle(15, 700).font();
    p.setFont(titleFont);
    const QFontMetricsF tm(titleFont);
    const QString title = tm.elidedText(m_module.label, Qt::ElideRight, texts.width());
    p.drawText(QRectF(texts.left(), texts.top(), texts.width(), tm.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setPen(subtitleColor);
    const QFont subFont = TextStyle(12.5, 400).font();
    p.setFont(subFont);
    const QFontMetricsF sm(subFont);
    const QRectF subRect(texts.left(), texts.top() + tm.height() + 2, texts.width(), texts.height() - tm.height() - 2);
    // Whole description lines that fit, at least one. With a title 20 high, 28 remain; at a line
    // spacing of 17 that is one line, so the text is elided to the width. With room for two or
    // more it wraps instead.
    const int lines = qMax(1, int(subRect.height() / sm.lineSpacing()));
    QString sub = m_module.description;
    if (lines == 1) sub = sm.elidedText(sub, Qt::ElideRight, subRect.width());
    p.drawText(subRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, sub);

    // Focus ring outside the card when reached by keyboard.
    if (hasFocus() && m_keyboardFocus) {
        // Built from the raised rectangle, so the ring follows the card on hover; the radius grows
        // by the same 3 to keep the corners parallel.
        QPen ring(theme.isDark ? s.primary : appBlue(), 2);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(card.adjusted(-3, -3, 3, 3), radius + 3, radius + 3);
    }
}

// ---- ModuleGrid --------------------------------------------------------------------------

ModuleGrid::ModuleGrid(QList<ModuleCard*> cards, QWidget* parent) : QWidget(parent), m_cards(std::move(cards)) {
    setObjectName(QStringLiteral("moduleGrid"));
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    // With the present constants this is 12 - 12 = 0: the cards' own blank margins already make
    // the visible gap.
    m_grid->setHorizontalSpacing(kGridGap - 2 * kCardMargin);
    m_grid->setVerticalSpacing(kGridGap - 2 * kCardMargin);
    // The cards may arrive without a parent; from here the grid owns and deletes them. The loop
    // reads m_cards because the parameter has been moved from.
    for (ModuleCard* card : m_cards) card->setParent(this);
    // The width is provisional until a parent layout sizes the grid; resizeEvent then corrects the
    // column count.
    arrange(homeGridColumns(width()));
}

void ModuleGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Cards are laid out again only when the column count changes, not at every pixel of a window
    // drag.
    const int columns = homeGridColumns(width());
    if (columns != m_columns) arrange(columns);
}

// Empties the layout and refills it for the given column count, which must be at least 1 because
// it divides the index. Deleting a taken item frees only the layout's wrapper; the card widgets
// live on and are added again.
void ModuleGrid::arrange(int columns) {
    while (m_grid->count() > 0) delete m_grid->takeAt(0);
    // Clears the stretch left from an earlier arrangement. Going from four columns to two, the
    // empty third and fourth would otherwise still claim half the width.
    for (int c = 0; c < 4; ++c) m_grid->setColumnStretch(c, 0);
    m_columns = columns;
    // Row is the quotient and column the remainder: with four columns, the card at index 5 lands
    // in row 1, column 1.
    for (int i = 0; i < m_cards.size(); ++i) m_grid->addWidget(m_cards[i], i / columns, i % columns);
    // Every column takes the same share, so a short last row keeps the card width.
    for (int c = 0; c < columns; ++c) {
        m_grid->setColumnStretch(c, 1);
        m_grid->setColumnMinimumWidth(c, 0);
    }
    // Keep the tab order in reading order.
    for (int i = 1; i < m_cards.size(); ++i) setTabOrder(m_cards[i - 1], m_cards[i]);
}

// ---- ActiveStoreLabel --------------------------------------------------------------------

ActiveStoreLabel::ActiveStoreLabel(const QString& name, const QString& address, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("activeStoreLabel"));
    const AppTheme& theme = widgetTheme(parent ? parent : this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(this);
    setMaterialIcon(icon, QStringLiteral("store"), theme.scheme.onSurfaceVariant, 18);
    row->addWidget(icon);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::RichText);
    m_text->setWordWrap(true);
    m_text->setStyleSheet(TextStyle(14, 400).css());
    row->addWidget(m_text, 1);
    // Construction and later updates share one path, so the text is formatted the same way in
    // both.
    setStore(name, address);
}

void ActiveStoreLabel::setStore(const QString& name, const QString& address) {
    const AppTheme& theme = widgetTheme(parentWidget() ? parentWidget() : this);
    // Both values go into a single arg call, so a name that itself contains "%1" is not taken for
    // a placeholder.
    QString html = QStringLiteral("<span style=\"font-weight:600; color:%1\">%2</span>")
                       .arg(theme.scheme.onSurface.name(), escaped(name.isEmpty() ? QStringLiteral("—") : name));
    // Without an address the separator is left out too: "Norte" alone, against "Norte · Centro"
    // with one.
    if (!address.isEmpty()) {
        html += QStringLiteral("<span style=\"color:%1\"> · %2</span>")
                    .arg(theme.scheme.onSurfaceVariant.name(), escaped(address));
    }
    m_text->setText(html);
}

QString ActiveStoreLabel::text() const {
    // Turns the markup back into plain text, with tags dropped and escapes undone, so callers get
    // what the user reads.
    return QTextDocumentFragment::fromHtml(m_text->text()).toPlainText();
}

// ---- DashboardSkeleton -------------------------------------------------------------------

DashboardSkeleton::DashboardSkeleton(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dashboardSkeleton"));
    m_pulse = new QVariantAnimation(this);
    m_pulse->setStartValue(0.25);
    // The peak sits halfway and both ends are equal, so the endless loop repeats without a jump.
    m_pulse->setKeyValueAt(0.5, 0.65);
    m_pulse->setEndValue(0.25);
    // One loop covers the way up and the way down, 1700 ms in total.
    m_pulse->setDuration(2 * kPulseMs);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_opacity = v.toReal();
        update();
    });
}

bool DashboardSkeleton::pulsing() const {
    return m_pulse->state() == QAbstractAnimation::Running;
}

void DashboardSkeleton::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The pulse runs only between show and hide, so a hidden skeleton causes no repaints; each
    // show starts it from the faint end.
    m_pulse->start();
}

void DashboardSkeleton::hideEvent(QHideEvent* event) {
    m_pulse->stop();
    QWidget::hideEvent(event);
}

void DashboardSkeleton::paintEvent(QPaintEvent*) {
    const AppTheme& theme = widgetTheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor bone = theme.isDark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    // The pulse value is scaled down again: 0.25 to 0.65 becomes a real alpha of about 0.06 to
    // 0.16.
    bone.setAlphaF(float(m_opacity * 0.25));
    auto draw = [&](const QRectF& r, qreal radius = 8) {
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        p.fillPath(path, bone);
    };
    // A width of 1000 gives w = 952 and x0 = 24; a width of 1400 is capped at 1120 and centred
    // with x0 = 140.
    const qreal w = qMin<qreal>(width() - 2 * kPageMarginH, kContentMaxWidth);
    const qreal x0 = (width() - w) / 2;
    qreal y = 20;
    // From 600 up the two title bones stand beside the picture; below that they go under it and
    // are cut to the available width. Each branch leaves y at the top of the next block.
    if (w >= 600) {
        draw(QRectF(x0, y, 64, 64), 16);
        draw(QRectF(x0 + 80, y + 6, 220, 16));
        draw(QRectF(x0 + 80, y + 32, 320, 26));
        y += 88;
    } else {
        draw(QRectF(x0, y, 64, 64), 16);
        y += 76;
        draw(QRectF(x0, y, qMin<qreal>(220, w), 16));
        y += 26;
        draw(QRectF(x0, y, qMin<qreal>(320, w), 26));
        y += 44;
    }
    draw(QRectF(x0, y, w, 20));
    y += 44;
    const int columns = homeGridColumns(int(w));
    // The gaps are taken off before dividing: 952 wide in four columns gives (952 - 36) / 4 = 229
    // per card.
    const qreal cardW = (w - (columns - 1) * kGridGap) / columns;
    draw(QRectF(x0, y, 110, 12), 4);
    y += 24;
    for (int i = 0; i < 2; ++i) {
        const int row = i / columns;
        const int col = i % columns;
        draw(QRectF(x0 + col * (cardW + kGridGap), y + row * (132 + kGridGap), cardW, 132), 12);
    }
    // Rounds the row count up for the two bones above: with two or four columns it is one row, so
    // y moves on by 144 + 16 = 160.
    y += ((2 + columns - 1) / columns) * (132 + kGridGap) + 16;
    draw(QRectF(x0, y, 130, 12), 4);
    y += 24;
    draw(QRectF(x0, y, cardW, 132), 12);
}

// ---- HomePage ----------------------------------------------------------------------------

namespace {
// The header's title: the organisation's name, the program's while none is known.
QString orgTitle(const HomeDashboardData& data) {
    return data.orgName.isEmpty() ? QStringLiteral("Palvenor") : data.orgName;
}
}  // namespace

HomePage::HomePage(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("homePage"));
    m_dashboard = new HomeDashboardNotifier(container, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The changing content has a layout of its own, so rebuild can swap it while the footer below
    // stays put.
    m_area = new QVBoxLayout;
    m_area->setContentsMargins(0, 0, 0, 0);
    m_area->setSpacing(0);
    column->addLayout(m_area, 1);
    m_footer = new AppFooter(container, this);
    column->addWidget(m_footer);

    connect(m_dashboard, &StateHolderBase::changed, this, &HomePage::followDashboard);
    // Granting modules or unlocking the developer tools shows the new cards at once.
    connect(&container.read(modulePermissionsProvider), &StateHolderBase::changed, this, &HomePage::rebuild);
    connect(&container.read(devToolsUnlockedProvider), &StateHolderBase::changed, this, &HomePage::rebuild);
    // Must come after m_area and m_dashboard exist, since rebuild reads the one and fills the
    // other. It also gives m_current its first widget.
    rebuild();
}

void HomePage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The body's colours are the theme's: a new theme builds it again (once per turn).
    if (event->type() == QEvent::PaletteChange && !m_restylePending) {
        // Several palette events in one turn lead to a single rebuild. The flag is cleared before
        // rebuilding, so a change arriving meanwhile can queue another, and the timer is dropped
        // if the page is destroyed first.
        m_restylePending = true;
        QTimer::singleShot(0, this, [this] {
            m_restylePending = false;
            rebuild();
        });
    }
}

QList<ModuleCard*> HomePage::cards() const {
    // Only the body shown: a replaced one waits for its deferred deletion.
    return m_current ? m_current->findChildren<ModuleCard*>() : QList<ModuleCard*>();
}

QList<ModuleGrid*> HomePage::grids() const {
    return m_current ? m_current->findChildren<ModuleGrid*>() : QList<ModuleGrid*>();
}

QStringList HomePage::groupLabels() const {
    return m_groupLabels;
}

// A body already shown takes new names in place: the organisation's name, read a moment after the
// start, no longer makes every card again before the first paint.
void HomePage::followDashboard() {
    // Updating in place needs data, a body on screen and its three labels. Otherwise, as when the
    // first data replaces the skeleton or an error comes without data, the whole content is made
    // again.
    const HomeDashboardData* data = m_dashboard->state().valueOrNull();
    if (!data || m_shown != QLatin1String("body") || !m_greeting || !m_orgName || !m_store) {
        rebuild();
        return;
    }
    // The hour is read at this moment, so the greeting moves on only with new data or a rebuild,
    // not by a clock of its own.
    m_greeting->setText(homeGreeting(data->firstName, QTime::currentTime().hour()));
    m_orgName->setText(orgTitle(*data));
    m_store->setStore(data->storeName, data->storeAddress);
}

void HomePage::rebuild() {
    const HomeDashboardState& state = m_dashboard->state();
    QWidget* next = nullptr;
    // These point into the content about to be replaced. buildBody sets them again; under the
    // skeleton or the error they stay null, which followDashboard and outside callers must expect.
    m_greeting = nullptr;
    m_orgName = nullptr;
    m_store = nullptr;
    m_groupLabels.clear();
    // Data is checked before the error, so a state holding both still shows the body.
    if (const HomeDashboardData* data = state.valueOrNull()) {
        next = buildBody(*data);
        m_shown = QStringLiteral("body");
    } else if (state.hasError()) {
        next = buildError();
        m_shown = QStringLiteral("error");
    } else {
        next = new DashboardSkeleton;
        m_shown = QStringLiteral("skeleton");
    }
    // The old content is hidden at once but deleted later, because this can run inside a signal
    // from one of its own widgets, such as the retry button.
    if (m_current) {
        m_area->removeWidget(m_current);
        m_current->hide();
        m_current->deleteLater();
    }
    m_current = next;
    // The builders return widgets without a parent; adding them here hands them to the page.
    m_area->addWidget(next, 1);
}

QWidget* HomePage::buildError() {
    const AppTheme& theme = widgetTheme(this);
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* strip = new QFrame;
    strip->setObjectName(QStringLiteral("homeErrorStrip"));
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setStyleSheet(QStringLiteral("QFrame#homeErrorStrip { background: %1; } QLabel { color: %2; }")
                             .arg(cssColor(theme.scheme.errorContainer), cssColor(theme.scheme.onErrorContainer)));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(kPageMarginH, 8, kPageMarginH, 8);
    auto* icon = new QLabel;
    setMaterialIcon(icon, QStringLiteral("warning_amber"), theme.scheme.onErrorContainer, 20);
    row->addWidget(icon);
    row->addWidget(new QLabel(QStringLiteral("Error al cargar datos.")), 1);
    auto* retry = new QPushButton(QStringLiteral("Reintentar"));
    retry->setProperty("variant", QStringLiteral("text"));
    // The answer comes back through the notifier's changed signal; as the error is what is shown
    // then, followDashboard leads to a full rebuild.
    connect(retry, &QPushButton::clicked, m_dashboard, &HomeDashboardNotifier::refresh);
    row->addWidget(retry);
    column->addWidget(strip);
    // The placeholder stays under the strip, so the page keeps its shape while the message is up.
    column->addWidget(new DashboardSkeleton, 1);
    return box;
}

QWidget* HomePage::buildBody(const HomeDashboardData& data) {
    // Besides returning the widget, this sets m_greeting, m_orgName and m_store and appends to
    // m_groupLabels, so it relies on rebuild having cleared the list; a second call without that
    // would double the labels.
    const AppTheme& theme = widgetTheme(this);
    const ColorScheme& s = theme.scheme;
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("homeScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content has to fit the width: cards narrow and the grid changes its column count instead
    // of scrolling sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("homeContent"));
    auto* centre = new QHBoxLayout(holder);
    // The cards' own margins (room for the focus ring) make up the rest of the page margin.
    centre->setContentsMargins(kPageMarginH - kCardMargin, 20, kPageMarginH - kCardMargin, 24);
    auto* content = new QWidget;
    content->setMaximumWidth(kContentMaxWidth);
    centre->addWidget(content, 1);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: the organisation's picture, the greeting, its name and the shop.
    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    header->setContentsMargins(kCardMargin, 0, kCardMargin, 0);  // where the card bodies begin
    auto* avatar = new QLabel;
    avatar->setObjectName(QStringLiteral("orgAvatar"));
    avatar->setFixedSize(64, 64);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 16px;").arg(cssColor(s.primaryContainer)));
    avatar->setPixmap(materialIcon(QStringLiteral("business"), theme.isDark ? s.primary : appBlue(), 32).pixmap(32, 32));
    header->addWidget(avatar, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_greeting = new QLabel(homeGreeting(data.firstName, QTime::currentTime().hour()));
    m_greeting->setObjectName(QStringLiteral("homeGreeting"));
    m_greeting->setStyleSheet(TextStyle(15, 500, s.onSurfaceVariant).css());
    titles->addWidget(m_greeting);
    m_orgName = new QLabel(orgTitle(data));
    m_orgName->setObjectName(QStringLiteral("homeOrgName"));
    m_orgName->setWordWrap(true);
    m_orgName->setStyleSheet(TextStyle(26, 800, s.onSurface).css());
    titles->addWidget(m_orgName);
    m_store = new ActiveStoreLabel(data.storeName, data.storeAddress, content);
    titles->addWidget(m_store);
    header->addLayout(titles, 1);
    column->addLayout(header);
    column->addSpacing(28);

    const ModulePermissions& permissions = m_container.read(modulePermissionsProvider).state();
    // A snapshot of the permissions and the unlock; later changes to either reach the page through
    // the rebuild connections made in the constructor.
    const HomeCards cards = homeCardsFor(permissions, m_container.read(devToolsUnlockedProvider).unlocked());
    auto group = [&](const QString& label, const QList<HomeModuleDef>& modules) {
        // A group without modules gets neither heading nor grid, and no entry in groupLabels.
        if (modules.isEmpty()) return;
        m_groupLabels << label;
        auto* heading = new SectionLabel(label);
        heading->setContentsMargins(kCardMargin, 0, kCardMargin, 0);
        column->addWidget(heading);
        QList<ModuleCard*> made;
        for (const HomeModuleDef& m : modules) {
            auto* card = new ModuleCard(m, m.key == QLatin1String("pos"));
            // The module is captured by copy, because the lists it comes from are gone once this
            // function returns and the click comes later.
            connect(card, &QAbstractButton::clicked, this, [this, m] { openModule(m); });
            made << card;
        }
        column->addWidget(new ModuleGrid(made));
        column->addSpacing(24);
    };
    group(QStringLiteral("OPERACIONES"), cards.operations);
    group(QStringLiteral("ADMINISTRACIÓN"), cards.administration);
    // Takes up the spare height, so the groups stay at the top of a tall window.
    column->addStretch(1);
    scroll->setWidget(holder);
    return scroll;
}

void HomePage::openModule(const HomeModuleDef& module) {
    // A module with a destination of its own opens directly; one without goes on to the section
    // dialog.
    if (const std::optional<QString> destination = homeModuleDestination(module)) {
        m_container.read(routerProvider).push(*destination);
        return;
    }
    // The dialog outlasts this call, so the coroutine runs detached and is given a guarded page
    // pointer rather than relying on this.
    startDetached(chooseSection(QPointer<HomePage>(this), &m_container, module));
}

// Static, with the module taken by value, so that its label and sections live in the coroutine
// while the dialog is open. The container is a plain pointer and has to outlive the page.
QCoro::Task<void> HomePage::chooseSection(QPointer<HomePage> page, Container* container, HomeModuleDef module) {
    auto task = showModuleSections(page, module.label, module.sections);
    const std::optional<ModuleSection> picked = co_await task;
    // Navigates only if a section was picked and the page still exists; the page may have been
    // destroyed during the wait, and the container is not touched in that case.
    if (picked && page) container->read(routerProvider).push(picked->route);
}

}  // namespace palvenor
