/*
 * Shows the promotions list with its search, filter chip and cards, and puts the form on top of it
 * as a second page of a stack. Input goes one way, into the notifier, and comes back through its
 * changed signal to render, which shows a spinner, a message or the cards according to the state.
 * A tapped card or the new-promotion button leads to openForm; the form's closed signal leads to
 * closeForm, which drops the form and loads the list again. The constructor calls render last,
 * because render touches nearly every widget built before it.
 */
#include "features/promotions/presentation/promotions_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/filter_chip_bar.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/promotions/domain/promotion_summary.h"
#include "features/promotions/presentation/promotion_form_page.h"
#include "features/promotions/presentation/promotion_list_notifier.h"
#include "features/reports/presentation/sales_module_scaffold.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// The colours are written into the style sheet once, so a badge keeps those of the scheme it was
// created with.
QLabel* promotionsPageBadge(const QString& text, const QColor& bg, const QColor& fg, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(appFont(11, 700));
    l->setStyleSheet(
        QStringLiteral("background: %1; color: %2; border-radius: 6px; padding: 2px 6px;").arg(cssColor(bg), cssColor(fg)));
    return l;
}

}  // namespace

// Only exactly 1 takes the singular: 0 gives "0 promociones", 1 gives "1 promoción".
QString promotionCountText(qsizetype count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" promoción") : QStringLiteral(" promociones"));
}

