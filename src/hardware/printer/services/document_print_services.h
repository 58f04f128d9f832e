#pragma once

#include "core/providers/container.h"
#include "hardware/printer/services/print_outcome.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

// The count ticket of a cash shift.
class CashArqueoPrintService {
public:
    explicit CashArqueoPrintService(Container& container) : m_container(container) {}

    // Never throws: a failure after the printer check is `failed` (its cause logged).
    QCoro::Task<PrintOutcome> printForSession(QString shiftLocalId);

private:
    Container& m_container;
};

// The signed factura as a Letter PDF (the tax copy and the transferable copy), rendered by the
// document signer, for the print dialog or a file.
class FacturaPrintService {
public:
    explicit FacturaPrintService(Container& container) : m_container(container) {}

    // FacturaPrintException when the signer is missing or refuses; FacturaOutputException when the
    // PDF was made but the printer or the file refused it.
    QCoro::Task<void> printDte(QString dteXml);
    // True when saved, false when the user cancelled the dialog; failures as printDte.
    QCoro::Task<bool> downloadDte(QString dteXml, QString suggestedFileName);
    // The PDF itself.
    QCoro::Task<QByteArray> generatePdfBytes(QString dteXml);

private:
    Container& m_container;
};

extern Provider<CashArqueoPrintService> cashArqueoPrintServiceProvider;
extern Provider<FacturaPrintService> facturaPrintServiceProvider;

}  // namespace palvenor
