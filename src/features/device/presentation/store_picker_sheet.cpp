/*
 * Shows the shops the terminal can move to and runs the move when one is tapped. The constructor
 * builds a fixed header and an empty body, then starts loadInto(), which replaces the spinner with
 * a list or a message. Each new body starts with clearBody() and ends with fitBody(). The two
 * coroutines that wait for outside work are static and hold the sheet by QPointer, because it may
 * be gone when they resume. A successful switch accepts the dialog, its finished signal wakes
 * show(), and show() deletes the sheet.
 */
#include "features/device/presentation/store_picker_sheet.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/device/domain/device_exceptions.h"
#include "features/device/domain/device_info_provider.h"
#include "features/device/domain/store_switcher.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/snack_bar.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

constexpr int kSheetMaxWidth = 640;

// One shop: its icon, its name and, when it has one, its address; the current shop checked.
QPushButton* storeEntry(const StoreEntity& store, bool current, const AppTheme& theme) {
    // A push button draws a single text and icon, so the entry lays labels out inside the button
    // to get two lines of text and a check mark.
    auto* button = new QPushButton;
    button->setProperty("variant", QStringLiteral("text"));
    button->setObjectName(QStringLiteral("storeEntry_") + store.id);
    // The extra height makes room for the address line: 48 with the name alone, 60 with both.
    button->setMinimumHeight(store.address.isEmpty() ? 48 : 60);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(12, 6, 12, 6);
    auto* icon = new QLabel;
    const QColor iconColor = current ? theme.scheme.primary : theme.scheme.onSurfaceVariant;
    setMaterialIcon(icon, QStringLiteral("store"), iconColor, 22);
    // The labels cover the button, so each one lets the mouse through; a label without this would
    // take the hover and the click meant for the entry.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(store.name);
    name->setStyleSheet(TextStyle(14, current ? 700 : 400, theme.scheme.onSurface).css());
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(name);
    if (!store.address.isEmpty()) {
        auto* address = new QLabel(store.address);
        address->setStyleSheet(TextStyle(12, 400, theme.scheme.onSurfaceVariant).css());
        address->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(address);
    }
    row->addLayout(texts, 1);
    if (current) {
        auto* check = new QLabel;
        check->setObjectName(QStringLiteral("currentStoreCheck"));
        setMaterialIcon(check, QStringLiteral("check"), theme.scheme.primary, 22);
        check->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(check);
    }
    return button;
}

}  // namespace

