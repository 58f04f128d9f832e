#pragma once

#include "core/permissions/module_catalog.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace palvenor {

class AppRouter;
class AppShellPageBar;
class SearchTextField;

// The sections of the users module, in menu order.
enum class UsersTab { usuarios, roles };

// The section of a tab, as the module catalogue lists it.
ModuleSection usersTabSection(UsersTab tab);

// The frame of both users pages: the module page bar titled with the tab's label and carrying
// the actions, the body, and an optional floating button at the bottom right.
class UsersModuleScaffold : public QWidget {
    Q_OBJECT
public:
    UsersModuleScaffold(AppRouter& router, UsersTab tab, QWidget* body, const QList<QWidget*>& actions = {},
                        QWidget* floatingActionButton = nullptr, QWidget* parent = nullptr);

    AppShellPageBar* pageBar() const { return m_bar; }

private:
    AppShellPageBar* m_bar;
};

// The body shared by the users and roles lists: a search field, the counter, and one of a
// spinner, the error view, the first-use text, the no-match view or the cards.
class UsersListBody : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString hint;        // search hint
        QString noun;        // " usuarios"
        QString emptyIcon;   // first-use icon
        QString emptyText;   // first-use text
    };
    UsersListBody(Texts texts, QWidget* parent = nullptr);

    SearchTextField* searchField() const { return m_search; }
    QLabel* counter() const { return m_counter; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* clearSearchButton() const { return m_clearSearch; }
    // The query: the field's text trimmed.
    QString query() const { return m_query; }
    // What the list area shows: "loading", "error", "empty", "nomatch" or "list".
    QString shownState() const { return m_state; }
    QString errorText() const;
    QList<QWidget*> cards() const { return m_cards; }

    void showLoading();
    void showError(const QString& message);
    // Shows the matching cards (taking them over) out of `total` entities.
    void showCards(int total, const QList<QWidget*>& cards, int bottomPadding);

Q_SIGNALS:
    void queryChanged();
    void retryRequested();

private:
    Texts m_texts;
    QString m_query;
    QString m_state;
    SearchTextField* m_search;
    QLabel* m_counter;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QWidget* m_error;
    QLabel* m_errorText;
    QPushButton* m_retry;
    QWidget* m_empty;
    QWidget* m_noMatch;
    QPushButton* m_clearSearch;
    QWidget* m_listHost;
    QVBoxLayout* m_listLayout;
    QList<QWidget*> m_cards;
};

// One clickable row of the lists: a 44-pixel rounded avatar (a letter or an icon), the title
// (faded with an "INACTIVO" pill when inactive), an optional line and an optional pill, and a
// chevron. Click, Enter or Space calls the action.
class UsersEntityCard : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QString avatarText;  // a letter, or empty for the icon
        QString avatarIcon;
        QString title;
        QString subtitle;  // hidden when empty
        QString pill;      // hidden when empty
        bool active = true;
    };
    UsersEntityCard(Content content, std::function<void()> onTap, QWidget* parent = nullptr);

    const Content& content() const { return m_content; }
    void activate() { if (m_onTap) m_onTap(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Content m_content;
    std::function<void()> m_onTap;
    bool m_hover = false;
};

// The avatar letter of a name: its first character upper-cased, "?" when empty.
QString userAvatarLetter(const QString& name);

}  // namespace palvenor
