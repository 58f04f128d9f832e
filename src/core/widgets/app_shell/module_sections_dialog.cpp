/*
 * Shows a module's sections as tiles in a modal overlay and hands the chosen one to an awaiting
 * coroutine. showModuleSections() picks the style from the window's width, places the chooser,
 * opens it and waits. A tile click stores its index and accepts, while the other ways out reject;
 * both end in done(), which emits ended. The destructor emits it when done() never ran, so the
 * waiting task is resumed in that case too. m_ended keeps the two from both reporting.
 */
#include "core/widgets/app_shell/module_sections_dialog.h"

#include "core/async/signal_wait.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {
constexpr int kBoxSide = 44;
constexpr int kTileHeight = 68;
constexpr int kHandleWidth = 32;
constexpr int kHandleHeight = 4;
}  // namespace

SectionTile::SectionTile(const ModuleSection& section, QWidget* parent) : QAbstractButton(parent), m_section(section) {
    setText(section.label);
    setAccessibleName(section.label);
    setAccessibleDescription(section.description);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SectionTile::sizeHint() const {
    return QSize(360, kTileHeight);
}

void SectionTile::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_hover = true;
    update();
}

void SectionTile::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_hover = false;
    update();
}

void SectionTile::paintEvent(QPaintEvent*) {
    const AppTheme& theme = widgetTheme(this);
    const ColorScheme& s = theme.scheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_hover || isDown() || hasFocus()) {
        painter.setPen(Qt::NoPen);
        // A press wins over the other states and takes focusOverlay; a tile that only has the
        // focus or the pointer gets hoverOverlay.
        painter.setBrush(isDown() ? theme.focusOverlay : theme.hoverOverlay);
        painter.drawRoundedRect(r, AppRadius::mdBR, AppRadius::mdBR);
    }
    const QRectF box(12, (height() - kBoxSide) / 2.0, kBoxSide, kBoxSide);
    painter.setPen(Qt::NoPen);
    painter.setBrush(s.primaryContainer);
    painter.drawRoundedRect(box, AppRadius::mdBR, AppRadius::mdBR);
    paintMaterialIcon(painter, box, m_section.icon, s.primary, 22);

    const QRectF arrow(width() - 12 - 16, (height() - 16) / 2.0, 16, 16);
    paintMaterialIcon(painter, arrow, QStringLiteral("arrow_forward_ios_rounded"), s.onSurfaceVariant, 16);

    // The text fills what the box and the arrow leave over. At a width of 360 the box ends at 56,
    // so the text starts at 70; the arrow starts at 332, which leaves 332 - 12 - 70 = 250 before
    // the text is elided.
    const qreal textLeft = box.right() + 14;
    const qreal textWidth = arrow.left() - 12 - textLeft;
    const QFont labelFont = appFont(15, 700);
    const QFont descFont = appFont(12, 400);
    const QFontMetricsF lm(labelFont), dm(descFont);
    // Both lines and the 2 pixel gap are centred as one block, so y starts at half of the height
    // left over.
    const qreal total = lm.height() + 2 + dm.height();
    qreal y = (height() - total) / 2;
    painter.setFont(labelFont);
    painter.setPen(s.onSurface);
    painter.drawText(QRectF(textLeft, y, textWidth, lm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     lm.elidedText(m_section.label, Qt::ElideRight, textWidth));
    y += lm.height() + 2;
    painter.setFont(descFont);
    painter.setPen(s.onSurfaceVariant);
    painter.drawText(QRectF(textLeft, y, textWidth, dm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     dm.elidedText(m_section.description, Qt::ElideRight, textWidth));
}

// The dialog's box, or the sheet with its drag handle and rounded top corners.
class ModuleSectionsChooser::Panel : public QWidget {
public:
    Panel(SectionChooserStyle style, QWidget* parent) : QWidget(parent), m_style(style) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const AppTheme& theme = widgetTheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF r = rect();
        if (m_style == SectionChooserStyle::Dialog) {
            painter.setBrush(theme.dialog.background);
            painter.drawRoundedRect(r, theme.dialog.radius, theme.dialog.radius);
            return;
        }
        const qreal k = theme.bottomSheet.topRadius;
        painter.setBrush(theme.bottomSheet.background);
        painter.drawRoundedRect(r, k, k);
        // The call before rounds all four corners; this rectangle starts k below the top and
        // squares off the lower two.
        painter.drawRect(r.adjusted(0, k, 0, 0));
        QColor handle = theme.scheme.onSurfaceVariant;
        handle.setAlphaF(0.4);
        painter.setBrush(handle);
        painter.drawRoundedRect(QRectF((r.width() - kHandleWidth) / 2, 12, kHandleWidth, kHandleHeight), 2, 2);
    }

private:
    SectionChooserStyle m_style;
};

