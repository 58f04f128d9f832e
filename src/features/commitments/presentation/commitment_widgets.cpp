/*
 * Builds the widgets that the calendar and the payables share: status pills, tappable cards, the
 * error and empty views, and the module's frame. The two make functions turn an entry or a payable
 * into a CommitmentCard::Content, with status and label computed for the given day, and the card
 * lays that out once in its constructor. Colours are written as values into style sheets and
 * icons, so pills and cards have a restyle that runs at construction and again from changeEvent
 * when the theme changes. Taps and retries go back to the owner through the tapped signal or the
 * callback handed in.
 */
#include "features/commitments/presentation/commitment_widgets.h"

#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/app_shell/app_shell_page_bar.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/commitments/domain/commitment_texts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// The fixed status colours of the day dots (light / dark), as the calendar's legend has them.
constexpr QRgb kDotOverdueLight = 0xFFB3261E;
constexpr QRgb kDotOverdueDark = 0xFFF0857A;
constexpr QRgb kDotDueSoonLight = 0xFFB45309;
constexpr QRgb kDotDueSoonDark = 0xFFE0A33A;
constexpr QRgb kDotResolvedLight = 0xFF188038;
constexpr QRgb kDotResolvedDark = 0xFF81C995;

// Gives the fill first and the text colour second, the order in which restyle unpacks them. Both
// come from the same container pair of the scheme, so the text is matched to its fill in light and
// dark themes alike.
std::pair<QColor, QColor> pillColors(const AppTheme& t, EntryStatus status) {
    switch (status) {
    case EntryStatus::overdue: return {t.scheme.errorContainer, t.scheme.onErrorContainer};
    case EntryStatus::dueSoon: return {t.scheme.tertiaryContainer, t.scheme.onTertiaryContainer};
    case EntryStatus::upcoming: return {t.scheme.surfaceVariant, t.scheme.onSurfaceVariant};
    case EntryStatus::resolved: return {t.scheme.secondaryContainer, t.scheme.onSecondaryContainer};
    }
    // Reached only by a value outside the enumerators; it then looks like an upcoming entry. The
    // switch has no default, so a compiler can warn when a new status is added without a case.
    return {t.scheme.surfaceVariant, t.scheme.onSurfaceVariant};
}

// The names are Material icon names, passed on to setMaterialIcon by the card. A kind outside the
// enumerators gets the commitment icon.
QString entryKindIcon(CalendarEntryKind kind) {
    switch (kind) {
    case CalendarEntryKind::commitment: return QStringLiteral("event_note");
    case CalendarEntryKind::invoiceDue: return QStringLiteral("receipt_long");
    case CalendarEntryKind::certExpiry: return QStringLiteral("verified_user");
    }
    return QStringLiteral("event_note");
}

}  // namespace

// The caller says whether the theme is dark, as there is no widget here to read it from. An
// overdue day, for example, gives kDotOverdueDark with dark set and kDotOverdueLight without. An
// upcoming day takes secondaryText unchanged, so the caller must pass a colour that already fits
// the theme. The constants carry their alpha in the top byte, which fromRgba keeps.
QColor entryDotColor(EntryStatus status, bool dark, const QColor& secondaryText) {
    switch (status) {
    case EntryStatus::overdue: return QColor::fromRgba(dark ? kDotOverdueDark : kDotOverdueLight);
    case EntryStatus::dueSoon: return QColor::fromRgba(dark ? kDotDueSoonDark : kDotDueSoonLight);
    case EntryStatus::upcoming: return secondaryText;
    case EntryStatus::resolved: return QColor::fromRgba(dark ? kDotResolvedDark : kDotResolvedLight);
    }
    return secondaryText;
}

// The colour is taken from the button's palette at the moment of the call and drawn into the icon.
// A button whose text colour changes later needs another call to match it. The icon size is set to
// the same px, so the icon is shown at the size it was drawn for.
void setCommitmentButtonIcon(QPushButton* button, const QString& icon, int px) {
    const QColor color = button->palette().color(QPalette::ButtonText);
    button->setIcon(materialIcon(icon, color, px));
    button->setIconSize(QSize(px, px));
}

// --- pill ---

EntryStatusPill::EntryStatusPill(EntryStatus status, const QString& label, QWidget* parent)
    : QLabel(label, parent), m_status(status) {
    // The style sheet in restyle selects by this name, so it has to be set to the same text as
    // there.
    setObjectName(QStringLiteral("entryStatusPill"));
    // Maximum keeps the pill from growing wider than its text and padding when a layout has room
    // to spare.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    restyle();
}

// Setting a style sheet can itself raise a StyleChange, which comes back here. The comparison in
// restyle ends that round, because the second pass builds the same text and sets nothing.
void EntryStatusPill::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
}