// The header stays for the sheet's whole life; only the contents of m_bodyLayout are replaced. The
// order matters: restyle() needs both titles and the close button, and the body methods need the
// layout.
StorePickerSheet::StorePickerSheet(Container& container, QWidget* parent)
    : ScrimDialog(parent, Placement::Bottom, kSheetMaxWidth, true), m_container(container) {
    setObjectName(QStringLiteral("storePickerSheet"));
    setWindowTitle(QStringLiteral("Seleccionar sucursal"));
    auto* column = new QVBoxLayout(panel());
    column->setContentsMargins(20, 16, 12, 16);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    m_title = new QLabel(QStringLiteral("Seleccionar sucursal"));
    titles->addWidget(m_title);
    m_subtitle = new QLabel(QStringLiteral("Elige la sucursal con la que vas a trabajar"));
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    auto* close = new QToolButton;
    close->setAutoRaise(true);
    close->setIconSize(QSize(24, 24));
    close->setToolTip(QStringLiteral("Cerrar"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    m_close = close;
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(8);

    m_bodyLayout = new QVBoxLayout;
    m_bodyLayout->setSpacing(0);
    column->addLayout(m_bodyLayout);

    m_snackBar = new SnackBar(panel());
    restyle();

    // The entry of the current shop follows the device record.
    connect(&container.read(deviceInfoProvider), &StateHolderBase::changed, this, [this] {
        // Until the load has ended there is no list, and a change of the record must not replace
        // the spinner.
        if (m_stores) rebuildEntries();
    });
    // Comes before the load starts: a load that finished without suspending would otherwise have
    // its list wiped by the spinner.
    showLoading();
    // The returned task is dropped on purpose; a QCoro task starts at once and runs on without its
    // handle. loadInto() turns a failed load into a message itself, so no failure is lost here.
    loadInto(QPointer<StorePickerSheet>(this), &container);
}

// Runs without a this pointer: its arguments are copied into the coroutine, and the sheet is
// checked after the wait before it is used. The container is a plain pointer and has to outlive
// the load.
QCoro::Task<void> StorePickerSheet::loadInto(QPointer<StorePickerSheet> sheet, Container* container) {
    try {
        auto loading = selectableStores(*container);
        QList<StoreEntity> stores = co_await loading;
        if (sheet) sheet->showStores(stores);
    } catch (const StoreException& e) {
        if (sheet) sheet->showMessage(QStringLiteral("error"), QStringLiteral("Error cargando sucursales: ") + e.message(), true);
    } catch (...) {
        // Whatever is not a StoreException still ends as a message in the body, so the spinner
        // does not stay for ever.
        const QString text = describeException(std::current_exception());
        if (sheet) sheet->showMessage(QStringLiteral("error"), QStringLiteral("Error cargando sucursales: ") + text, true);
    }
}

// The two expected kinds of refusal are noted and shown after the wait; other exceptions leave the
// coroutine. The shop is taken by value because the entry and the list it came from can be
// replaced while the switch runs.
QCoro::Task<void> StorePickerSheet::switchTo(QPointer<StorePickerSheet> sheet, Container* container, StoreEntity store) {
    std::optional<QString> refusal;
    try {
        auto moving = container->read(storeSwitcherProvider).switchTo(store);
        co_await moving;
    } catch (const StoreSwitchBlockedException& e) {
        refusal = e.message();
    } catch (const DeviceException& e) {
        refusal = e.message();
    }
    // Any other failure goes on to the handler of unawaited failures.
    if (!sheet) co_return;
    // After a refusal the sheet stays open, so the user can read it and pick another shop.
    if (refusal) {
        sheet->m_snackBar->showError(*refusal);
        co_return;
    }
    // The user may have closed the sheet while the switch ran, with the object still waiting to be
    // deleted. Accepting it then would report finished a second time.
    if (sheet->isVisible()) sheet->accept();
}

// The application's theme, not the window's: a dialog can hear of a switch before its window has
// taken the new palette.
void StorePickerSheet::restyle() {
    const AppTheme& theme = widgetTheme(nullptr);
    m_title->setStyleSheet(TextStyle(16, 800, theme.scheme.onSurface).css());
    m_subtitle->setStyleSheet(TextStyle(13, 400, theme.scheme.onSurfaceVariant).css());
    m_close->setIcon(materialIcon(QStringLiteral("close"), theme.scheme.onSurfaceVariant, 24));
}

// A palette change can arrive before the header exists, when m_title is still null and restyle()
// would have nothing to style.
void StorePickerSheet::changeEvent(QEvent* event) {
    ScrimDialog::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || !m_title) return;
    restyle();
    // Entries get their colours and icons when they are built, so a new theme needs new entries.
    if (m_body == QLatin1String("list")) rebuildEntries();
}

// Empties the body and forgets the pointers into it first, so entries() and bodyText() do not
// reach widgets that are about to go. The caller sets m_body afterwards.
void StorePickerSheet::clearBody() {
    m_entries.clear();
    m_bodyLabel = nullptr;
    while (QLayoutItem* item = m_bodyLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, because this can run while a click on one of
            // these entries is still being handled. Hiding the widget makes it vanish at once.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands the layout item over to the caller; deleting it does not delete the
        // widget it held.
        delete item;
    }
}

void StorePickerSheet::showLoading() {
    clearBody();
    m_body = QStringLiteral("loading");
    auto* spinner = new BusySpinner(32, 3);
    m_bodyLayout->addWidget(spinner, 0, Qt::AlignCenter);
    fitBody();
}

// The first argument is the state's name that shownBody() reports, not text for the user. Errors
// are aligned left in the error colour, other messages are centred.
void StorePickerSheet::showMessage(const QString& body, const QString& text, bool error) {
    clearBody();
    m_body = body;
    const AppTheme& theme = widgetTheme(this);
    m_bodyLabel = new QLabel(text);
    m_bodyLabel->setWordWrap(true);
    m_bodyLabel->setAlignment(error ? Qt::AlignLeft : Qt::AlignCenter);
    m_bodyLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(cssColor(error ? theme.scheme.error : theme.scheme.onSurfaceVariant)));
    m_bodyLayout->addWidget(m_bodyLabel);
    fitBody();
}

