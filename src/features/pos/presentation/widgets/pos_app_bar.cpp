/*
 * Builds the parts of the POS app bar: the store title, the warning chips, the printer control and
 * the overflow menu. Each part reads its state from the container, connects to the matching change
 * signal and runs its own refresh once in the constructor, because the signal reports later
 * changes only. The warning chips share a base class in which the label text also decides
 * visibility. The printer control is replaced as a whole on a change, while the menu keeps its
 * actions and only switches them on or off. What a part cannot do itself it hands on, through the
 * router, a signal or the callback given to the menu.
 */
#include "core/widgets/shared/window_resize_watch.h"
#include "features/pos/presentation/widgets/pos_app_bar.h"

#include "core/permissions/module_permissions_provider.h"
#include "core/permissions/route_permissions.h"

#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/theme/status_colors.h"
#include "core/widgets/shared/status_dot_button.h"
#include "core/widgets/shared/status_dot_pill.h"
#include "core/widgets/shared/popup_placement.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/cash/presentation/providers/cash_providers.h"
#include "features/device/domain/device_info_provider.h"
#include "features/pos/presentation/pos_layout.h"
#include "features/pos/presentation/providers/sale_sync_notifier.h"
#include "features/sync/sync_services.h"
#include "hardware/printer/services/sale_print_services.h"
#include "platform/connectivity.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>

namespace palvenor {

// ---- title ------------------------------------------------------------------------------------

PosAppBarTitle::PosAppBarTitle(Container& container, QWidget* parent)
    : QLabel(parent), m_device(container.readShared(deviceInfoProvider)) {
    // Set before the first refresh(), which measures the title with this font.
    setFont(TextStyle(18, 700).font());
    setMinimumWidth(80);
    // With the width hint ignored, a long store name cannot widen the bar, and eliding the text
    // does not feed back into the layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    connect(m_device.get(), &StateHolderBase::changed, this, &PosAppBarTitle::refresh);
    refresh();
}

// Keeps the whole title in m_full and shows a cut copy of it, with the full one in the tooltip.
// The floor of 80 is the label's minimum width, so a smaller width before layout does not cut the
// name further than needed.
void PosAppBarTitle::refresh() {
    const std::optional<DeviceInfoEntity> device = m_device->device();
    m_full = posStoreTitle(device ? std::optional<QString>(device->storeName) : std::nullopt);
    setToolTip(m_full);
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(width(), 80)));
}

// Cuts from m_full again, not from the text on show, so letters lost in a narrow window come back
// when it widens.
void PosAppBarTitle::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
}

// ---- warning chips ----------------------------------------------------------------------------

