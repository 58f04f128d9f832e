/*
 * Builds a small print form inside a capped dialog and hands back what was picked. ask() is the
 * whole path: it creates the dialog, waits until it is closed, reads choice() only if it was
 * accepted, and disposes of the dialog itself. The two buttons just end the dialog with accept or
 * reject, so the result code decides whether the caller gets a value or an empty optional.
 */
#include "core/widgets/shared/printer_choice_dialog.h"

#include "core/widgets/shared/bottom_sheet.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace palvenor {

PrinterChoiceDialog::PrinterChoiceDialog(QWidget* parent, const QStringList& printers, const QString& defaultPrinter)
    : CappedDialog(parent, 440) {
    setObjectName(QStringLiteral("printerChoiceDialog"));
    setWindowTitle(QStringLiteral("Imprimir"));
    auto* heading = new QLabel(QStringLiteral("Imprimir"), panel());
    heading->setProperty("pvRole", QStringLiteral("pageTitle"));
    content()->addWidget(heading);

    auto* form = new QFormLayout();
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(12);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_printers = new QComboBox(panel());
    m_printers->setObjectName(QStringLiteral("printerChoicePrinter"));
    m_printers->addItems(printers);
    // indexOf gives -1 for a default that is not in the list, and the first printer is then taken.
    const int preferred = printers.indexOf(defaultPrinter);
    m_printers->setCurrentIndex(preferred >= 0 ? preferred : 0);
    form->addRow(QStringLiteral("Impresora"), m_printers);
    m_copies = new QSpinBox(panel());
    m_copies->setObjectName(QStringLiteral("printerChoiceCopies"));
    m_copies->setRange(1, 99);
    m_copies->setValue(1);
    // Typed, not stepped: the style draws no arrows a person could aim at.
    m_copies->setButtonSymbols(QAbstractSpinBox::NoButtons);
    form->addRow(QStringLiteral("Copias"), m_copies);
    content()->addLayout(form);

    auto* row = new QHBoxLayout();
    row->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), panel());
    m_cancel->setProperty("variant", QStringLiteral("text"));
    // Without this, a focused push button in a dialog becomes its default and would take Enter
    // away from "Imprimir".
    m_cancel->setAutoDefault(false);
    m_print = new QPushButton(QStringLiteral("Imprimir"), panel());
    m_print->setObjectName(QStringLiteral("printerChoicePrint"));
    m_print->setAutoDefault(false);
    m_print->setDefault(true);
    // With no printers the combo box has no text, so choice() would carry an empty printer name.
    m_print->setEnabled(!printers.isEmpty());
    row->addWidget(m_cancel);
    row->addWidget(m_print);
    content()->addSpacing(8);
    content()->addLayout(row);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_print, &QPushButton::clicked, this, &QDialog::accept);
    m_print->setFocus();
}

PrinterChoice PrinterChoiceDialog::choice() const { return {m_printers->currentText(), m_copies->value()}; }

// Taken by value: the coroutine outlives the call, so references to the caller's strings could
// dangle.
QCoro::Task<std::optional<PrinterChoice>> PrinterChoiceDialog::ask(QWidget* parent, QStringList printers,
                                                                  QString defaultPrinter) {
    QPointer<PrinterChoiceDialog> dialog = new PrinterChoiceDialog(parent, printers, defaultPrinter);
    auto showing = showUntilClosed(QPointer<QDialog>(dialog.data()));
    co_await showing;
    std::optional<PrinterChoice> chosen;
    // The dialog may be destroyed together with its parent during the wait, which counts as
    // dismissed.
    if (dialog && dialog->result() == QDialog::Accepted) chosen = dialog->choice();
    if (dialog) dialog->deleteLater();
    co_return chosen;
}

}  // namespace palvenor