void EntryStatusPill::restyle() {
    // The pill's own palette follows its style sheet's fill: the theme is read from what it sits on.
    const AppTheme& t = widgetTheme(parentWidget() ? parentWidget() : this);
    const auto [bg, fg] = pillColors(t, m_status);
    // The label style brings a grey of its own: the pill's text colour replaces it.
    const QString css = QStringLiteral("QLabel#entryStatusPill { background: %1; border-radius: 9px; "
                                       "padding: 2px 8px; %2 }")
                            .arg(cssColor(bg), AppTextStyles::sectionLabel().withColor(fg).css());
    // Do not drop this test: without it, restyle and changeEvent could keep calling each other.
    if (styleSheet() != css) setStyleSheet(css);
}

// --- card ---

CommitmentCard::CommitmentCard(Content content, QWidget* parent) : QFrame(parent), m_content(std::move(content)) {
    setObjectName(QStringLiteral("commitmentCard"));
    setProperty("pvRole", QStringLiteral("card"));
    setCursor(Qt::PointingHandCursor);
    // Lets the card take focus by Tab as well as by click, without which keyPressEvent would not
    // be reached from the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(m_content.title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    m_tile = new QLabel(this);
    m_tile->setFixedSize(44, 44);
    m_tile->setAlignment(Qt::AlignCenter);
    row->addWidget(m_tile, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    // Long names end in "…" (the whole one in the tooltip), never cut off mid-letter.
    auto* title = new ElidedLabel(m_content.title, 1, this);
    title->setObjectName(QStringLiteral("cardTitle"));
    // The title is data, so markup in it is shown as typed: a name such as "<b>A</b>" keeps its
    // tags.
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(AppTextStyles::productName().css());
    // In a narrow card the title may shrink to 40 px, leaving room for the amount and the chevron.
    title->setMinimumWidth(40);
    column->addWidget(title);
    if (!m_content.subtitle.isEmpty()) {
        auto* sub = new ElidedLabel(m_content.subtitle, 1, this);
        sub->setObjectName(QStringLiteral("cardSubtitle"));
        sub->setTextFormat(Qt::PlainText);
        sub->setProperty("pvRole", QStringLiteral("muted"));
        column->addWidget(sub);
    }
    m_pill = new EntryStatusPill(m_content.status, m_content.pillLabel, this);
    column->addWidget(m_pill, 0, Qt::AlignLeft);
    // The stretch of 1 gives the text column the spare width, which pushes the amount and the
    // chevron to the right edge.
    row->addLayout(column, 1);

    // An amount wins over a note: with both set, only the amount is shown, and with neither the
    // chevron follows the text column directly.
    if (!m_content.amount.isEmpty()) {
        auto* amount = new QLabel(m_content.amount, this);
        amount->setObjectName(QStringLiteral("cardAmount"));
        amount->setStyleSheet(AppTextStyles::price().withWeight(700).css());
        row->addWidget(amount, 0, Qt::AlignVCenter);
    } else if (!m_content.amountNote.isEmpty()) {
        auto* note = new QLabel(m_content.amountNote, this);
        note->setObjectName(QStringLiteral("cardAmountNote"));
        note->setProperty("pvRole", QStringLiteral("muted"));
        row->addWidget(note, 0, Qt::AlignVCenter);
    }
    m_chevron = new QLabel(this);
    m_chevron->setFixedSize(20, 20);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    // Must come after m_tile and m_chevron are created, since restyle draws into both.
    restyle();
}

// Colours the tile and the chevron only. The pill has its own restyle, which changeEvent calls
// alongside this one.
void CommitmentCard::restyle() {
    const AppTheme& t = widgetTheme(this);
    m_tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;").arg(cssColor(t.scheme.primaryContainer)));
    setMaterialIcon(m_tile, m_content.icon, t.scheme.primary, 22);
    setMaterialIcon(m_chevron, QStringLiteral("chevron_right"), t.scheme.onSurfaceVariant, 20);
}

void CommitmentCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
        // The pill reads its theme from this card, its parent, so it is brought up to date
        // together with it. If it has already restyled itself, the text is equal and the call
        // changes nothing.
        m_pill->restyle();
    }
}

void CommitmentCard::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // A press that is dragged off the card still delivers its release here, so the position is
    // tested: letting go at x = -5 is outside rect() and cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped();
}

// Return, Enter and Space act as a tap and go no further. Other keys go to the base class, which
// lets them pass on to the parent.
void CommitmentCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT tapped();
        return;
    }
    QFrame::keyPressEvent(event);
}

