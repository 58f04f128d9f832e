#pragma once

#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;

namespace palvenor {

// The read-only box of the picker fields, in the theme's input look: an optional label above, a
// leading icon, the chosen item's text on one line (cut with "…") or the hint, and at the end a
// clear button while something is chosen, else a search icon. A click, Enter, Space or Down opens
// the picker (openRequested); the clear button only clears (clearRequested).
class PickerFieldBox : public QWidget {
    Q_OBJECT
public:
    PickerFieldBox(const QString& label, const QString& icon, const QString& hint, QWidget* parent = nullptr);

    void setText(const QString& text);
    // A required field (a date that must stay set) offers no clear button.
    void setClearable(bool clearable);
    QString text() const { return m_text; }
    QLineEdit* box() const { return m_box; }
    QAction* clearAction() const { return m_clear; }
    bool isClearShown() const;

Q_SIGNALS:
    void openRequested();
    void clearRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();
    void showText();

    QString m_icon;
    QString m_text;
    QLabel* m_label;
    QLineEdit* m_box = nullptr;
    QAction* m_lead;
    QAction* m_clear;
    QAction* m_search;
    bool m_clearable = true;
};

}  // namespace palvenor
