/*
 * Builds the parts of a searchable list page: a stack showing a spinner, a message or the
 * scrolling cards, and the search row, count line and choice chips to go with it. showLoading,
 * showMessage and showCards switch the stack, while clearCards and addCard change the canvas
 * without bringing it forward, so showCards has to follow them. The choice chips pair buttons with
 * values by position in two parallel lists, which must keep the same order.
 */
#include "core/widgets/shared/list_page_body.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace palvenor {

ListMessageView::ListMessageView(const QString& objectPrefix, QWidget* parent) : QWidget(parent) {
    auto* l = new QVBoxLayout(this);
    // The stretch of 1 here and of 2 at the end share out the spare height: of 90 spare pixels, 30
    // go above the icon and 60 below the button.
    l->addStretch(1);
    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    l->addWidget(m_icon, 0, Qt::AlignCenter);
    m_text = new QLabel(this);
    m_text->setObjectName(objectPrefix + QStringLiteral("Message"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);  // server messages are never markup
    // The whole width, its text centred in it: a wrapped label placed by alignment gets the width
    // of its hint and a height for another, and lost its last line.
    m_text->setContentsMargins(24, 0, 24, 0);
    l->addWidget(m_text);
    m_button = new QPushButton(this);
    m_button->setObjectName(objectPrefix + QStringLiteral("MessageButton"));
    m_button->setCursor(Qt::PointingHandCursor);
    l->addWidget(m_button, 0, Qt::AlignCenter);
    l->addStretch(2);
    connect(m_button, &QPushButton::clicked, this, &ListMessageView::buttonClicked);
}

// Hides QWidget::show() for calls made through this type. It fills in the parts and does not make
// the view visible; ListPageBody::showMessage does that by switching the stack.
void ListMessageView::show(const QString& icon, const QString& text, const QString& buttonLabel, bool error) {
    const AppTheme& theme = widgetTheme(this);
    setMaterialIcon(m_icon, icon, error ? theme.scheme.error : theme.scheme.onSurfaceVariant, 48);
    m_text->setText(text);
    m_text->setProperty("pvRole", error ? QString() : QStringLiteral("muted"));
    // A style sheet rule that selects on a dynamic property is not applied again when the property
    // changes, so the label has to be unpolished and polished to take its new role.
    m_text->style()->unpolish(m_text);
    m_text->style()->polish(m_text);
    m_button->setText(buttonLabel);
    // An error clears the variant, which gives the button the plain push button's look; other
    // messages get the text look. It needs the same repolish as the label.
    m_button->setProperty("variant", error ? QString() : QStringLiteral("text"));
    m_button->style()->unpolish(m_button);
    m_button->style()->polish(m_button);
    m_button->setVisible(!buttonLabel.isEmpty());
}

QString ListMessageView::text() const { return m_text->text(); }

ListPageBody::ListPageBody(const QString& objectPrefix, RefreshArea::Refresh refresh, QWidget* parent)
    : QStackedWidget(parent) {
    m_loading = busyPage();
    m_message = new ListMessageView(objectPrefix);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(objectPrefix + QStringLiteral("List"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_canvas = new QWidget;
    m_list = new QVBoxLayout(m_canvas);
    m_list->setContentsMargins(16, 0, 16, 16);
    m_list->setSpacing(8);
    // Takes up the height the cards leave, so a short list stays packed at the top. addCard counts
    // on this stretch staying the last item.
    m_list->addStretch(1);
    scroll->setWidget(m_canvas);
    m_refresh = new RefreshArea(scroll, std::move(refresh));
    // The spinner and message were made without a parent; adding them to the stack gives them one.
    // The first page added is the one shown at the start.
    addWidget(m_loading);
    addWidget(m_message);
    addWidget(m_refresh);
}

// The label keeps its last text while another page shows, so the current page is checked first.
QString ListPageBody::shownMessage() const { return currentWidget() == m_message ? m_message->text() : QString(); }

void ListPageBody::showLoading() { setCurrentWidget(m_loading); }

void ListPageBody::showMessage(const QString& icon, const QString& text, const QString& buttonLabel, bool error) {
    m_message->show(icon, text, buttonLabel, error);
    setCurrentWidget(m_message);
}

// Deletes at once instead of later, so cards() finds none of the old cards straight after.
// findChildren returns its own list, which the deletions do not disturb, and a deleted widget also
// leaves the layout, while the stretch, not being a widget, stays.
void ListPageBody::clearCards() {
    for (QWidget* card : m_canvas->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete card;
}

void ListPageBody::addCard(QWidget* card) {
    // With three cards and the stretch, count() is 4 and the new card goes in at index 3, after
    // the other cards.
    m_list->insertWidget(m_list->count() - 1, card);  // above the closing stretch
}

void ListPageBody::showCards() { setCurrentWidget(m_refresh); }

SearchTextField* addListSearchRow(QVBoxLayout* column, const QString& placeholder, const QString& objectName,
                                  QWidget* parent) {
    auto* search = new SearchTextField(placeholder, false, parent);
    search->setObjectName(objectName);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(search);
    column->addLayout(row);
    return search;
}

QLabel* addListCountLine(QVBoxLayout* column, const QString& objectName, QWidget* parent) {
    auto* count = new QLabel(parent);
    count->setObjectName(objectName);
    count->setProperty("pvRole", QStringLiteral("muted"));
    count->setContentsMargins(16, 0, 16, 0);
    column->addWidget(count);
    return count;
}

namespace {

// Makes the buttons without a parent, for the bar's base class to take in. With the prefix "kind",
// a choice of value "all" and no name becomes "kindall".
QList<QWidget*> makeChoiceChips(const QList<ChipChoice>& choices, const QString& objectPrefix) {
    QList<QWidget*> chips;
    for (const ChipChoice& choice : choices) {
        auto* chip = new QPushButton(choice.label);
        chip->setObjectName(objectPrefix + (choice.name.isEmpty() ? choice.value : choice.name));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        keepChipLabelWhole(chip);
        chips << chip;
    }
    return chips;
}

}  // namespace

// The base constructor runs before m_chips exists, so the buttons are read back from the chip row
// afterwards. The cast skips layout items that are not push buttons, and the order found must
// match m_choices.
ChoiceChipBar::ChoiceChipBar(const QList<ChipChoice>& choices, const QString& objectPrefix, QWidget* parent)
    : FilterChipBar(makeChoiceChips(choices, objectPrefix), nullptr, FilterChipBar::defaultPadding(), parent),
      m_choices(choices) {
    QLayout* row = chipRow()->layout();
    for (int i = 0; i < row->count(); ++i) {
        if (auto* chip = qobject_cast<QPushButton*>(row->itemAt(i)->widget())) m_chips << chip;
    }
    for (int i = 0; i < m_chips.size(); ++i) {
        const QString value = m_choices[i].value;
        connect(m_chips[i], &QPushButton::clicked, this, [this, value] {
            // A click on a checkable button toggles it, so tapping the chosen chip would uncheck
            // it; this checks it again before the value is reported. setChecked does not emit
            // clicked, so there is no loop.
            setChosen(value);
            Q_EMIT chosen(value);
        });
    }
}

// Keeps the choice single by setting every chip's state. A value that no choice has leaves them
// all unchecked. It does not emit chosen, so a page can use it to match the chips to its own
// state.
void ChoiceChipBar::setChosen(const QString& value) {
    for (int i = 0; i < m_chips.size(); ++i) m_chips[i]->setChecked(m_choices[i].value == value);
}

}  // namespace palvenor