void StorePickerSheet::showStores(const QList<StoreEntity>& stores) {
    // Stored even when empty: no value means the load has not delivered yet, an empty list means
    // there are no shops. rebuildEntries() returns on both, so a change of the device record does
    // not disturb the "empty" message.
    m_stores = stores;
    if (stores.isEmpty()) {
        showMessage(QStringLiteral("empty"), QStringLiteral("No hay sucursales disponibles"), false);
        return;
    }
    rebuildEntries();
}

// Makes the whole list again from m_stores, with no new request. It serves the first showing, a
// change of the device record and a change of theme.
void StorePickerSheet::rebuildEntries() {
    if (!m_stores || m_stores->isEmpty()) return;
    clearBody();
    m_body = QStringLiteral("list");
    const AppTheme& theme = widgetTheme(nullptr);
    const std::optional<DeviceInfoEntity> device = m_container.read(deviceInfoProvider).device();
    // Without a device record the id is empty, and no shop that has an id is checked.
    const QString currentId = device ? device->storeId : QString();
    for (int i = 0; i < m_stores->size(); ++i) {
        const StoreEntity store = m_stores->at(i);
        // Dividers go between entries only: three shops give three entries and two dividers.
        if (i > 0) {
            auto* divider = new QFrame;
            divider->setProperty("pvRole", QStringLiteral("divider"));
            divider->setFixedHeight(1);
            m_bodyLayout->addWidget(divider);
        }
        QPushButton* entry = storeEntry(store, store.id == currentId, theme);
        // The shop is captured by copy, since m_stores may change before the click. Starting the
        // switch detached keeps the click handler from waiting for it.
        connect(entry, &QPushButton::clicked, this, [this, store] {
            startDetached(switchTo(QPointer<StorePickerSheet>(this), &m_container, store));
        });
        m_bodyLayout->addWidget(entry);
        m_entries << entry;
    }
    fitBody();
}

// A widget added to the open sheet's layout is shown only by a queued call and counts for nothing
// in the panel's height until then: a list arriving into the open sheet, or made anew for a theme,
// left the panel a strip. The body is shown at once and the panel fitted to it.
void StorePickerSheet::fitBody() {
    // Children of a hidden sheet become visible together with it, so bodies built before it opens
    // need nothing here.
    if (!isVisible()) return;
    for (int i = 0; i < m_bodyLayout->count(); ++i) {
        if (QWidget* w = m_bodyLayout->itemAt(i)->widget()) w->show();
    }
    refitPanel();
}

QString StorePickerSheet::bodyText() const {
    return m_bodyLabel ? m_bodyLabel->text() : QString();
}

// Without a context the sheet has no parent window. open() returns at once, and the coroutine then
// waits for the dialog to finish, whether by a switch or by closing.
QCoro::Task<void> StorePickerSheet::show(Container& container, QWidget* context) {
    QWidget* window = context ? context->window() : nullptr;
    QPointer<StorePickerSheet> sheet(new StorePickerSheet(container, window));
    sheet->open();
    // Not WA_DeleteOnClose: its deletion would be posted before the queued resumption, which
    // would then never come (and a caller awaiting this would wait for ever).
    if (sheet) co_await awaitSignal(sheet.data(), &QDialog::finished);
    // The pointer is null by now if the sheet was destroyed during the wait, and then nothing is
    // left to delete.
    if (sheet) sheet->deleteLater();
}

}  // namespace palvenor
