/*
 * Shows a ticket after a sale, with notices about what went wrong and buttons for what to do next,
 * and hands the user's choice back to a coroutine. showTicketPreview puts a TicketPreviewPanel
 * inside a TicketPreviewHost dialog and waits for the host's answered signal. Buttons, keys and
 * scanned codes all go through the panel's close, which emits finished once; the host passes that
 * on as answered and then accepts. The ticket's bytes load in the background meanwhile, so the
 * user can answer before they arrive.
 */
#include "hardware/printer/ticket_preview_panel.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"
#include "hardware/printer/printer_exception.h"
#include "hardware/printer/ticket_preview_view.h"
#include "hardware/scanner/scanner_key_capture.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace palvenor {

// Builds the header, the notices, the ticket area and the buttons in that order, then starts
// loading. The loader must come last, because loadBytes writes into the widgets of the ticket
// area.
TicketPreviewPanel::TicketPreviewPanel(QString title, PrintOutcome outcome, bool dtePending, TicketBytesLoader loader,
                                       QString printFailure, QWidget* parent)
    : QWidget(parent) {
    // Lets the panel itself hold the keyboard focus, which showTicketPreview gives it once the
    // dialog is open.
    setFocusPolicy(Qt::StrongFocus);
    const AppTheme& theme = widgetTheme(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    setMaterialIcon(icon, QStringLiteral("receipt_long"), theme.scheme.onSurface, 24);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setStyleSheet(TextStyle(18, 600, theme.scheme.onSurface).css());
    header->addWidget(icon);
    header->addWidget(titleLabel, 1);
    column->addLayout(header);

    if (outcome == PrintOutcome::noPrinter) {
        m_notices << QString::fromUtf8("No se imprimió: el terminal no tiene impresora configurada.");
    }
    if (outcome == PrintOutcome::failed) m_notices << printFailedMessage(printFailure);
    if (dtePending) m_notices << QString::fromUtf8("El documento tributario quedó pendiente de emisión.");
    // The box exists only when there is something to say. A missing printer and a pending document
    // can both apply and then take a line each.
    if (!m_notices.isEmpty()) {
        auto* box = new QFrame(this);
        box->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 8px; }")
                               .arg(theme.scheme.tertiaryContainer.name()));
        auto* row = new QHBoxLayout(box);
        auto* warn = new QLabel(box);
        setMaterialIcon(warn, QStringLiteral("warning_amber"), theme.scheme.onTertiaryContainer, 20);
        auto* text = new QLabel(m_notices.join(QLatin1Char('\n')), box);
        text->setWordWrap(true);
        text->setStyleSheet(TextStyle(13, 500, theme.scheme.onTertiaryContainer).css());
        row->addWidget(warn, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        column->addWidget(box);
    }

    m_area = new QWidget(this);
    auto* areaColumn = new QVBoxLayout(m_area);
    areaColumn->setContentsMargins(0, 0, 0, 0);
    m_areaIcon = new QLabel(m_area);
    m_areaIcon->setAlignment(Qt::AlignCenter);
    m_areaText = new QLabel(QStringLiteral("Cargando…"), m_area);
    m_areaText->setAlignment(Qt::AlignCenter);
    m_areaText->setWordWrap(true);
    m_areaText->setStyleSheet(TextStyle(14, 400, theme.scheme.onSurfaceVariant).css());
    m_scroll = new QScrollArea(m_area);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The paper sits on the panel's own background.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
    // Starts hidden, with the loading text in its place, until loadBytes has a ticket to show.
    m_scroll->hide();
    areaColumn->addStretch(1);
    areaColumn->addWidget(m_areaIcon);
    areaColumn->addWidget(m_areaText);
    areaColumn->addStretch(1);
    // While the scroll area is hidden, the two stretches centre the message. Once shown, its
    // factor of 100 against 1 and 1 gives it nearly all the spare height.
    areaColumn->addWidget(m_scroll, 100);
    column->addWidget(m_area, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto addAction = [&](const QString& text, const char* variant, TicketPreviewResult result) {
        auto* button = new QPushButton(text, this);
        // Keeps the dialog from choosing one of these as the button Enter presses, since Enter
        // means done here.
        button->setAutoDefault(false);
        if (variant) button->setProperty("variant", QString::fromLatin1(variant));
        // The result is captured by value because addAction's own variables are gone by the time
        // of a click.
        connect(button, &QPushButton::clicked, this, [this, result] { close(result); });
        actions->addWidget(button);
        m_actions << button;
    };
    // No PDF action: this system signs locally, and that action exists only for remote signing.
    if (outcome == PrintOutcome::noPrinter) addAction(QStringLiteral("Configurar impresora"), "outlined", TicketPreviewConfigurePrinter{});
    if (outcome == PrintOutcome::failed) addAction(QStringLiteral("Reimprimir"), "outlined", TicketPreviewReprint{});
    addAction(QStringLiteral("Listo (Enter)"), nullptr, TicketPreviewDone{});
    column->addLayout(actions);

    // Scans count while the panel is unanswered and its page has the keyboard. A complete code
    // closes the preview and travels in the answer, so the caller can go on with it.
    m_capture = new ScannerKeyCapture(
        this, {[this] { return !m_closed && ScannerKeyCapture::pageHasKeyboard(this); }, [](const QString&) {},
               [this](const QString& code) { close(TicketPreviewScanned{code}); }, {}});

    // Nothing awaits this task, which is why loadBytes turns every exception from the loader into
    // a message.
    startDetached(loadBytes(std::move(loader)));
}

QStringList TicketPreviewPanel::actionTexts() const {
    QStringList out;
    for (const QPushButton* b : m_actions) out << b->text();
    return out;
}

QString TicketPreviewPanel::ticketAreaMessage() const {
    // isVisibleTo asks whether the scroll area would show within its parent, so the answer is
    // right even before the panel is on screen.
    return m_scroll->isVisibleTo(m_area) ? QString() : m_areaText->text();
}

void TicketPreviewPanel::showMessage(const QString& icon, const QString& text) {
    const AppTheme& theme = widgetTheme(this);
    // The colour follows from the icon: error_outline is drawn in the error colour, others in the
    // neutral one.
    setMaterialIcon(m_areaIcon, icon, icon == QStringLiteral("error_outline") ? theme.scheme.error
                                                                             : theme.scheme.onSurfaceVariant,
                    40);
    m_areaText->setText(text);
}

// Takes the loader by value so that it lives in the coroutine's frame for as long as the task it
// started.
QCoro::Task<void> TicketPreviewPanel::loadBytes(TicketBytesLoader loader) {
    // The panel can be closed and deleted while the bytes load; the guarded pointer turns null
    // then, and the check after the wait stops before any member is touched.
    QPointer<TicketPreviewPanel> self(this);
    std::optional<QByteArray> bytes;
    QString failure;
    try {
        auto task = loader();
        bytes = co_await task;
    } catch (const PrinterException& e) {
        // A PrinterException carries a text meant for display; other exceptions get a general
        // sentence instead.
        failure = e.message();
    } catch (...) {
        failure = QStringLiteral("No se pudo generar la vista del documento.");
    }
    if (!self) co_return;
    m_loaded = true;
    if (!failure.isEmpty()) {
        showMessage(QStringLiteral("error_outline"), failure);
    } else if (!bytes || bytes->isEmpty()) {
        showMessage(QStringLiteral("receipt_long"), QStringLiteral("Esta venta no tiene documento para mostrar."));
    } else {
        m_view = new TicketPreviewView;
        m_view->setStyleSheet(QStringLiteral("background: transparent;"));
        m_view->setBytes(*bytes);
        // The scroll area takes ownership of the view. It is still hidden at this point, so
        // showing it below shows the view as well.
        m_scroll->setWidget(m_view);
        m_areaIcon->hide();
        m_areaText->hide();
        m_scroll->show();
    }
}

// The first answer wins. The flag is set before the signal goes out, so a second key, click or
// scan, even one arriving during the emit, does nothing.
void TicketPreviewPanel::close(TicketPreviewResult result) {
    if (m_closed) return;
    m_closed = true;
    Q_EMIT finished(TicketPreviewAnswer{std::move(result)});
}

// Handles keys that reach the panel; the host repeats this for those that reach the dialog
// instead.
void TicketPreviewPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        close(TicketPreviewDone{});
        return;
    }
    QWidget::keyPressEvent(event);
}

