/*
 * Supplies the parts that settings pages are built from: the table of sections, a frame with a
 * title bar and a centred body, the switch between loading, error and content, and a labelled form
 * row. A page hands its state to showSettingsState, which picks the visible stack entry and
 * returns the loaded data only when there is some. On a failure it builds a fresh
 * SettingsErrorView whose button runs the given retry callback. The error view and the form row
 * write theme colours into style sheets and rebuild them on a palette change.
 */
#include "features/settings/presentation/settings_views.h"

#include "core/widgets/app_shell/app_shell_page_bar.h"
#include "core/widgets/shared/floating_button_dock.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace palvenor {

// Built on the first call and kept until the program ends, so references to its entries stay
// valid. The order counts twice: the menu follows it, and settingsTabInfo uses the enum's value as
// an index, so a new section must take the same place in the enum and in this list.
const QList<SettingsTabInfo>& settingsTabs() {
    static const QList<SettingsTabInfo> tabs = {
        {SettingsTab::compania, QStringLiteral("Compañía"), QStringLiteral("business_outlined"),
         QStringLiteral("/settings"), QStringLiteral("settings.company"),
         QStringLiteral("Identidad y casa matriz de la empresa"), SettingsGroup::general},
        {SettingsTab::preferencias, QStringLiteral("Preferencias del sistema"), QStringLiteral("tune_outlined"),
         QStringLiteral("/settings/preferences"), QStringLiteral("settings.preferences"),
         QStringLiteral("Ajustes de caja, compromisos y folios"), SettingsGroup::general},
        {SettingsTab::sucursales, QStringLiteral("Sucursales"), QStringLiteral("store_outlined"),
         QStringLiteral("/settings/stores"), QStringLiteral("settings.stores"),
         QStringLiteral("Las sucursales y sus ubicaciones"), SettingsGroup::general},
        {SettingsTab::terminales, QStringLiteral("Terminales"), QStringLiteral("point_of_sale_outlined"),
         QStringLiteral("/settings/terminals"), QStringLiteral("settings.terminals"),
         QStringLiteral("Los terminales y sus folios reservados"), SettingsGroup::general},
        {SettingsTab::notificaciones, QStringLiteral("Notificaciones"),
         QStringLiteral("notifications_active_outlined"), QStringLiteral("/settings/notifications"),
         QStringLiteral("settings.notifications"), QStringLiteral("Quién recibe cada aviso"), SettingsGroup::general},
        {SettingsTab::sii, QStringLiteral("SII"), QStringLiteral("receipt_long_outlined"), QStringLiteral("/settings/sii"),
         QStringLiteral("settings.sii"), QStringLiteral("Folios, certificado e impuestos"), SettingsGroup::sii},
        {SettingsTab::mediosDePago, QStringLiteral("Medios de pago"), QStringLiteral("payments_outlined"),
         QStringLiteral("/settings/payment-kinds"), QStringLiteral("settings.payment_kinds"),
         QStringLiteral("Con qué puede pagar el cliente"), SettingsGroup::cobro},
        {SettingsTab::perifericos, QStringLiteral("Periféricos"), QStringLiteral("devices_other_outlined"),
         QStringLiteral("/settings/peripherals"), QStringLiteral("settings.peripherals"),
         QStringLiteral("Impresora y balanza de este terminal"), SettingsGroup::cobro},
    };
    return tabs;
}

// at() needs an index inside the list, so a value without an entry is not allowed. Value 2, for
// example, reads the third entry, "Sucursales".
const SettingsTabInfo& settingsTabInfo(SettingsTab tab) {
    return settingsTabs().at(static_cast<int>(tab));
}

QString settingsGroupHeading(SettingsGroup group) {
    // There is no default case, so a compiler can warn when a new group lacks a heading. The
    // general group shares the final return, which also covers a value outside the enum.
    switch (group) {
    case SettingsGroup::sii:
        return QStringLiteral("Documentos electrónicos");
    case SettingsGroup::cobro:
        return QStringLiteral("Punto de venta");
    case SettingsGroup::general:
        break;
    }
    return QStringLiteral("General");
}

// ---- page frame --------------------------------------------------------------------------------

SettingsModuleScaffold::SettingsModuleScaffold(AppRouter& router, SettingsTab tab, QWidget* body,
                                               const QList<QWidget*>& actions, QWidget* floatingActionButton,
                                               QWidget* parent)
    : QWidget(parent),
      m_bar(new AppShellPageBar(router, settingsTabInfo(tab).label, actions, this)),
      m_body(body) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_bar);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    // Stretches of 1 on both sides against 100 for the body give it nearly the whole width until
    // it reaches kMaxBodyWidth; from then on the sides share the rest evenly and the body stays
    // centred.
    row->addStretch(1);
    // The body may be null; the two stretches then leave the area under the bar empty.
    if (m_body) {
        m_body->setParent(this);
        m_body->setMaximumWidth(kMaxBodyWidth);
        m_body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        row->addWidget(m_body, 100);
    }
    row->addStretch(1);
    column->addLayout(row, 1);
    if (floatingActionButton) new FloatingButtonDock(this, floatingActionButton);
}

