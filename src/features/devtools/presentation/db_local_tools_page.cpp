/*
 * Lists the local tables as cards and offers to empty one table, empty all of them, or reset the
 * terminal. The list is drawn by follow() from the shared table store, whose change signal
 * triggers each redraw. The destructive actions run as detached coroutines that ask for
 * confirmation, then ask again through confirmLosingPending() if records are still unsent, and
 * only then delete. Emptying tables ends by invalidating the stores, which brings the new counts
 * back through follow(). Since the page can go away at any await, the coroutines hold a guarded
 * pointer to it and recheck it before use.
 */
#include "features/devtools/presentation/db_local_tools_page.h"

#include "core/utils/count_text.h"
#include "core/async/tasks.h"

#include "core/diagnostics/app_logger.h"
#include "core/router/app_router.h"
#include "core/services/preferences.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "database/database_provider.h"
#include "features/auth/data/local_data_guard.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"
#include "features/devtools/presentation/db_stores.h"
#include "features/devtools/presentation/dev_widgets.h"
#include "platform/machine_fingerprint.h"

#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor::devtools {

namespace {
// Rethrows to recover the exception's type, so the pointer must not be null. An UnknownTableError
// for "x" reads "Error: Tabla desconocida: x"; something not derived from std::exception has no
// text to show.
QString dbToolsErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QStringLiteral("Error: ") + QString::fromStdString(e.what());
    } catch (...) {
        return QStringLiteral("Error: desconocido");
    }
}
}  // namespace

// True means the caller may go on deleting: either nothing is pending, in which case no dialog
// appears, or the user accepted the loss. The count covers the local data as a whole, as no table
// is passed in. Failures in counting are not caught here and reach the caller's try block.
QCoro::Task<bool> confirmLosingPending(Container* container, QPointer<QWidget> parent) {
    // Lives in the coroutine frame, so it stays valid while the count is awaited.
    LocalDataGuard guard(container->read(appDatabaseProvider), container->read(preferencesProvider));
    auto task = guard.pendingUploads();
    const qint64 pending = co_await task;
    if (pending <= 0) co_return true;
    // The parent may have been destroyed during the count; with nowhere to ask, the answer is no
    // and nothing is deleted.
    if (!parent) co_return false;
    auto ask = ConfirmDialog::ask(parent, QStringLiteral("Hay registros sin enviar"),
                                  QStringLiteral("Hay ") + QString::number(pending) +
                                      QStringLiteral(" registros sin enviar al servidor (ventas, cajas o documentos). "
                                                     "Si sigues, se pierden para siempre. ¿Eliminarlos igual?"),
                                  QStringLiteral("Eliminar ") + QString::number(pending) + QStringLiteral(" sin enviar"),
                                  true);
    const bool yes = co_await ask;
    co_return yes;
}

DbLocalToolsPage::DbLocalToolsPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("dbLocalToolsPage"));
    m_reset = devBarAction(this, QStringLiteral("restart_alt"), QStringLiteral("Reset completo del terminal"));
    m_clearAll = devBarAction(this, QStringLiteral("cleaning_services"), QStringLiteral("Vaciar todas las tablas"));
    m_reload = devBarAction(this, QStringLiteral("refresh"), QStringLiteral("Recargar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new DevPageBar(container.read(routerProvider), QStringLiteral("Base de datos local"),
                                     {m_reset, m_clearAll, m_reload}));
    auto* stackHost = new QWidget;
    m_stack = new QStackedLayout(stackHost);
    auto* spinnerHost = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerHost);
    spinnerLayout->addWidget(new BusySpinner(32, 3), 0, Qt::AlignCenter);
    // The order of insertion matters: the spinner is index 0, the message 1 and the list 2, and
    // follow() selects the first and last by number.
    m_stack->addWidget(spinnerHost);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("dbToolsMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(24, 24, 24, 24);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_stack->addWidget(m_message);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_listHost = new QWidget;
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(16, 16, 16, 88);
    m_list->setSpacing(10);
    scroll->setWidget(m_listHost);
    m_stack->addWidget(scroll);
    layout->addWidget(stackHost, 1);
    m_snack = new SnackBar(this);

    DbTablesStore& tables = container.read(dbTablesProvider);
    connect(&tables, &StateHolderBase::changed, this, &DbLocalToolsPage::follow);
    connect(m_reload, &QToolButton::clicked, this, [&tables] { tables.invalidate(); });
    connect(m_clearAll, &QToolButton::clicked, this, &DbLocalToolsPage::clearAllTables);
    connect(m_reset, &QToolButton::clicked, this, &DbLocalToolsPage::resetTerminal);
    tables.watch();
    // Draws the state as it stands now; the connection above only brings later changes.
    follow();
}

