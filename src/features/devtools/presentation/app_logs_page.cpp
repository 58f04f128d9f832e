/*
 * Shows the log folder and the tail of the application log, with buttons to read it again and to
 * copy it whole. The constructor and the reload button both go through reload(), which starts
 * load() as a detached coroutine with a new generation number. When the text arrives, load() keeps
 * it in full for copyAll() and puts only its last lines on screen. The spinner shows until the
 * first load finishes; later reloads leave the old text visible meanwhile.
 */
#include "features/devtools/presentation/app_logs_page.h"

#include "core/async/tasks.h"

#include "core/diagnostics/app_logger.h"
#include "core/router/app_router.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/devtools/presentation/dev_widgets.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedLayout>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor::devtools {

// A final line break yields an empty last piece that counts towards max: "a\nb\nc\n" with max 2
// splits into four pieces and returns "c\n".
QString lastLogLines(const QString& full, int max) {
    QStringList pieces = full.split(QLatin1Char('\n'));
    if (pieces.size() > max) pieces = pieces.mid(pieces.size() - max);
    return pieces.join(QLatin1Char('\n'));
}

AppLogsPage::AppLogsPage(Container& container, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appLogsPage"));
    m_reload = devBarAction(this, QStringLiteral("refresh"), QStringLiteral("Recargar"));
    m_copy = devBarAction(this, QStringLiteral("content_copy"), QStringLiteral("Copiar todo"));
    m_copy->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new DevPageBar(container.read(routerProvider), QStringLiteral("Registros"), {m_reload, m_copy}));
    auto* host = new QWidget;
    m_stack = new QStackedLayout(host);
    auto* spinnerHost = new QWidget;
    (new QVBoxLayout(spinnerHost))->addWidget(new BusySpinner(32, 3), 0, Qt::AlignCenter);
    // Index 0 is the spinner and 1 the body added below; load() switches to the body by that
    // number.
    m_stack->addWidget(spinnerHost);
    auto* body = new QWidget;
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(16, 16, 16, 16);
    list->setSpacing(12);
    m_folder = new QLabel;
    m_folder->setObjectName(QStringLiteral("logsFolder"));
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_folder->setWordWrap(true);
    list->addWidget(m_folder);
    m_log = new QPlainTextEdit;
    m_log->setObjectName(QStringLiteral("logsText"));
    m_log->setReadOnly(true);
    m_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    m_log->setFont(mono);
    list->addWidget(m_log, 1);
    m_stack->addWidget(body);
    layout->addWidget(host, 1);
    m_snack = new SnackBar(this);
    connect(m_reload, &QToolButton::clicked, this, &AppLogsPage::reload);
    connect(m_copy, &QToolButton::clicked, this, &AppLogsPage::copyAll);
    // Comes last because load() writes to the widgets created above.
    reload();
}

QString AppLogsPage::folderText() const {
    return m_folder->text();
}

QString AppLogsPage::logText() const {
    return m_log->toPlainText();
}

void AppLogsPage::reload() {
    // Each call outdates the ones before it: after two quick reloads, the first result is dropped
    // even if it arrives last.
    startDetached(load(QPointer<AppLogsPage>(this), ++m_generation));
}

void AppLogsPage::copyAll() {
    // The button is disabled until a load finishes, but this method is public and can be called
    // without it.
    if (!m_loaded) return;
    // Takes the kept text, not the shown one, so lines cut from the view are included and the
    // empty-log notice is not.
    QGuiApplication::clipboard()->setText(m_full);
    m_snack->showMessage(QStringLiteral("Registro copiado"), false);
}

// Static with a guarded pointer, because the page can be destroyed while the read is pending; no
// member may be touched after the await before self is checked.
QCoro::Task<void> AppLogsPage::load(QPointer<AppLogsPage> self, int generation) {
    const QString folder = AppLogger::path();
    auto task = AppLogger::readAll();
    const QString full = co_await task;
    if (!self || generation != self->m_generation) co_return;
    self->m_full = full;
    self->m_loaded = true;
    self->m_copy->setEnabled(true);
    self->m_folder->setText(QStringLiteral("Carpeta: ") + (folder.isEmpty() ? QStringLiteral("no disponible") : folder));
    self->m_log->setPlainText(full.isEmpty() ? QStringLiteral("Sin registros todavía.") : lastLogLines(full));
    // Setting the text leaves the view at the top; this scrolls to the newest lines.
    self->m_log->moveCursor(QTextCursor::End);
    self->m_stack->setCurrentIndex(1);
}

}  // namespace palvenor::devtools
