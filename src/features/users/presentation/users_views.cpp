/*
 * Provides the widgets shared by the users and roles pages: the module frame, the list body and
 * the entity card. The body keeps one stacked page per state, and its owner picks one through
 * showLoading, showError or showCards. In return it signals a changed query or a retry and leaves
 * the filtering to the owner, which hands back finished cards with the full count. A card paints
 * itself from its content and sends left clicks and the Return, Enter and Space keys to
 * activate().
 */
#include "features/users/presentation/users_views.h"

#include "core/theme/material_icons.h"
#include "core/widgets/app_shell/app_shell_page_bar.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/floating_button_dock.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace palvenor {

ModuleSection usersTabSection(UsersTab tab) {
    // The enum value serves as the index, so the order of UsersTab has to match that of the
    // sections.
    return usersModuleSections().at(static_cast<int>(tab));
}

QString userAvatarLetter(const QString& name) {
    // "ana" gives "A". The question mark keeps the text from being empty, which would make the
    // card draw an icon instead.
    return name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
}

// ---- frame -------------------------------------------------------------------------------------

UsersModuleScaffold::UsersModuleScaffold(AppRouter& router, UsersTab tab, QWidget* body, const QList<QWidget*>& actions,
                                         QWidget* floatingActionButton, QWidget* parent)
    : QWidget(parent),
      m_bar(new AppShellPageBar(router, usersTabSection(tab).label, actions, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_bar);
    // A frame without a body is allowed; otherwise stretch 1 gives the body the height that the
    // bar leaves.
    if (body) {
        body->setParent(this);
        column->addWidget(body, 1);
    }
    if (floatingActionButton) new FloatingButtonDock(this, floatingActionButton);
}

// ---- list body ---------------------------------------------------------------------------------

namespace {

// A Material icon in one of the theme's colours, redrawn with the theme.
class UsersIcon : public QWidget {
public:
    enum class Tone { muted, error };
    UsersIcon(QString name, int px, Tone tone, QWidget* parent)
        : QWidget(parent), m_name(std::move(name)), m_px(px), m_tone(tone) {
        setFixedSize(px, px);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const AppTheme& theme = widgetTheme(this);
        paintMaterialIcon(p, rect(), m_name, m_tone == Tone::error ? theme.scheme.error : theme.scheme.onSurfaceVariant,
                          m_px);
    }

private:
    QString m_name;
    int m_px;
    Tone m_tone;
};

QWidget* usersCentred(QWidget* parent, const QList<QWidget*>& items) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    // This stretch and the equal one after the items keep them in the vertical middle.
    column->addStretch(1);
    for (QWidget* w : items) {
        // The items are created without a parent, so the box takes ownership of them here.
        w->setParent(box);
        column->addWidget(w, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return box;
}

QLabel* usersCentredText(const QString& text) {
    auto* l = new QLabel(text);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setProperty("pvRole", QStringLiteral("muted"));
    return l;
}

}  // namespace

UsersListBody::UsersListBody(Texts texts, QWidget* parent) : QWidget(parent), m_texts(std::move(texts)) {
    // Built without a parent and handed to DesktopConstrained at the end, once its contents are
    // complete.
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(16, 12, 16, 0);
    column->setSpacing(8);
    m_search = new SearchTextField(m_texts.hint, false, inner);
    m_search->setObjectName(QStringLiteral("usersSearch"));
    column->addWidget(m_search);
    m_counter = new QLabel(inner);
    m_counter->setObjectName(QStringLiteral("usersCounter"));
    m_counter->setProperty("pvRole", QStringLiteral("muted"));
    m_counter->hide();
    column->addWidget(m_counter);
    m_stack = new QStackedWidget(inner);
    column->addWidget(m_stack, 1);

    m_loading = usersCentred(m_stack, {new BusySpinner(32, 3)});
    m_stack->addWidget(m_loading);

    m_errorText = usersCentredText(QString());
    m_errorText->setObjectName(QStringLiteral("usersError"));
    m_retry = new QPushButton(QStringLiteral("Reintentar"));
    m_retry->setIcon(materialIcon(QStringLiteral("refresh"), widgetTheme(this).scheme.onPrimary, 18));
    m_retry->setCursor(Qt::PointingHandCursor);
    m_error = usersCentred(m_stack, {new UsersIcon(QStringLiteral("error_outline"), 48, UsersIcon::Tone::error, nullptr),
                                     m_errorText, m_retry});
    m_stack->addWidget(m_error);

    m_empty = usersCentred(m_stack, {new UsersIcon(m_texts.emptyIcon, 64, UsersIcon::Tone::muted, nullptr),
                                     usersCentredText(m_texts.emptyText)});
    m_stack->addWidget(m_empty);

    m_clearSearch = new QPushButton(QStringLiteral("Limpiar búsqueda"));
    m_clearSearch->setProperty("variant", QStringLiteral("text"));
    m_clearSearch->setCursor(Qt::PointingHandCursor);
    m_noMatch = usersCentred(m_stack, {new UsersIcon(QStringLiteral("search_off"), 64, UsersIcon::Tone::muted, nullptr),
                                       usersCentredText(QStringLiteral("Sin resultados para esta búsqueda.")),
                                       m_clearSearch});
    m_stack->addWidget(m_noMatch);

    auto* scroll = new QScrollArea(m_stack);
    // Lets the host follow the viewport's width, so the cards fill the list and it scrolls only
    // when they do not fit.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_listHost = new QWidget;
    m_listLayout = new QVBoxLayout(m_listHost);
    m_listLayout->setContentsMargins(0, 4, 0, 16);
    m_listLayout->setSpacing(8);
    // The trailing stretch keeps a short list at the top; showCards inserts its cards ahead of it.
    m_listLayout->addStretch(1);
    scroll->setWidget(m_listHost);
    // No member points to this page: showCards selects it as the last one in the stack, so a new
    // page has to be added before it.
    m_stack->addWidget(scroll);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new DesktopConstrained(inner, this));