ModuleSectionsChooser::ModuleSectionsChooser(const QString& title, const QList<ModuleSection>& sections,
                                             SectionChooserStyle style, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_style(style),
      m_panel(new Panel(style, this)),
      m_close(new QToolButton(m_panel)) {
    // Without this the half-transparent scrim from paintEvent() could not let the window behind
    // show through.
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    setWindowTitle(title);
    const AppTheme& theme = widgetTheme(parent ? parent : this);

    auto* column = new QVBoxLayout(m_panel);
    column->setSpacing(8);
    // placePanel() sets the panel's size, so the layout must not impose one of its own.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    if (style == SectionChooserStyle::BottomSheet) {
        // The top margin clears the handle that Panel paints at y = 12: 12 above it, 4 for the
        // handle and 12 below put the header at 28.
        column->setContentsMargins(16, 12 + kHandleHeight + 12, 16, 16);
    } else {
        column->setContentsMargins(20, 16, 12, 16);
    }

    auto* header = new QHBoxLayout();
    auto* titleLabel = new QLabel(title, m_panel);
    titleLabel->setStyleSheet(TextStyle(16, 800, theme.scheme.onSurface).css());
    titleLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    header->addWidget(titleLabel, 1);
    m_close->setAutoRaise(true);
    m_close->setIcon(materialIcon(QStringLiteral("close"), theme.scheme.onSurfaceVariant, 24));
    m_close->setIconSize(QSize(24, 24));
    m_close->setToolTip(QStringLiteral("Cerrar"));
    m_close->setAccessibleName(QStringLiteral("Cerrar"));
    m_close->setFixedSize(40, 40);
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(m_close);
    column->addLayout(header);

    auto* scroll = new QScrollArea(m_panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget(scroll);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(4);
    for (int i = 0; i < sections.size(); ++i) {
        auto* tile = new SectionTile(sections[i], list);
        listLayout->addWidget(tile);
        m_tiles << tile;
        connect(tile, &QAbstractButton::clicked, this, [this, i] {
            // Set before accept(), which runs done() and emits this index at once. Each connection
            // holds its own copy of i, the position in the list given.
            m_chosen = i;
            accept();
        });
    }
    scroll->setWidget(list);
    list->setAutoFillBackground(false);  // setWidget turns it on: the panel's colour shows
    // As tall as the tiles need; the window bounds it in placeOver().
    scroll->setMinimumHeight(std::min<int>(int(sections.size()) * (kTileHeight + 4), 480));
    column->addWidget(scroll);

    if (style == SectionChooserStyle::Dialog) m_panel->setMaximumWidth(kSectionChooserDialogMaxWidth);
}

// Reached without done() when, for instance, the parent window is destroyed while the question is
// open. The signal still goes out here because the connections last until the base destructor
// runs.
ModuleSectionsChooser::~ModuleSectionsChooser() {
    if (!m_ended) {
        m_ended = true;
        Q_EMIT ended(-2);
    }
}

// The base call comes first, so the dialog is already hidden when ended goes out. The flag is set
// before the emit, so a slot that closes the chooser again causes no second signal.
void ModuleSectionsChooser::done(int result) {
    QDialog::done(result);
    if (!m_ended) {
        m_ended = true;
        Q_EMIT ended(result == QDialog::Accepted ? m_chosen : -1);
    }
}

void ModuleSectionsChooser::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_tiles.isEmpty()) m_tiles.first()->setFocus();
}

// A hidden window, or one that keeps its size, gets no immediate resize event from setGeometry(),
// so the panel is placed explicitly.
void ModuleSectionsChooser::placeOver(const QRect& windowGeometry) {
    setGeometry(windowGeometry);
    placePanel();
}

void ModuleSectionsChooser::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placePanel();
}

// The dialog keeps 24 pixels free on each side: in a 1000 pixel wide window it is 420 wide at x =
// 290, in a 400 pixel one it would be 352. The outer max() keeps windows under 48 pixels from
// giving negative sizes. heightForWidth() is not positive when the layout's height does not depend
// on its width, and the size hint is used then. The sheet takes the full width and is cut to the
// window's height.
void ModuleSectionsChooser::placePanel() {
    const QSize hint = m_panel->sizeHint();
    if (m_style == SectionChooserStyle::Dialog) {
        const int w = std::max(0, std::min(kSectionChooserDialogMaxWidth, width() - 48));
        const int h = std::max(0, std::min(m_panel->heightForWidth(w) > 0 ? m_panel->heightForWidth(w) : hint.height(),
                                           height() - 48));
        m_panel->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    } else {
        const int h = std::min(hint.height(), height());
        m_panel->setGeometry(0, height() - h, width(), h);
    }
}

void ModuleSectionsChooser::mousePressEvent(QMouseEvent* event) {
    // A tap on the scrim closes without a choice.
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

void ModuleSectionsChooser::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor scrim = widgetTheme(this).scheme.scrim;
    scrim.setAlphaF(0.32);
    painter.fillRect(rect(), scrim);
}

// The title and the sections are taken by value: the coroutine reads the sections again after it
// was suspended, when the caller's own objects may be gone.
QCoro::Task<std::optional<ModuleSection>> showModuleSections(QWidget* context, QString title,
                                                             QList<ModuleSection> sections) {
    if (sections.size() < 2) co_return std::nullopt;
    QWidget* window = context ? context->window() : nullptr;
    QRect area;
    if (window) {
        area = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    auto* chooser = new ModuleSectionsChooser(title, sections, sectionChooserStyleFor(area.width()), window);
    chooser->placeOver(area);
    auto* relay = new detail::SectionChoiceRelay;
    QObject::connect(chooser, &ModuleSectionsChooser::ended, relay, &detail::SectionChoiceRelay::ended);
    // open() returns at once instead of running a nested event loop, so the relay has to be
    // connected before it and the wait follows below.
    chooser->open();
    // The chooser may be destroyed during the wait, so it is reached afterwards only through this
    // guard.
    QPointer<ModuleSectionsChooser> guard(chooser);
    const int index = co_await awaitSignal(relay, &detail::SectionChoiceRelay::ended);
    // The task may be resumed from within the signal's emission, so both objects are deleted later
    // and not on the spot.
    relay->deleteLater();
    if (guard) guard->deleteLater();
    // Covers both -1 (closed without a choice) and -2 (destroyed while open).
    if (index < 0 || index >= sections.size()) co_return std::nullopt;
    co_return sections[index];
}

}  // namespace palvenor
