#pragma once

#include "core/widgets/shared/confirm_dialog.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QComboBox;
class QPushButton;
class QSpinBox;

namespace palvenor {

// Where a document goes and how many times.
struct PrinterChoice {
    QString printer;
    int copies = 1;
    bool operator==(const PrinterChoice&) const = default;
};

// The program's own "Imprimir" dialog over its window: the installed printers (the system's
// default one chosen), the number of copies, "Cancelar" and "Imprimir". Used instead of the
// system's print dialog, which came up unframed, cut its buttons and offered a PDF file first.
class PrinterChoiceDialog : public CappedDialog {
    Q_OBJECT
public:
    PrinterChoiceDialog(QWidget* parent, const QStringList& printers, const QString& defaultPrinter);

    PrinterChoice choice() const;
    QComboBox* printerBox() const { return m_printers; }
    QSpinBox* copiesBox() const { return m_copies; }
    QPushButton* printButton() const { return m_print; }
    QPushButton* cancelButton() const { return m_cancel; }

    // Asks over the parent's window; none when dismissed.
    static QCoro::Task<std::optional<PrinterChoice>> ask(QWidget* parent, QStringList printers,
                                                        QString defaultPrinter);

private:
    QComboBox* m_printers;
    QSpinBox* m_copies;
    QPushButton* m_print;
    QPushButton* m_cancel;
};

}  // namespace palvenor
