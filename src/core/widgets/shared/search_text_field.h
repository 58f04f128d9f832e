#pragma once

#include <QIcon>
#include <QLineEdit>
#include <QString>

class QAction;

namespace palvenor {

// A one-line search box: a search icon in front, the hint, and a clear button at the end
// while there is text (also text set by code). It does not wait for pauses: callers that
// query a service delay the query themselves.
class SearchTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchTextField(const QString& hint = QString(), bool autofocus = false, QWidget* parent = nullptr);

    QAction* clearAction() const { return m_clear; }
    bool isClearVisible() const;

    // Empties the field, reports the empty text through changed(), then cleared().
    void clearSearch();

Q_SIGNALS:
    // Every edit by the user, and the clear button.
    void changed(const QString& text);
    void cleared();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    QIcon clearIcon() const;

    QAction* m_search;
    QAction* m_clear;
    bool m_autofocus;
    bool m_autofocusDone = false;
};

}  // namespace palvenor