    connect(m_search, &SearchTextField::changed, this, [this](const QString& text) {
        // Stored before the signal, because the owner reads query() while handling it. Trimming
        // makes a text of spaces count as no search.
        m_query = text.trimmed();
        Q_EMIT queryChanged();
    });
    connect(m_retry, &QPushButton::clicked, this, &UsersListBody::retryRequested);
    connect(m_clearSearch, &QPushButton::clicked, this, [this] { m_search->clearSearch(); });
    // Sets m_state and the visible page together, so they agree before the owner's first call.
    showLoading();
}

QString UsersListBody::errorText() const {
    // The label keeps its old text after the error is over, so m_state decides whether it still
    // counts.
    return m_state == QLatin1String("error") ? m_errorText->text() : QString();
}

void UsersListBody::showLoading() {
    // The cards of the last list stay in their hidden page until the next showCards replaces them.
    m_state = QStringLiteral("loading");
    m_counter->hide();
    m_stack->setCurrentWidget(m_loading);
}

void UsersListBody::showError(const QString& message) {
    m_state = QStringLiteral("error");
    m_counter->hide();
    m_errorText->setText(QStringLiteral("Error: ") + message);
    m_stack->setCurrentWidget(m_error);
}

// Takes the unfiltered total and the cards that passed the filter, in display order. With a total
// of 0 the card list must be empty, since that branch returns before any card is given a parent.
void UsersListBody::showCards(int total, const QList<QWidget*>& cards, int bottomPadding) {
    for (QWidget* old : std::as_const(m_cards)) {
        // Hidden at once because deletion waits for the event loop. Until then the old cards
        // remain in the layout, where hidden widgets take no room, and a card that is handling an
        // event is not destroyed under it.
        old->hide();
        old->deleteLater();
    }
    m_cards = cards;
    // Without a query 5 users read "5 usuarios"; with a query that 2 of them match, "2 de 5
    // usuarios".
    m_counter->setText(m_query.isEmpty() ? QString::number(total) + m_texts.noun
                                         : QString::number(cards.size()) + QStringLiteral(" de ") +
                                               QString::number(total) + m_texts.noun);
    m_counter->show();
    // Tested before the cards: when there is nothing at all, a query does not turn the message
    // into "no results".
    if (total == 0) {
        m_state = QStringLiteral("empty");
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    if (cards.isEmpty()) {
        m_state = QStringLiteral("nomatch");
        m_stack->setCurrentWidget(m_noMatch);
        return;
    }
    m_state = QStringLiteral("list");
    for (int i = 0; i < cards.size(); ++i) {
        cards[i]->setParent(m_listHost);
        // Index i keeps the given order and places the new cards before the old hidden ones and
        // the stretch.
        m_listLayout->insertWidget(i, cards[i]);
        // A widget that was given a new parent stays invisible until it is shown.
        cards[i]->show();
    }
    // Replaces the bottom margin set in the constructor with the one the owner worked out for this
    // call.
    m_listLayout->setContentsMargins(0, 4, 0, bottomPadding);
    m_stack->setCurrentIndex(m_stack->count() - 1);
}

// ---- card --------------------------------------------------------------------------------------

UsersEntityCard::UsersEntityCard(Content content, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_content(std::move(content)), m_onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    // Accepts focus by Tab as well as by click; without focus the key handler would not be
    // reached.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // The fixed vertical policy holds the card at the height from sizeHint(), so a short list does
    // not stretch it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The texts are painted rather than held in labels, so assistive tools need the name from
    // here.
    setAccessibleName(m_content.title);
}

QSize UsersEntityCard::sizeHint() const {
    // A title alone gets 68 px. With a subtitle, a pill or both the height is 84, which also holds
    // three lines: 3 * 20 + 2 * 2 = 64.
    return QSize(320, m_content.subtitle.isEmpty() && m_content.pill.isEmpty() ? 68 : 84);
}

void UsersEntityCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = widgetTheme(this);
    const auto& s = theme.scheme;
    // The half-pixel inset centres the 1 px outline on whole pixels, which keeps it sharp and
    // inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(s.outlineVariant, 1));
    p.setBrush(s.surface);
    p.drawRoundedRect(frame, 12, 12);
    // Painted over the surface but before the contents, so the overlay does not tint the avatar or
    // the texts. Focus adds the 2 px outline; hover alone has none.
    if (m_hover || hasFocus()) {
        p.setPen(hasFocus() ? QPen(s.primary, 2) : Qt::NoPen);
        p.setBrush(theme.hoverOverlay);
        p.drawRoundedRect(frame, 12, 12);
    }
    // Avatar.
    const QRectF avatar(14, (height() - 44) / 2.0, 44, 44);
    p.setPen(Qt::NoPen);
    p.setBrush(m_content.active ? s.primaryContainer : s.surfaceVariant);
    p.drawRoundedRect(avatar, 12, 12);
    QColor mark = m_content.active ? s.primary : s.onSurfaceVariant;
    if (!m_content.active) mark.setAlphaF(0.7);
    // The text wins when both text and icon are set.
    if (m_content.avatarText.isEmpty()) {
        paintMaterialIcon(p, avatar, m_content.avatarIcon, mark, 22);
    } else {
        p.setFont(appFont(18, 700));
        p.setPen(mark);
        p.drawText(avatar, Qt::AlignCenter, m_content.avatarText);
    }
    // Chevron.
    const QRectF chevron(width() - 40, (height() - 24) / 2.0, 24, 24);
    paintMaterialIcon(p, chevron, QStringLiteral("chevron_right"), s.onSurfaceVariant, 22);
    // Texts.
    const int left = 72;
    // At a width of 320 the chevron starts at 280, so the texts run from 72 to 272, which is 200
    // px.
    const int right = int(chevron.left()) - 8;
    const int lines = 1 + (m_content.subtitle.isEmpty() ? 0 : 1) + (m_content.pill.isEmpty() ? 0 : 1);
    const int lineH = 20;
    // Centres the block of lines with 2 px between them: three lines in 84 px start at (84 - 60 -
    // 4) / 2 = 10, a single one in 68 px at 24.
    int y = (height() - lines * lineH - (lines - 1) * 2) / 2;
    p.setFont(appFont(14, 600));
    QColor titleColor = s.onSurface;
    if (!m_content.active) titleColor.setAlphaF(0.4);
    p.setPen(titleColor);
    // Room for the 68 px badge and the 8 px gap before it. On a 320 px card the title gets 200 -
    // 76 = 124 px, so the badge ends at 72 + 124 + 8 + 68 = 272, the right edge of the texts.
    const int badgeW = m_content.active ? 0 : 76;
    // The minimum of 20 keeps the width positive on a very narrow card.
    const QString title = p.fontMetrics().elidedText(m_content.title, Qt::ElideRight, qMax(20, right - left - badgeW));
    p.drawText(QRect(left, y, right - left, lineH), Qt::AlignLeft | Qt::AlignVCenter, title);
    if (!m_content.active) {
        // Measured while the title font is still set; the badge font chosen below would give
        // another width.
        const int x = left + p.fontMetrics().horizontalAdvance(title) + 8;
        const QRectF badge(x, y + 1, 68, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(s.errorContainer);
        p.drawRoundedRect(badge, 9, 9);
        p.setPen(s.onErrorContainer);
        p.setFont(appFont(10, 700));
        p.drawText(badge, Qt::AlignCenter, QStringLiteral("INACTIVO"));
    }
    y += lineH + 2;
    if (!m_content.subtitle.isEmpty()) {
        p.setFont(appFont(12, 400));
        p.setPen(s.onSurfaceVariant);
        p.drawText(QRect(left, y, right - left, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(m_content.subtitle, Qt::ElideRight, right - left));
        // Moves on only when a subtitle was drawn, so without one the pill takes the second line.
        y += lineH + 2;
    }
    if (!m_content.pill.isEmpty()) {
        p.setFont(appFont(11, 600));
        // The pill is its text plus 16 px, capped at the text column. A 60 px text gives 76, and
        // the elision limit of 64 leaves it whole; only a capped pill is shortened.
        const int w = qMin(right - left, p.fontMetrics().horizontalAdvance(m_content.pill) + 16);
        const QRectF pill(left, y + 1, w, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(s.secondaryContainer);
        p.drawRoundedRect(pill, 9, 9);
        p.setPen(s.onSecondaryContainer);
        p.drawText(pill, Qt::AlignCenter, p.fontMetrics().elidedText(m_content.pill, Qt::ElideRight, w - 12));
    }
}

void UsersEntityCard::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed, even when the pointer has left it, so
    // letting go outside the card cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        activate();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void UsersEntityCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        activate();
        return;
    }
    // Other keys go to the base class, which leaves them for the parent widget.
    QWidget::keyPressEvent(event);
}

void UsersEntityCard::enterEvent(QEnterEvent* event) {
    m_hover = true;
    // The overlay depends on m_hover, so the change needs a repaint to show.
    update();
    QWidget::enterEvent(event);
}

void UsersEntityCard::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

}  // namespace palvenor
