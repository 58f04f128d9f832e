#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace palvenor {

class BusySpinner;

// The frame of a form shown in a dialog and saved with "Guardar": an app bar with a close button,
// the title, a spinner while saving and a text "Guardar"; under it the rows in a scroll area.
struct DialogFormFrame {
    QWidget* page = nullptr;          // the form, whose theme the icons follow
    QToolButton* close = nullptr;     // "<objectPrefix>Close"
    QLabel* title = nullptr;
    BusySpinner* barSpinner = nullptr;  // hidden until saving
    QPushButton* barSave = nullptr;   // "<objectPrefix>BarSave"
    QWidget* host = nullptr;          // parent of the rows
    QVBoxLayout* rows = nullptr;      // where the rows go, top to bottom
};
// Lays the frame out on the page (which must have no layout yet); the buttons are not connected.
DialogFormFrame buildDialogFormFrame(QWidget* page, const QString& title, const QString& objectPrefix);
// The filled "Guardar" that ends the rows, after a little space, with the rows' stretch under it.
QPushButton* addDialogFormSave(const DialogFormFrame& frame, const QString& objectName);
// Saving shows the spinner in place of the bar's button and "Guardando..." on the filled one;
// both buttons are enabled only when the form can be saved.
void showDialogFormSaving(const DialogFormFrame& frame, QPushButton* save, bool saving, bool canSave);
// The close button's icon in the page's current theme (icons are pictures in one colour). A page
// handling its own palette change calls it: its children still hold the old palette then.
void paintDialogFormClose(const DialogFormFrame& frame);

}  // namespace palvenor
