#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace palvenor {

// A form that knows of changes no text field shows as typed (a choice in a picker, a segmented
// control, lines added to a list): the dialog around it asks before throwing them away.
class UnsavedWork {
public:
    virtual ~UnsavedWork() = default;
    // True while the form holds changes that closing it would lose.
    virtual bool hasUnsavedWork() const = 0;
};

// True while a text field under `root` holds what a person typed there (a search box holds no
// work, a read-only field none either).
bool holdsTypedText(const QWidget* root);
// Typed text, or a form under `root` that reports work of its own through UnsavedWork.
bool holdsUnsavedWork(const QWidget* root);

class ConfirmDialog;

// The one question before typed or chosen work is thrown away: "Descartar cambios", the message
// (by default that changes are not saved), "Seguir editando" and the destructive "Descartar",
// named "discardChangesDialog" unless `objectName` says otherwise. Made, not shown.
ConfirmDialog* makeDiscardQuestion(QWidget* context, const QString& message = {}, const QString& objectName = {});
// Shows that question; true only when the person chose to discard.
QCoro::Task<bool> askDiscardChanges(QWidget* context, QString message = {}, QString objectName = {});
// Shows a question made by makeDiscardQuestion and deletes it afterwards; true only on "Descartar".
QCoro::Task<bool> answerOf(QPointer<ConfirmDialog> question);

}  // namespace palvenor
