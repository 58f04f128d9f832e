/*
 * Assembles a form page from an app bar and a scrolling column of rows, and returns plain pointers
 * to the parts. The page owns the widgets, so a copied frame is valid only while the page lives.
 * The caller fills the rows, ends them with the save button, and then passes that button to the
 * function that switches both save buttons between idle and saving.
 */
#include "core/widgets/shared/dialog_form_frame.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/widget_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

DialogFormFrame buildDialogFormFrame(QWidget* page, const QString& title, const QString& objectPrefix) {
    DialogFormFrame frame;
    frame.page = page;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(page);
    bar->setProperty("pvRole", QStringLiteral("appBar"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 12, 8);
    frame.close = new QToolButton(bar);
    frame.close->setObjectName(objectPrefix + QStringLiteral("Close"));
    frame.close->setAutoRaise(true);
    frame.close->setToolTip(QStringLiteral("Cerrar"));
    // Needs frame.page and frame.close, both set by now.
    paintDialogFormClose(frame);
    barRow->addWidget(frame.close);
    frame.title = new QLabel(title, bar);
    frame.title->setProperty("pvRole", QStringLiteral("pageTitle"));
    // The stretch pushes the spinner and the save button to the right end of the bar.
    barRow->addWidget(frame.title, 1);
    frame.barSpinner = new BusySpinner(20, 2.5, bar);
    frame.barSpinner->hide();
    barRow->addWidget(frame.barSpinner);
    frame.barSave = new QPushButton(QStringLiteral("Guardar"), bar);
    frame.barSave->setObjectName(objectPrefix + QStringLiteral("BarSave"));
    frame.barSave->setProperty("variant", QStringLiteral("text"));
    barRow->addWidget(frame.barSave);
    column->addWidget(bar);

    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent, because setWidget below hands it to the scroll area.
    frame.host = new QWidget;
    frame.rows = new QVBoxLayout(frame.host);
    frame.rows->setContentsMargins(20, 16, 20, 20);
    frame.rows->setSpacing(6);
    scroll->setWidget(frame.host);
    column->addWidget(scroll, 1);
    return frame;
}

// The button comes back without text or icon; showDialogFormSaving supplies them, so it must run
// once before the form is seen. Rows added after this call would land below the stretch.
QPushButton* addDialogFormSave(const DialogFormFrame& frame, const QString& objectName) {
    frame.rows->addSpacing(12);
    auto* save = new QPushButton(frame.host);
    save->setObjectName(objectName);
    save->setMinimumHeight(44);
    frame.rows->addWidget(save);
    frame.rows->addStretch(1);
    return save;
}

void showDialogFormSaving(const DialogFormFrame& frame, QPushButton* save, bool saving, bool canSave) {
    // Spinner and bar button swap visibility, so one of them holds the place. Showing the spinner
    // also starts its timer.
    frame.barSpinner->setVisible(saving);
    frame.barSave->setVisible(!saving);
    // The enabled state comes from canSave alone, so a caller that wants the buttons blocked
    // during a save must pass false.
    frame.barSave->setEnabled(canSave);
    save->setEnabled(canSave);
    save->setText(saving ? QStringLiteral("Guardando...") : QStringLiteral("Guardar"));
    save->setIcon(saving ? QIcon()
                         : materialIcon(QStringLiteral("save"), widgetTheme(frame.page).scheme.onPrimary, 18));
}

void paintDialogFormClose(const DialogFormFrame& frame) {
    frame.close->setIcon(materialIcon(QStringLiteral("close"), widgetTheme(frame.page).scheme.onSurface, 22));
}

}  // namespace palvenor