PromotionCard::PromotionCard(const pricing::PromotionSyncItem& item, QWidget* parent) : QWidget(parent), m_item(item) {
    // The theme is looked up through the parent, or through the card itself when it is built
    // without one.
    const ColorScheme& scheme = widgetTheme(parent ? parent : this).scheme;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_card = new ClickableCard(this);
    m_card->setObjectName(QStringLiteral("promotionCard"));
    m_card->setAccessibleName(item.promotion.name);
    m_card->setCursor(Qt::PointingHandCursor);
    outer->addWidget(m_card);
    auto* row = new QHBoxLayout(m_card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(cardIconTile(QStringLiteral("local_offer"), m_card), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    // The label may cut the name on screen, while title() reads the full text back. The stretch of
    // 1 gives the name the spare width and leaves the badge its own size.
    m_title = new ElidedLabel(item.promotion.name, 1, m_card);
    m_title->setFont(appFont(14, 600));
    titleRow->addWidget(m_title, 1);
    // This badge enters m_badges first, which fixes the order badges() reports: an inactive,
    // exclusive promotion of priority 5 gives "INACTIVO", "P5", "Exclusiva".
    if (!item.active) {
        auto* badge = promotionsPageBadge(QStringLiteral("INACTIVO"), scheme.errorContainer, scheme.onErrorContainer, m_card);
        badge->setObjectName(QStringLiteral("promotionInactiveBadge"));
        titleRow->addWidget(badge, 0);
        m_badges << badge;
    }
    texts->addLayout(titleRow);
    m_summary = new ElidedLabel(pricing::promotionSummary(item), 2, m_card);
    m_summary->setFont(appFont(12, 400));
    m_summary->setProperty("pvRole", QStringLiteral("muted"));
    texts->addWidget(m_summary);
    if (item.promotion.priority != 0 || item.promotion.exclusive) {
        auto* badges = new QHBoxLayout;
        badges->setSpacing(6);
        // Zero is the one priority without a badge; a negative one is shown too, so -1 reads
        // "P-1".
        if (item.promotion.priority != 0) {
            auto* b = promotionsPageBadge(QStringLiteral("P") + QString::number(item.promotion.priority),
                                          scheme.secondaryContainer, scheme.onSecondaryContainer, m_card);
            badges->addWidget(b);
            m_badges << b;
        }
        if (item.promotion.exclusive) {
            auto* b = promotionsPageBadge(QStringLiteral("Exclusiva"), scheme.tertiaryContainer,
                                          scheme.onTertiaryContainer, m_card);
            badges->addWidget(b);
            m_badges << b;
        }
        badges->addStretch(1);
        texts->addLayout(badges);
    }
    row->addLayout(texts, 1);
    row->addWidget(cardChevron(m_card));
    // The signal carries the whole item, so the page can open the form without looking the
    // promotion up in a list that may have been reloaded.
    connect(m_card, &ClickableCard::clicked, this, [this] { Q_EMIT tapped(m_item); });
}

QString PromotionCard::title() const { return m_title->fullText(); }
QString PromotionCard::summary() const { return m_summary->fullText(); }

QStringList PromotionCard::badges() const {
    QStringList out;
    for (QLabel* l : m_badges) out << l->text();
    return out;
}

// Builds the widgets first, then connects them, then renders. The notifier comes from the
// container and may already hold a state and filters, which is why the search field and the first
// render read from it.
PromotionsPage::PromotionsPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(container.readShared(promotionListProvider)) {
    setObjectName(QStringLiteral("promotionsPage"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);

    m_search = new SearchTextField(QStringLiteral("Buscar promoción"), false, body);
    m_search->setObjectName(QStringLiteral("promotionsSearch"));
    // The list is never filtered by a text the field does not show.
    m_search->setText(m_notifier->search());
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 0, 16, 0);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);

    // Checked means that withdrawn promotions are listed as well, the opposite sense of the
    // notifier's onlyActive.
    m_chip = new QPushButton(QStringLiteral("Ver dadas de baja"));
    m_chip->setObjectName(QStringLiteral("promotionsInactiveChip"));
    m_chip->setProperty("variant", QStringLiteral("chip"));
    m_chip->setCheckable(true);
    m_chip->setCursor(Qt::PointingHandCursor);
    keepChipLabelWhole(m_chip);
    m_chipBar = new FilterChipBar({m_chip}, nullptr, FilterChipBar::defaultPadding(), body);
    column->addWidget(m_chipBar);
    m_count = new QLabel(body);
    m_count->setObjectName(QStringLiteral("promotionsCount"));
    m_count->setProperty("pvRole", QStringLiteral("muted"));
    m_count->setFont(appFont(12, 400));
    m_count->setContentsMargins(16, 0, 16, 0);
    column->addWidget(m_count);

    // One view shows at a time: spinner, message or list. The three are created without a parent
    // and get one when they are added to the stack below.
    m_stack = new QStackedWidget(body);
    m_loadingView = new QWidget;
    {
        auto* l = new QVBoxLayout(m_loadingView);
        l->addStretch(1);
        l->addWidget(new BusySpinner(32, 3, m_loadingView), 0, Qt::AlignCenter);
        l->addStretch(1);
    }
    m_messageView = new QWidget;
    {
        auto* l = new QVBoxLayout(m_messageView);
        l->setContentsMargins(32, 24, 32, 24);
        l->setSpacing(8);
        l->addStretch(1);
        m_messageIcon = new QLabel(m_messageView);
        m_messageIcon->setAlignment(Qt::AlignCenter);
        l->addWidget(m_messageIcon);
        m_messageTitle = new QLabel(m_messageView);
        m_messageTitle->setObjectName(QStringLiteral("promotionsMessageTitle"));
        m_messageTitle->setFont(appFont(16, 700));
        m_messageTitle->setAlignment(Qt::AlignCenter);
        m_messageTitle->setWordWrap(true);
        l->addWidget(m_messageTitle);
        m_messageText = new QLabel(m_messageView);
        m_messageText->setObjectName(QStringLiteral("promotionsMessageText"));
        m_messageText->setProperty("pvRole", QStringLiteral("muted"));
        m_messageText->setAlignment(Qt::AlignCenter);
        m_messageText->setWordWrap(true);
        l->addWidget(m_messageText);
        m_retry = new QPushButton(QStringLiteral("Reintentar"), m_messageView);
        m_retry->setObjectName(QStringLiteral("promotionsRetry"));
        m_retry->setProperty("variant", QStringLiteral("outlined"));
        m_retry->setCursor(Qt::PointingHandCursor);
        l->addSpacing(8);
        l->addWidget(m_retry, 0, Qt::AlignCenter);
        l->addStretch(2);
        // Repeats the load with the filters the notifier holds now, which may be newer than those
        // of the failed request.
        connect(m_retry, &QPushButton::clicked, this, [this] { startDetached(m_notifier->load()); });
    }
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("promotionsList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listCanvas = new QWidget;
    m_list = new QVBoxLayout(m_listCanvas);
    m_list->setContentsMargins(16, 0, 16, ListPrimaryAction::listBottomPadding(this));
    m_list->setSpacing(8);
    // The trailing stretch keeps a short list at the top; render inserts the cards before it, so
    // it has to stay the last item.
    m_list->addStretch(1);
    scroll->setWidget(m_listCanvas);
    // The lambda holds its own shared pointer to the notifier instead of going through the page,
    // and returns the load's task rather than detaching it.
    m_refresh = new RefreshArea(scroll, [n = m_notifier] { return n->load(); });
    m_stack->addWidget(m_loadingView);
    m_stack->addWidget(m_messageView);
    m_stack->addWidget(m_refresh);
    column->addWidget(m_stack, 1);

    // The bar button and the floating button share this action; nullopt opens the form for a new
    // promotion.
    m_actions = new ListActionButtons(QStringLiteral("Nueva promoción"), QStringLiteral("promotionsNew"),
                                      [this] { openForm(std::nullopt); });
    for (QPushButton* b : {m_actions->barButton(), m_actions->fab()}) {
        b->setIcon(materialIcon(QStringLiteral("add"), widgetTheme(this).scheme.onPrimary, 18));
    }
    auto* scaffold = new SalesModuleScaffold(container.read(routerProvider), SalesTab::promociones,
                                             new DesktopConstrained(body), m_actions->barActions(), nullptr);
    // The scaffold takes the bar actions in its constructor, so the buttons can be attached to it
    // only after it exists.
    m_actions->attach(scaffold);
    m_listPage = scaffold;
    // The list page stays in this stack while a form is open, so its search text and widgets are
    // still there on return.
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(scaffold);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pages);

    // Connected after the field received its initial text, so filling it in starts no load. Each
    // later change starts one without waiting for the previous.
    connect(m_search, &SearchTextField::changed, this,
            [this](const QString& text) { startDetached(m_notifier->setSearch(text)); });
    // The sense is inverted here: checking the chip asks for onlyActive = false. render applies
    // the same inversion in the other direction.
    connect(m_chip, &QPushButton::toggled, this,
            [this](bool selected) { startDetached(m_notifier->setOnlyActive(!selected)); });
    connect(m_notifier.get(), &StateHolderBase::changed, this, &PromotionsPage::render);
    render();  // the list of an earlier visit, until a load replaces it
}

PromotionsPage::~PromotionsPage() = default;

PromotionFormPage* PromotionsPage::form() const { return m_form; }

// Reads the cards from the canvas's direct children, so there is no second list to keep in step.
// They come in list order because render creates them in that order.
QList<PromotionCard*> PromotionsPage::cards() const {
    return m_listCanvas->findChildren<PromotionCard*>(Qt::FindDirectChildrenOnly);
}

// Answers from the notifier's state, not from the visible widget. After the two returns only the
// loaded alternative is left, so loaded() is not null in the last line.
QString PromotionsPage::shownState() const {
    const PromotionListState& state = m_notifier->state();
    if (std::holds_alternative<PromotionListLoading>(state)) return QStringLiteral("loading");
    if (std::holds_alternative<PromotionListFailure>(state)) return QStringLiteral("failure");
    return m_notifier->loaded()->promotions.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

// The labels keep their last texts when another view takes over, hence the check that the message
// view is the current one.
QString PromotionsPage::messageTitle() const {
    return m_stack->currentWidget() == m_messageView ? m_messageTitle->text() : QString();
}

QString PromotionsPage::messageText() const {
    return m_stack->currentWidget() == m_messageView ? m_messageText->text() : QString();
}

// Serves both the failure and the empty list; only the failure offers the retry button. The icon
// is drawn for the current device pixel ratio to stay sharp on scaled screens.
void PromotionsPage::showMessage(const QString& icon, const QString& title, const QString& text, bool retry) {
    m_messageIcon->setPixmap(
        materialIconPixmap(icon, widgetTheme(this).scheme.onSurfaceVariant, 48, devicePixelRatioF()));
    m_messageTitle->setText(title);
    m_messageText->setText(text);
    m_retry->setVisible(retry);
    m_stack->setCurrentWidget(m_messageView);
}

// Rebuilds the view from the notifier's state alone, so it can run any number of times. It must
// not run from within a card's own signal, since it deletes the cards at once.
void PromotionsPage::render() {
    const PromotionListState& state = m_notifier->state();
    const PromotionListLoaded* loaded = m_notifier->loaded();
    // Chip and count describe a loaded answer, so they are hidden while loading and after a
    // failure.
    m_chipBar->setVisible(loaded != nullptr);
    m_count->setVisible(loaded != nullptr);
    if (loaded) {
        // Without the blocker, setChecked could emit toggled, which would call setOnlyActive and
        // start another load from inside the rendering of this one. The chip follows the filter
        // the list was loaded with: onlyActive = false shows it checked.
        QSignalBlocker block(m_chip);
        m_chip->setChecked(!loaded->onlyActive);
        m_count->setText(promotionCountText(loaded->promotions.size()));
    }
    if (std::holds_alternative<PromotionListLoading>(state)) {
        m_stack->setCurrentWidget(m_loadingView);
        return;
    }
    if (const auto* failure = std::get_if<PromotionListFailure>(&state)) {
        showMessage(QStringLiteral("cloud_off"), QStringLiteral("No se pudieron cargar las promociones"), failure->message,
                    true);
        return;
    }
    // cards() returns a separate list, so deleting while looping over it is fine. Deleting a card
    // also takes it out of the layout, which leaves just the stretch and makes index 0 the right
    // place for the first new card. This runs before the empty check so that an empty answer
    // clears the old cards too.
    for (PromotionCard* card : cards()) delete card;
    if (loaded->promotions.isEmpty()) {
        showMessage(QStringLiteral("local_offer"), QStringLiteral("Sin promociones"),
                    QStringLiteral("Una promoción baja el precio en la caja automáticamente: un 3x2, un porcentaje por "
                                   "categoría, un combo."),
                    false);
        return;
    }
    int at = 0;
    for (const pricing::PromotionSyncItem& item : loaded->promotions) {
        auto* card = new PromotionCard(item, m_listCanvas);
        connect(card, &PromotionCard::tapped, this, [this](const pricing::PromotionSyncItem& i) { openForm(i); });
        // Counting up from 0 keeps the server's order and pushes the stretch down: with three
        // cards they sit at 0, 1 and 2 and the stretch at 3.
        m_list->insertWidget(at++, card);
    }
    m_stack->setCurrentWidget(m_refresh);
}

// An item opens the form for editing it, nullopt for creating one.
void PromotionsPage::openForm(std::optional<pricing::PromotionSyncItem> item) {
    // One form at a time: a second request is ignored while one is open, so what is being edited
    // is not replaced.
    if (m_form) return;
    m_form = new PromotionFormPage(m_container, std::move(item));
    m_pages->addWidget(m_form);
    m_pages->setCurrentWidget(m_form);
    // Moves the keyboard from the list's search field or button to the form.
    m_form->setFocus();
    connect(m_form, &PromotionFormPage::closed, this, &PromotionsPage::closeForm);
}

void PromotionsPage::closeForm() {
    if (!m_form) return;
    PromotionFormPage* form = m_form;
    // Cleared first, so form() reports none from here on, a repeated closed signal returns at the
    // check above, and openForm can make a new form before the old one is destroyed.
    m_form = nullptr;
    m_pages->setCurrentWidget(m_listPage);
    // removeWidget neither deletes the form nor takes away its parent, so it is hidden and deleted
    // separately.
    m_pages->removeWidget(form);
    form->hide();
    // This slot runs from the form's own closed signal, so the deletion waits for the event loop;
    // deleting it here would destroy the sender while its code is still running.
    form->deleteLater();
    // However the form was left, the list comes again from the server.
    startDetached(m_notifier->load());
}

}  // namespace palvenor