// Empty while the spinner or the list is showing, even if the label still holds an older message.
QString DbLocalToolsPage::bodyText() const {
    return m_stack->currentWidget() == m_message ? m_message->text() : QString();
}

// Rebuilds the page from the store's state: loading, error, no tables, or the list, tested in that
// order because the value is read only once the first two are ruled out. Cards are rebuilt from
// scratch and not updated in place.
void DbLocalToolsPage::follow() {
    const auto& state = m_container.read(dbTablesProvider).state();
    // Deletes the cards at once, along with their buttons and connections, so no pointer to a card
    // may be kept across a redraw.
    qDeleteAll(m_cards);
    m_cards.clear();
    if (state.isLoading()) {
        m_stack->setCurrentIndex(0);
        return;
    }
    if (state.hasError()) {
        m_message->setText(QStringLiteral("Error cargando tablas:\n") + state.errorMessage());
        m_stack->setCurrentWidget(m_message);
        return;
    }
    if (state.value().isEmpty()) {
        m_message->setText(QStringLiteral("No hay tablas locales."));
        m_stack->setCurrentWidget(m_message);
        return;
    }
    while (QLayoutItem* item = m_list->takeAt(0)) delete item;
    const AppTheme& theme = widgetTheme(this);
    QPointer<AppRouter> router(&m_container.read(routerProvider));
    for (const DbTableSummary& table : state.value()) {
        QList<QWidget*> trailing;
        // An empty table gets no clear button, only the card that opens it.
        if (table.rowCount > 0) {
            auto* clear = new QToolButton;
            clear->setObjectName(QStringLiteral("clearTable"));
            clear->setAutoRaise(true);
            clear->setToolTip(QStringLiteral("Vaciar tabla"));
            clear->setAccessibleName(QStringLiteral("Vaciar tabla"));
            clear->setIcon(materialIcon(QStringLiteral("delete_outline"), theme.scheme.error, 22));
            // Captures a copy of the summary, since a redraw can replace the list while the dialog
            // is open.
            connect(clear, &QToolButton::clicked, this, [this, table] { clearTable(table); });
            trailing.append(clear);
        }
        auto* card = new DevToolCard(QStringLiteral("table_chart"), table.name,
                                     formatCount(table.columns.size(), QStringLiteral("columna"), QStringLiteral("columnas")) +
                                         QStringLiteral(" · ") +
                                         formatCount(table.rowCount, QStringLiteral("fila"), QStringLiteral("filas")),
                                     trailing);
        card->setObjectName(QStringLiteral("table_") + table.name);
        const QString name = table.name;
        connect(card, &DevToolCard::clicked, this, [router, name] {
            // Navigation waits for the next turn of the event loop, so the card's click handler
            // has returned before the router acts. The router is both the timer's context and a
            // guarded pointer, so the push is skipped if it is gone by then.
            QTimer::singleShot(0, router.data(), [router, name] {
                if (router) router->push(QStringLiteral("/dev/db/table"), name);
            });
        });
        m_cards.append(card);
        m_list->addWidget(card);
    }
    // Keeps the cards at the top. It is not in m_cards, so the takeAt loop above removes it at the
    // next rebuild; otherwise new cards would land below the old stretch.
    m_list->addStretch(1);
    m_stack->setCurrentIndex(2);
}

void DbLocalToolsPage::clearTable(const DbTableSummary& table) {
    startDetached(runClearTable(QPointer<DbLocalToolsPage>(this), table));
}

void DbLocalToolsPage::clearAllTables() {
    startDetached(runClearAll(QPointer<DbLocalToolsPage>(this)));
}

void DbLocalToolsPage::resetTerminal() {
    startDetached(runReset(QPointer<DbLocalToolsPage>(this)));
}