PosWarningChip::PosWarningChip(const QString& icon, const QString& tooltip, QWidget* parent)
    : QWidget(parent), m_iconName(icon), m_icon(new QLabel), m_label(new QLabel) {
    // The style sheet in restyle() selects by this name; a subclass that renames itself loses the
    // background.
    setObjectName(QStringLiteral("posWarningChip"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setToolTip(tooltip);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 12, 4);
    row->setSpacing(6);
    row->addWidget(m_icon);
    m_label->setFont(TextStyle(13, 600).font());
    row->addWidget(m_label);
    restyle();
    // Hidden until a subclass sets a label that is not empty.
    hide();
}

// The one switch for the chip: an empty text hides it, any other shows it.
void PosWarningChip::setLabel(const QString& label) {
    m_label->setText(label);
    setVisible(!label.isEmpty());
}

// Asks isHidden(), not isVisible(), so a chip that has its label set inside a window not shown yet
// still reports it.
QString PosWarningChip::label() const { return isHidden() ? QString() : m_label->text(); }

// Takes the colours from the theme in force. The icon is a pixmap drawn in the ink colour, which a
// style sheet cannot recolour, so it is made again each time along with the sheet.
void PosWarningChip::restyle() {
    const bool dark = widgetTheme(nullptr).isDark;
    const QColor ink = StatusColors::dot(StatusDotTone::warning, dark);
    const QColor fill = StatusColors::pillBackground(StatusDotTone::warning, widgetTheme(nullptr).scheme);
    m_icon->setPixmap(materialIconPixmap(iconLigature(m_iconName), ink, 18));
    // Setting a style sheet changes the palette again: only when it differs, so this ends.
    const QString style = QStringLiteral("QWidget#posWarningChip { background: %1; border-radius: 16px; }"
                                         " QLabel { color: %2; background: transparent; }")
                              .arg(cssColor(fill), cssColor(ink));
    if (styleSheet() != style) setStyleSheet(style);
}

// A theme change arrives here as a new palette; the comparison in restyle() ends the round that
// its own style sheet may start.
void PosWarningChip::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

PosConnectionChip::PosConnectionChip(Container& container, QWidget* parent)
    : PosWarningChip(QStringLiteral("wifi_off"),
                     QStringLiteral("El POS sigue vendiendo offline; se sincroniza al volver la conexión."), parent),
      m_container(container) {
    connect(&container.read(connectivityProvider), &Connectivity::changed, this, &PosConnectionChip::refresh);
    refresh();
}

void PosConnectionChip::refresh() {
    // The provider yields a callable, hence the second pair of parentheses: the connection is
    // asked at this moment, not remembered.
    const bool online = m_container.read(isOnlineProvider)();
    setLabel(online ? QString() : QStringLiteral("Sin conexión"));
}

PosSyncChip::PosSyncChip(Container& container, QWidget* parent)
    : PosWarningChip(QStringLiteral("cloud_off"), QStringLiteral("Se enviarán al servidor apenas vuelva la conexión."),
                     parent),
      m_count(container.readShared(pendingSyncCountProvider)) {
    // The holder is kept in m_count and the text is worked out from its current state at each
    // change. When posPendingSalesLabel gives an empty text, the chip disappears.
    connect(m_count.get(), &StateHolderBase::changed, this, [this] { setLabel(posPendingSalesLabel(m_count->state())); });
    setLabel(posPendingSalesLabel(m_count->state()));
}

// ---- printer chip -----------------------------------------------------------------------------

PosPrinterChip::PosPrinterChip(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Both sources matter: the printer decides the icon and name, the permissions decide the
    // tooltip's wording.
    connect(&container.read(selectedPrinterProvider), &StateHolderBase::changed, this, &PosPrinterChip::rebuild);
    connect(&container.read(modulePermissionsProvider), &StateHolderBase::changed, this, &PosPrinterChip::rebuild);
    rebuild();
    // The form follows the window's width.
    new WindowResizeWatch(this, [this] { rebuild(); });
}

namespace {
const QString kPosPrinterSettingsRoute = QStringLiteral("/settings/peripherals");
const QString kPosPrinterAskAdmin = QStringLiteral("Pide a un administrador que configure la impresora.");
const QString kPosPrinterAskAdminToChange = QStringLiteral("Pide a un administrador que cambie la impresora.");
}  // namespace

// Asks the same route rule for the settings page and reads "no redirect" as permission to open it.
bool PosPrinterChip::mayConfigure() const {
    return !permissionRedirect(m_container.read(modulePermissionsProvider).state(), kPosPrinterSettingsRoute,
                               kPosPrinterSettingsRoute);
}

// Replaces the control instead of changing it, since its class differs by case: without a printer
// a red pill or, when posChipsArePills() says no for the window's width, a round button; with a
// printer a green round button at any width.
void PosPrinterChip::rebuild() {
    const std::optional<PrinterDevice> printer = m_container.read(selectedPrinterProvider).state();
    // Later, not now: a style change polishes a list of widgets taken before this runs.
    if (m_control) {
        // Hidden at once because the deletion waits for the event loop, and until then the old
        // control would stand beside the new one.
        m_control->hide();
        m_control->deleteLater();
    }
    m_control = nullptr;
    QAbstractButton* button;
    if (!printer) {
        m_tooltip = mayConfigure() ? QStringLiteral("Sin impresora · Configurar una impresora")
                                   : QStringLiteral("Sin impresora · ") + kPosPrinterAskAdmin;
        m_pill = posChipsArePills(window()->width());
        if (m_pill) {
            button = new StatusDotPill(QStringLiteral("Sin impresora"), m_tooltip, StatusDotTone::error,
                                       QStringLiteral("print_disabled"), {}, this);
        } else {
            button = new StatusDotButton(QStringLiteral("print_disabled"), m_tooltip, StatusDotTone::error, this);
        }
    } else {
        m_pill = false;
        // The printer's label wins; its name is used when the label is empty.
        const QString name = printer->label.isEmpty() ? printer->name : printer->label;
        // Only a role with the printer settings is offered the change.
        m_tooltip = name + (mayConfigure() ? QStringLiteral(" · Cambiar la impresora del terminal")
                                           : QStringLiteral(" · Impresora del terminal"));
        button = new StatusDotButton(QStringLiteral("print"), m_tooltip, StatusDotTone::ok, this);
    }
    button->setFocusPolicy(Qt::NoFocus);
    // Without the settings the router would only send the cashier home, unexplained.
    const bool hasPrinter = printer.has_value();
    // The permission is asked again at the click. hasPrinter is copied because the local printer
    // value is gone by then; it picks between asking for a first printer and asking for a change.
    connect(button, &QAbstractButton::clicked, this, [this, hasPrinter] {
        if (mayConfigure()) {
            m_container.read(routerProvider).go(kPosPrinterSettingsRoute);
        } else {
            Q_EMIT refused(hasPrinter ? kPosPrinterAskAdminToChange : kPosPrinterAskAdmin);
        }
    });
    m_control = button;
    // Relies on the layout made in the constructor before the first rebuild().
    layout()->addWidget(m_control);
}

// ---- actions menu -----------------------------------------------------------------------------

PosActionsMenu::PosActionsMenu(Container& container, std::function<void(PosAction)> onAction, QWidget* parent)
    : QToolButton(parent),
      m_container(container),
      m_onAction(std::move(onAction)),
      m_lastSale(readLastCompletedSale(container)),
      m_menu(new QMenu(this)) {
    // The text is an icon ligature drawn with the icon font, so the accessible name below has to
    // carry the readable title.
    setText(iconLigature(QStringLiteral("more_vert")));
    setFont(materialIconFont(22));
    setToolTip(QStringLiteral("Más acciones (F10)"));
    setAccessibleName(QStringLiteral("Más acciones (F10)"));
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(true);
    setFixedSize(40, 40);
    // Opened by hand, not as the button's own menu: Qt would keep it on the screen only, and
    // the button stands at the window's right edge.
    connect(this, &QToolButton::clicked, this, &PosActionsMenu::openMenu);
    const struct {
        PosAction action;
        const char* icon;
        const char* label;
    } items[] = {
        {PosAction::reprint, "receipt_long", "Reimprimir última boleta"},
        {PosAction::manualInvoice, "description", "Factura manual"},
        {PosAction::creditNote, "assignment_return", "Nota de crédito"},
        {PosAction::cashMovement, "swap_vert", "Retiro o ingreso de caja"},
        {PosAction::cashHistory, "history", "Cajas de este terminal"},
    };
    const QColor ink = widgetTheme(nullptr).scheme.onSurfaceVariant;
    for (const auto& item : items) {
        QAction* a = m_menu->addAction(materialIcon(QString::fromLatin1(item.icon), ink, 20), QString::fromUtf8(item.label));
        // Copied for the lambda, because the items table lives only as long as the constructor.
        const PosAction which = item.action;
        connect(a, &QAction::triggered, this, [this, which] {
            // An empty callback is allowed; the entry then does nothing.
            if (m_onAction) m_onAction(which);
        });
        // Kept with its PosAction so that refresh() and isActionEnabled() can find the entry
        // without relying on its position or text.
        m_actions.append({item.action, a});
    }
    m_menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 20px 0 12px; }"));
    connect(m_lastSale.get(), &LastCompletedSaleWatch::changed, this, &PosActionsMenu::refresh);
    connect(&container.read(currentCashSessionProvider), &StateHolderBase::changed, this, &PosActionsMenu::refresh);
    // Also refreshed just before showing, besides on the two change signals above.
    connect(m_menu, &QMenu::aboutToShow, this, &PosActionsMenu::refresh);
    refresh();
}

PosActionsMenu::~PosActionsMenu() = default;

// Reprinting needs a completed sale and a cash movement needs an open session; the other entries
// are left as they are. With a sale but no open session, for instance, reprint is enabled and the
// cash movement is greyed out.
void PosActionsMenu::refresh() {
    const bool hasSale = m_lastSale->sale().has_value();
    const bool shiftOpen = m_container.read(currentCashSessionProvider).current().has_value();
    for (const auto& [action, a] : m_actions) {
        if (action == PosAction::reprint) a->setEnabled(hasSale);
        if (action == PosAction::cashMovement) a->setEnabled(shiftOpen);
    }
}

// Answers from the state set by the last refresh(); an action without a menu entry counts as
// disabled.
bool PosActionsMenu::isActionEnabled(PosAction action) const {
    for (const auto& [which, a] : m_actions) {
        if (which == action) return a->isEnabled();
    }
    return false;
}

// popup, not showMenu: the menu must not run a loop of its own inside the key handler.
void PosActionsMenu::openMenu() {
    refresh();
    popupMenuInsideWindow(m_menu, this);
}

}  // namespace palvenor
