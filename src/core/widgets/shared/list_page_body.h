#pragma once

#include "core/widgets/shared/filter_chip_bar.h"
#include "core/widgets/shared/refresh_area.h"

#include <QList>
#include <QStackedWidget>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace palvenor {

class SearchTextField;

// A centred message in a list's place: icon, text and an optional text button.
class ListMessageView : public QWidget {
    Q_OBJECT
public:
    explicit ListMessageView(const QString& objectPrefix, QWidget* parent = nullptr);
    // An empty button label hides the button.
    void show(const QString& icon, const QString& text, const QString& buttonLabel, bool error = false);
    QString text() const;
    QPushButton* button() const { return m_button; }

Q_SIGNALS:
    void buttonClicked();

private:
    QLabel* m_icon;
    QLabel* m_text;
    QPushButton* m_button;
};

// The body of a searchable list page: a spinner while the list loads, a message in its place
// (failure, no match, nothing yet) or the cards, in a scroll area that refreshes on request.
class ListPageBody : public QStackedWidget {
    Q_OBJECT
public:
    // The scroll area is "<objectPrefix>List"; the message's parts are named after the prefix too.
    ListPageBody(const QString& objectPrefix, RefreshArea::Refresh refresh, QWidget* parent = nullptr);

    ListMessageView* messageView() const { return m_message; }
    RefreshArea* refreshArea() const { return m_refresh; }
    QWidget* canvas() const { return m_canvas; }
    // The cards of the given type, top to bottom.
    template <class Card>
    QList<Card*> cards() const {
        return m_canvas->findChildren<Card*>(Qt::FindDirectChildrenOnly);
    }
    // The shown message's text; empty while the spinner or the cards show.
    QString shownMessage() const;

    void showLoading();
    void showMessage(const QString& icon, const QString& text, const QString& buttonLabel, bool error = false);
    // Cards are made anew for each answer: drop the old ones, add the new ones (made with canvas()
    // as their parent, so they draw in its theme from the start), then show them.
    void clearCards();
    void addCard(QWidget* card);
    void showCards();

private:
    QWidget* m_loading;
    ListMessageView* m_message;
    RefreshArea* m_refresh;
    QWidget* m_canvas;
    QVBoxLayout* m_list;
};

// The search field of a list page in a row with the page's side padding, added to the column.
SearchTextField* addListSearchRow(QVBoxLayout* column, const QString& placeholder, const QString& objectName,
                                  QWidget* parent);
// The muted "<n> <things>" line under a list page's search, added to the column.
QLabel* addListCountLine(QVBoxLayout* column, const QString& objectName, QWidget* parent);

// One chip of a ChoiceChipBar: the value it chooses, its label, and its name after the bar's
// prefix (the value itself when empty).
struct ChipChoice {
    QString value;
    QString label;
    QString name;
};

// A row of filter chips of which one is chosen at a time; every tap, the chosen chip's too,
// reports its value.
class ChoiceChipBar : public FilterChipBar {
    Q_OBJECT
public:
    ChoiceChipBar(const QList<ChipChoice>& choices, const QString& objectPrefix, QWidget* parent = nullptr);

    // In the order given.
    QList<QPushButton*> chips() const { return m_chips; }
    void setChosen(const QString& value);

Q_SIGNALS:
    void chosen(const QString& value);

private:
    QList<ChipChoice> m_choices;
    QList<QPushButton*> m_chips;
};

}  // namespace palvenor
