#pragma once

// Walking the "Descartar cambios" question of a dialog that holds typed or chosen work, through
// the window as a person does: Escape, a click beside the panel, a button of the dialog.

#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/scrim_dialog.h"
#include "support/view_test_kit.h"

#include <QApplication>
#include <QPushButton>

namespace palvenor::test {

// The question of the dialog `inside` belongs to, waited for and made the active window (the
// keyboard and the pointer then reach it); null when none shows within the wait.
inline ConfirmDialog* discardQuestionOf(QWidget* inside, int timeoutMs = 3000) {
    auto* dialog = inside ? qobject_cast<ScrimDialog*>(inside->window()) : nullptr;
    if (!dialog) return nullptr;
    if (!waitUntil([&] { return dialog->discardQuestion() && dialog->discardQuestion()->isVisible(); }, timeoutMs)) {
        return nullptr;
    }
    auto* question = qobject_cast<ConfirmDialog*>(dialog->discardQuestion());
    if (question) QApplication::setActiveWindow(question);
    return question;
}

// How a person tries to leave a dialog.
enum class LeaveBy { escape, clickBeside, button };

inline const char* leaveByName(LeaveBy way) {
    switch (way) {
    case LeaveBy::escape: return "Escape";
    case LeaveBy::clickBeside: return "a click beside";
    case LeaveBy::button: return "its button";
    }
    return "";
}

// Tries to leave `dialog` that way (the button is the dialog's "Cancelar" or close button).
inline void tryToLeave(ScrimDialog* dialog, LeaveBy way, QWidget* button = nullptr) {
    QApplication::setActiveWindow(dialog);
    switch (way) {
    case LeaveBy::escape:
        windowKey(dialog, Qt::Key_Escape);
        break;
    case LeaveBy::clickBeside:
        // The scrim's corner: the panel is centred or along the bottom, never in the top corner.
        clickInWindow(dialog, QPoint(4, 4));
        break;
    case LeaveBy::button:
        if (button) windowClick(button);
        break;
    }
    QCoreApplication::processEvents();
}

}  // namespace palvenor::test
