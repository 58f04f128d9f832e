#pragma once

#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/search_sheet.h"

#include <QString>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace palvenor {

class SearchTextField;

// The shape of the form's choice sheets (brand, category): a header with the title, "Nueva" and
// the button that chooses nothing; the search field; and a body that shows a spinner, a centred
// message (with "Reintentar" when asked) or the rows. The owner fills the body and reacts to the
// signals; a picked row or the "none" button accept the sheet through the owner.
class PickerSheet : public BottomSheet {
    Q_OBJECT
public:
    struct Setup {
        QString name;        // object names: <name>Sheet, <name>New, <name>None, <name>Search, ...
        QString title;       // "Seleccionar marca"
        QString noneLabel;   // "Sin marca"
        QString searchHint;  // "Buscar o crear marca…"
        bool focusSearch = false;
    };

    PickerSheet(const Setup& setup, QWidget* parent);

    SearchTextField* searchField() const { return m_search; }
    QListView* list() const { return m_list; }
    PickerListModel* model() const { return m_model; }
    QPushButton* newButton() const { return m_new; }
    QPushButton* noneButton() const { return m_none; }
    QPushButton* retryButton() const { return m_retry; }
    // The message shown, empty while the spinner or the rows are.
    QString messageText() const;
    bool showsRows() const;

    void showLoading();
    void showMessage(const QString& text, bool error, bool offerRetry = false);
    void showRows(int count, PickerListModel::RowAt rowAt);

Q_SIGNALS:
    void newRequested();
    void noneRequested();
    void retryRequested();
    // A click, a tap or Enter on a row.
    void rowChosen(int row);

private:
    SearchTextField* m_search;
    QPushButton* m_new;
    QPushButton* m_none;
    QStackedWidget* m_stack;
    QWidget* m_spinner;
    QWidget* m_messageView;
    QLabel* m_message;
    QPushButton* m_retry;
    QListView* m_list;
    PickerListModel* m_model;
};

}  // namespace palvenor