// ---- error view --------------------------------------------------------------------------------

namespace {

// A Material icon drawn in a colour of the theme.
class ErrorIcon : public QWidget {
public:
    explicit ErrorIcon(QWidget* parent) : QWidget(parent) { setFixedSize(48, 48); }

protected:
    // The theme is read at each paint, so the icon keeps no colour that a theme change would have
    // to update.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintMaterialIcon(p, rect(), QStringLiteral("error_outline"), widgetTheme(this).scheme.error, 48);
    }
};

}  // namespace

// The error pointer belongs to the page and must be null or a view made here. It is passed by
// reference so that the old view can be replaced, which keeps at most one error view in the stack.
void showSettingsError(QStackedWidget* stack, QWidget*& error, const QString& message, std::function<void()> onRetry) {
    if (error) {
        stack->removeWidget(error);
        // Deferred, because a retry that fails at once arrives here from the old view's own click
        // handler; a direct delete would destroy the button while it is still emitting.
        error->deleteLater();
    }
    error = new SettingsErrorView(message, std::move(onRetry));
    stack->addWidget(error);
    stack->setCurrentWidget(error);
}

// Index 0 of the stack must be the loading view, and content must already be in the stack. The
// returned pointer points into the given state, so it must not be used once that state is
// replaced; null means there is no data to fill in.
const SettingsLoaded* showSettingsState(const SettingsState& state, QStackedWidget* stack, QWidget* content,
                                        QWidget*& error, std::function<void()> onRetry) {
    if (const auto* failure = std::get_if<SettingsFailure>(&state)) {
        showSettingsError(stack, error, failure->message, std::move(onRetry));
        return nullptr;
    }
    const auto* loaded = std::get_if<SettingsLoaded>(&state);
    if (!loaded) {
        stack->setCurrentIndex(0);
        return nullptr;
    }
    stack->setCurrentWidget(content);
    return loaded;
}

SettingsErrorView::SettingsErrorView(const QString& message, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent),
      m_message(new QLabel(message, this)),
      m_retry(new QPushButton(QStringLiteral("Reintentar"), this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto* icon = new ErrorIcon(this);
    outer->addWidget(icon, 0, Qt::AlignHCenter);
    outer->addSpacing(16);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    outer->addWidget(m_message);
    outer->addSpacing(20);
    m_retry->setCursor(Qt::PointingHandCursor);
    outer->addWidget(m_retry, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    // The callback is moved into the connection and lives as long as it does. It may be empty, and
    // the button then does nothing.
    connect(m_retry, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry) onRetry();
    });
    restyle();
}

QString SettingsErrorView::message() const {
    return m_message->text();
}

void SettingsErrorView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The style sheets hold fixed colours, so they would keep the old ones if they were not built
    // again here.
    if (event->type() == QEvent::PaletteChange) restyle();
}

void SettingsErrorView::restyle() {
    // The arg calls fill the lowest free markers first: %1 and %2 take the colours, %3 the radius,
    // %4 and %5 the text style and the hover colour. QColor::darker divides the brightness by the
    // factor in percent, so 106 gives a slightly darker hover in a light theme, while 80 gives one
    // about 1.25 times brighter in a dark theme.
    const AppTheme& theme = widgetTheme(this);
    // A tonal button: the secondary container behind the text, no border.
    const QString css =
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px; "
                       "min-height: 40px; padding: 0 24px; %4 }"
                       "QPushButton:hover { background: %5; }")
            .arg(cssColor(theme.scheme.secondaryContainer), cssColor(theme.scheme.onSecondaryContainer))
            .arg(AppRadius::pillBR)
            .arg(AppTextStyles::button().css(),
                 cssColor(theme.scheme.secondaryContainer.darker(theme.isDark ? 80 : 106)));
    // Setting a style sheet restyles the widget even when the text is the same, so an unchanged
    // one is skipped.
    if (m_retry->styleSheet() != css) m_retry->setStyleSheet(css);
    const QString text = TextStyle(14, 400, theme.scheme.onSurface).css();
    if (m_message->styleSheet() != text) m_message->setStyleSheet(text);
}

// ---- form row ----------------------------------------------------------------------------------

SettingRow::SettingRow(const QString& label, QWidget* child, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(label, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The fixed width lines up the fields of stacked rows: a field starts kLabelWidth + kGap from
    // the left edge, and a long label wraps instead of pushing it aside.
    m_label->setFixedWidth(kLabelWidth);
    m_label->setWordWrap(true);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addSpacing(kGap);
    // The child takes all the remaining width; with null the row shows only its label.
    if (child) row->addWidget(child, 1);
    restyle();
}

void SettingRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void SettingRow::restyle() {
    // The large label style: 14 px, medium weight.
    const QString css = TextStyle(14, 500, widgetTheme(this).scheme.onSurface, 0.1).css();
    if (m_label->styleSheet() != css) m_label->setStyleSheet(css);
}

}  // namespace palvenor
