#pragma once

#include "hardware/printer/services/print_outcome.h"

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>

class QLabel;
class QPushButton;
class QScrollArea;

namespace palvenor {

class ScannerKeyCapture;
class TicketPreviewView;

struct TicketPreviewDone {};
struct TicketPreviewReprint {};
struct TicketPreviewConfigurePrinter {};
struct TicketPreviewScanned {
    QString code;
};
using TicketPreviewResult =
    std::variant<TicketPreviewDone, TicketPreviewReprint, TicketPreviewConfigurePrinter, TicketPreviewScanned>;

// What travels in signals (a plain struct: Qt's meta-types cannot compare a variant of these).
struct TicketPreviewAnswer {
    std::optional<TicketPreviewResult> result;
};

// Builds a sale's ticket bytes: none when the sale has no document to show; a PrinterException
// (its message is shown) or any other error when they cannot be built.
using TicketBytesLoader = std::function<QCoro::Task<std::optional<QByteArray>>()>;

// The ticket that did not print, with why and the ways out. Enter and Escape close it as done; a
// barcode scanned while it has the keyboard closes it with the code, for the selling page.
class TicketPreviewPanel : public QWidget {
    Q_OBJECT
public:
    // `printFailure`: why a failed print failed, when known (said after the next step).
    TicketPreviewPanel(QString title, PrintOutcome outcome, bool dtePending, TicketBytesLoader loader,
                       QString printFailure = {}, QWidget* parent = nullptr);

    QStringList notices() const { return m_notices; }
    QStringList actionTexts() const;
    // The text the ticket area shows instead of a ticket (loading, error, no document); empty with a ticket.
    QString ticketAreaMessage() const;
    TicketPreviewView* ticketView() const { return m_view; }
    bool loaded() const { return m_loaded; }

    void close(TicketPreviewResult result);

Q_SIGNALS:
    void finished(const palvenor::TicketPreviewAnswer& answer);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<void> loadBytes(TicketBytesLoader loader);
    void showMessage(const QString& icon, const QString& text);

    QStringList m_notices;
    QList<QPushButton*> m_actions;
    QWidget* m_area = nullptr;
    QLabel* m_areaIcon = nullptr;
    QLabel* m_areaText = nullptr;
    QScrollArea* m_scroll = nullptr;
    TicketPreviewView* m_view = nullptr;
    ScannerKeyCapture* m_capture = nullptr;
    bool m_loaded = false;
    bool m_closed = false;
};

// The window holding a panel: a dialog of at most 480 x 820 on windows wider than 900, else a
// sheet along the bottom at 92 % of the height. Closing it without a button gives no answer.
class TicketPreviewHost : public QDialog {
    Q_OBJECT
public:
    TicketPreviewHost(TicketPreviewPanel* panel, QWidget* window);
    bool isSheet() const { return m_sheet; }
    TicketPreviewPanel* panel() const { return m_panel; }

Q_SIGNALS:
    void answered(const palvenor::TicketPreviewAnswer& answer);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TicketPreviewPanel* m_panel;
    bool m_sheet = false;
};

// Opens the preview over the context's window; completes with the panel's answer or none.
QCoro::Task<std::optional<TicketPreviewResult>> showTicketPreview(QWidget* context, QString title,
                                                                  PrintOutcome outcome, bool dtePending,
                                                                  TicketBytesLoader loader, QString printFailure = {});

}  // namespace palvenor
