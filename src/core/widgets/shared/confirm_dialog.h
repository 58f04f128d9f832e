#pragma once

#include "core/widgets/shared/scrim_dialog.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace palvenor {

// A dialog of capped width over a scrim, closed by Escape or a click outside its panel; the
// content goes into content().
class CappedDialog : public ScrimDialog {
    Q_OBJECT
public:
    static constexpr int kDefaultMaxWidth = 560;
    explicit CappedDialog(QWidget* parent, int maxWidth = kDefaultMaxWidth);
    QVBoxLayout* content() const { return m_content; }

private:
    QVBoxLayout* m_content;
};

// A yes/no question: title, message, "Cancelar" and the confirming action. Dismissing it in any
// way counts as no.
class ConfirmDialog : public CappedDialog {
    Q_OBJECT
public:
    ConfirmDialog(QWidget* parent, const QString& title, const QString& message, const QString& confirmLabel,
                  bool destructive = false);

    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    QString messageText() const;

    // Opens the question over the parent's window; true only when confirmed.
    static QCoro::Task<bool> ask(QWidget* parent, QString title, QString message, QString confirmLabel,
                                 bool destructive = false);

private:
    QLabel* m_message;
    QPushButton* m_confirm;
    QPushButton* m_cancel;
};

}  // namespace palvenor