CommitmentCard* makeCalendarEntryCard(const CalendarEntryEntity& entry, const QDate& today, QWidget* parent) {
    CommitmentCard::Content c;
    c.icon = entryKindIcon(entry.kind);
    c.title = entry.title;
    c.subtitle = entry.subtitle;
    c.status = entryStatus(entry, today);
    c.pillLabel = entryStatusLabel(entry, today);
    // Zero or less leaves amount empty, and no note is set, so such an entry has nothing between
    // its text and the chevron.
    if (entry.amountCents >= 1) c.amount = formatCLP(entry.amountCents);
    return new CommitmentCard(std::move(c), parent);
}

CommitmentCard* makePayableCard(const PayableEntity& payable, const QDate& today, QWidget* parent) {
    CommitmentCard::Content c;
    c.icon = QStringLiteral("receipt_long");
    c.title = payable.supplierName;
    c.subtitle = payableReferenceLine(payable);
    // Status and label come from one payablePill result, so the pill's colour and its words are
    // worked out for the same day.
    const PayablePill pill = payablePill(payable, today);
    c.status = pill.status;
    c.pillLabel = pill.label;
    if (payable.amountCents >= 1) c.amount = formatCLP(payable.amountCents);
    else c.amountNote = QStringLiteral("Sin monto");
    return new CommitmentCard(std::move(c), parent);
}

// --- error view ---

CommitmentErrorView::CommitmentErrorView(const QString& message, bool offline, std::function<void()> retry,
                                         QWidget* parent)
    : QWidget(parent), m_offline(offline) {
    setObjectName(QStringLiteral("commitmentErrorView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    column->addStretch(1);
    const AppTheme& t = widgetTheme(this);
    auto* icon = new QLabel(this);
    icon->setAlignment(Qt::AlignCenter);
    // Being offline is shown in a quiet colour; the error colour is kept for other failures.
    setMaterialIcon(icon, offline ? QStringLiteral("cloud_off") : QStringLiteral("error_outline"),
                    offline ? t.scheme.onSurfaceVariant : t.scheme.error, 56);
    column->addWidget(icon);
    m_message = new QLabel(message, this);
    m_message->setObjectName(QStringLiteral("errorMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("font-size: 16px;"));
    column->addWidget(m_message);
    if (offline) {
        auto* hint = new QLabel(QStringLiteral("El punto de venta sigue funcionando sin conexión."), this);
        hint->setObjectName(QStringLiteral("offlineHint"));
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        hint->setProperty("pvRole", QStringLiteral("muted"));
        column->addWidget(hint);
    }
    m_retry = new QPushButton(QStringLiteral("Reintentar"), this);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    setCommitmentButtonIcon(m_retry, QStringLiteral("refresh"));
    connect(m_retry, &QPushButton::clicked, this, [retry = std::move(retry)] {
        // An empty callback is allowed: the button then does nothing, where calling it would
        // throw.
        if (retry) retry();
    });
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

QString CommitmentErrorView::message() const {
    return m_message->text();
}

// --- scaffold ---

ModuleSection commitmentsTabSection(CommitmentsTab tab) {
    // The enum value is the index into the list: calendario is 0 and porPagar is 1. The
    // enumerators must therefore keep the order of commitmentsModuleSections, and a new tab needs
    // its section at the same place.
    return commitmentsModuleSections().at(static_cast<int>(tab));
}

CommitmentsModuleScaffold::CommitmentsModuleScaffold(AppRouter& router, CommitmentsTab tab, QWidget* body,
                                                     const QList<QWidget*>& actions, QWidget* floatingButton,
                                                     QWidget* parent)
    : ModuleSectionScaffold(router, commitmentsTabSection(tab).label, body, actions, floatingButton, parent),
      m_tab(tab) {
    setObjectName(QStringLiteral("commitmentsModuleScaffold"));
}

// An empty icon or hint is left out altogether, while the text line is there in every case. The
// labels belong to the returned view, which belongs to parent; with a null parent the caller has
// to take ownership.
QWidget* commitmentEmptyView(const QString& icon, int iconPx, const QString& text, const QString& hint, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("commitmentEmptyView"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    const AppTheme& t = widgetTheme(view);
    if (!icon.isEmpty()) {
        auto* i = new QLabel(view);
        i->setAlignment(Qt::AlignCenter);
        setMaterialIcon(i, icon, t.scheme.onSurfaceVariant, iconPx);
        column->addWidget(i);
    }
    auto* line = new QLabel(text, view);
    line->setObjectName(QStringLiteral("emptyText"));
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    column->addWidget(line);
    if (!hint.isEmpty()) {
        auto* h = new QLabel(hint, view);
        h->setObjectName(QStringLiteral("emptyHint"));
        h->setAlignment(Qt::AlignCenter);
        h->setWordWrap(true);
        h->setProperty("pvRole", QStringLiteral("muted"));
        column->addWidget(h);
    }
    return view;
}

}  // namespace palvenor