// Takes the summary by value because it must outlast the card whose button started it. Cancelling
// either dialog, or losing the page while one is open, ends the coroutine before anything is
// deleted.
QCoro::Task<void> DbLocalToolsPage::runClearTable(QPointer<DbLocalToolsPage> self, DbTableSummary table) {
    // Fetched before the first await, while self is known to be valid; the later steps then reach
    // the providers without going through the page.
    Container* container = &self->m_container;
    // This count dates from when the list was loaded; the closing message uses the number the
    // deletion itself reports, so the two can differ.
    auto ask = ConfirmDialog::ask(self, QStringLiteral("Vaciar tabla"),
                                  QStringLiteral("¿Eliminar las ") + QString::number(table.rowCount) +
                                      QStringLiteral(" filas de \"") + table.name +
                                      QStringLiteral("\"? Esta acción no se puede deshacer."),
                                  QStringLiteral("Vaciar"), true);
    if (!co_await ask || !self) co_return;
    try {
        auto pending = confirmLosingPending(container, self.data());
        // Checked again after the second wait, the last point at which the page's disappearance
        // stops the deletion.
        if (!co_await pending || !self) co_return;
        auto clear = container->read(dbInspectorProvider).clearTable(table.name);
        const qint64 removed = co_await clear;
        // Runs even if the page has closed meanwhile, because the stores are shared and would
        // otherwise keep showing the deleted rows. Only this table's cached rows are dropped.
        container->read(dbTablesProvider).invalidate();
        container->read(dbTableRowsProvider).invalidate(table.name);
        if (self) {
            self->m_snack->showMessage(QString::number(removed) + QStringLiteral(" filas eliminadas de ") + table.name,
                                       false);
        }
    } catch (...) {
        // Covers the pending count as well as the deletion; without a page the error is not shown.
        if (self) self->m_snack->showError(dbToolsErrorText(std::current_exception()));
    }
}

QCoro::Task<void> DbLocalToolsPage::runClearAll(QPointer<DbLocalToolsPage> self) {
    Container* container = &self->m_container;
    auto ask = ConfirmDialog::ask(self, QStringLiteral("Vaciar TODAS las tablas"),
                                  QStringLiteral("¿Eliminar todas las filas de todas las tablas locales? Esta acción no "
                                                 "se puede deshacer."),
                                  QStringLiteral("Vaciar todo"), true);
    if (!co_await ask || !self) co_return;
    // From here on it follows the single-table path, but with one call that empties every table in
    // a single transaction.
    try {
        auto pending = confirmLosingPending(container, self.data());
        if (!co_await pending || !self) co_return;
        auto clear = container->read(dbInspectorProvider).clearAllTables();
        const qint64 removed = co_await clear;
        container->read(dbTablesProvider).invalidate();
        // Rows of any table may be cached, so all the entries go, not just one.
        container->read(dbTableRowsProvider).invalidateAll();
        if (self) self->m_snack->showMessage(QString::number(removed) + QStringLiteral(" filas eliminadas en total"), false);
    } catch (...) {
        if (self) self->m_snack->showError(dbToolsErrorText(std::current_exception()));
    }
}

// Clears in a fixed order: tables, session, device, then preferences. Each step is awaited before
// the next begins, and a throw skips the rest without undoing what is done: if clearing the
// session fails, the tables are already empty but the device and preferences are untouched.
QCoro::Task<void> DbLocalToolsPage::runReset(QPointer<DbLocalToolsPage> self) {
    Container* container = &self->m_container;
    auto ask = ConfirmDialog::ask(
        self, QStringLiteral("Reset completo del terminal"),
        QStringLiteral("Esto deja la app como recién instalada:\n\n• Vacía todas las tablas locales.\n• Borra el "
                       "dispositivo y la tienda activa.\n• Cierra la sesión.\n\nTendrás que iniciar sesión y registrar "
                       "el dispositivo de nuevo. Esta acción no se puede deshacer."),
        QStringLiteral("Reiniciar terminal"), true);
    if (!co_await ask || !self) co_return;
    try {
        auto pending = confirmLosingPending(container, self.data());
        // Past this point the reset no longer depends on the page: if it closes, the remaining
        // steps still run.
        if (!co_await pending || !self) co_return;
        auto clear = container->read(dbInspectorProvider).clearAllTables();
        co_await clear;
        auto session = container->read(sessionProvider).clear();
        co_await session;
        auto device = container->read(deviceInfoProvider).clear();
        co_await device;
        // Every key but the machine's own fallback identity, which names this terminal to the
        // server and is not the user's data.
        Preferences& prefs = container->read(preferencesProvider);
        for (const QString& key : prefs.keys()) {
            if (key != QLatin1String(DeviceFingerprintService::kFallbackKey)) prefs.remove(key);
        }
        AppLogger::info(QStringLiteral("dev"), QStringLiteral("reset completo del terminal"));
        // The move to the login page comes after all the clearing, and only if this page still
        // exists.
        if (self) container->read(routerProvider).go(QStringLiteral("/login"));
    } catch (...) {
        if (self) self->m_snack->showError(dbToolsErrorText(std::current_exception()));
    }
}

}  // namespace palvenor::devtools
