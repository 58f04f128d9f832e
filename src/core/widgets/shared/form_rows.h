#pragma once

#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace palvenor {

// The frame of a back-office form page (product, category): an optional app bar with the title and
// a delete button, over a scrolling column at most 560 wide, centred.
struct FormPageFrame {
    QWidget* host = nullptr;       // parent of the rows
    QVBoxLayout* rows = nullptr;   // where the rows go, top to bottom
    QLabel* title = nullptr;       // none without an app bar
    QToolButton* deleteButton = nullptr;  // none unless asked for
};
// Lays the frame out on the page (which must have no layout yet).
FormPageFrame buildFormPageFrame(QWidget* page, bool appBar, const QString& title, bool deleteButton);

// A labelled line field: the label above, the field, and (when asked) an error line under it,
// hidden until showFieldError gives it a text.
struct FormTextRow {
    QLabel* label = nullptr;
    QLineEdit* field = nullptr;
    QLabel* error = nullptr;
};
FormTextRow addFormTextRow(QVBoxLayout* rows, QWidget* host, const QString& label, const QString& objectName,
                           bool withError);

QLabel* formFieldLabel(const QString& text, QWidget* parent);
// The error line under a field, hidden until showFieldError gives it a text.
QLabel* formErrorLine(QWidget* parent);
// A muted line under a field.
QLabel* formNote(const QString& text, QWidget* parent);
// Shows the error under the field and marks the field (an empty error clears both); any later
// change of the field's text clears them again.
void showFieldError(QLabel* errorLine, QLineEdit* field, const QString& error);
// Brings a field refused on submit into sight with its error line, once the line is laid out:
// the scroll area around the field scrolls to both, and the focus goes to the field to fix.
void revealFieldError(QWidget* field, QWidget* errorLine);
// A check box with a muted explanation under its text; subtitleOut receives that line.
QWidget* formCheckRow(QCheckBox* box, const QString& subtitle, QWidget* parent, QLabel** subtitleOut = nullptr);
// The filled button that ends the form, after a little space; the column's stretch goes under it.
void addFormSubmit(QVBoxLayout* rows, QWidget* button);

}  // namespace palvenor