// Chooses its shape from the width of the window it covers, or of the primary screen when there is
// none: up to 900 it is a sheet along the bottom, wider than that a centred dialog.
TicketPreviewHost::TicketPreviewHost(TicketPreviewPanel* panel, QWidget* window) : QDialog(window), m_panel(panel) {
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QRect area;
    if (window) {
        // Global coordinates are needed because a dialog is placed on the screen, not inside its
        // parent.
        area = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    m_sheet = area.width() <= 900;
    if (m_sheet) {
        setObjectName(QStringLiteral("ticketPreviewSheet"));
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        auto* handle = new QFrame(this);
        handle->setFixedSize(32, 4);
        handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                                  .arg(widgetTheme(this).scheme.onSurfaceVariant.name()));
        layout->addSpacing(8);
        layout->addWidget(handle, 0, Qt::AlignHCenter);
        // Over an area 1000 high the sheet is 920 high and starts 80 below the top, so its lower
        // edge meets the area's.
        const int height = static_cast<int>(area.height() * 0.92);
        setGeometry(area.x(), area.y() + area.height() - height, area.width(), height);
    } else {
        setObjectName(QStringLiteral("ticketPreviewDialog"));
        // The height leaves 48 free but stays between 320 and 820: an area 700 high gives 652, and
        // one 1000 high gives 820.
        const QSize size(480, std::min(820, std::max(320, area.height() - 48)));
        setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
        setMaximumSize(480, 820);
    }
    // The layout makes the panel a child of the dialog, so it is deleted along with it.
    layout->addWidget(panel, 1);
    // accept() does not emit rejected, so an answer from the panel is not followed by the empty
    // one below.
    connect(panel, &TicketPreviewPanel::finished, this, [this](const TicketPreviewAnswer& answer) {
        Q_EMIT answered(answer);
        accept();
    });
    // Covers dismissal without a choice, such as closing the window; the answer then has no
    // result.
    connect(this, &QDialog::rejected, this, [this] { Q_EMIT answered(TicketPreviewAnswer{}); });
}

