#pragma once

#include "core/widgets/shared/snack_bar.h"

#include <QPushButton>
#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace palvenor {

// A filled button that shows a small turning arc instead of its text while busy.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(const QString& text, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // The text shown when not busy.
    const QString& label() const { return m_label; }
    void setLabel(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    bool m_busy = false;
    int m_angle = 0;
    QTimer* m_spin = nullptr;
};

// A text field with its caption above, an optional helper line and the validation message under
// it (hidden while valid).
class LabeledField : public QWidget {
    Q_OBJECT
public:
    LabeledField(const QString& caption, const QString& leadingIcon, QWidget* parent = nullptr);

    QLineEdit* edit() const { return m_edit; }
    QLabel* caption() const { return m_caption; }
    void setHelper(const QString& text);
    // Empty clears the message.
    void setError(const QString& message);
    QString error() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* m_caption;
    QLineEdit* m_edit;
    QAction* m_leading = nullptr;
    QString m_leadingIcon;
    QLabel* m_helper = nullptr;
    QLabel* m_error;
};

// The line that shows a failure under a form: an error icon and the text, in the error colour.
class ErrorLine : public QWidget {
    Q_OBJECT
public:
    explicit ErrorLine(QWidget* parent = nullptr);
    // Empty hides the line.
    void setMessage(const QString& message);
    QString message() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* m_icon;
    QLabel* m_text;
};

// Adds the eye button to a password field: tooltips and icon follow `shown`.
QAction* addVisibilityToggle(QLineEdit* edit, const QString& showTip, const QString& hideTip);
void setVisibilityToggle(QAction* toggle, bool shown, const QString& showTip, const QString& hideTip);

}  // namespace palvenor