void TicketPreviewHost::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape belong to the panel (done), not to the dialog's default button or reject.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        // Ends up in the finished handler above, which answers and closes the dialog. If the panel
        // has already answered, nothing happens.
        m_panel->close(TicketPreviewDone{});
        return;
    }
    QDialog::keyPressEvent(event);
}

// Opens the preview and resumes when it is answered. A null context is allowed: the dialog then
// has no parent and is placed by the primary screen.
QCoro::Task<std::optional<TicketPreviewResult>> showTicketPreview(QWidget* context, QString title,
                                                                  PrintOutcome outcome, bool dtePending,
                                                                  TicketBytesLoader loader, QString printFailure) {
    auto* panel = new TicketPreviewPanel(std::move(title), outcome, dtePending, std::move(loader),
                                         std::move(printFailure));
    // The dialog is a child of the window and can be destroyed with it, hence the guarded pointer.
    QPointer<TicketPreviewHost> host(new TicketPreviewHost(panel, context ? context->window() : nullptr));
    // open() returns at once, unlike exec(), so the wait below is left to the coroutine.
    host->open();
    panel->setFocus();
    // answered comes exactly once: from a button, a key or a scan, or with none when dismissed.
    auto answered = awaitSignal(host.data(), &TicketPreviewHost::answered);
    const TicketPreviewAnswer answer = co_await answered;
    // Deletion is deferred because the coroutine may have been resumed from inside the host's own
    // signal, with accept() still to run.
    if (host) host->deleteLater();
    co_return answer.result;
}

}  // namespace palvenor
