/*
 * Shows the running update check as a title, a line of detail and a progress bar. updateScreenText
 * turns a state into texts and a bar value without touching a widget. UpdateScreen builds its
 * widgets once, and follow refills them from the notifier's current state at each change.
 */
#include "features/updates/presentation/update_screen.h"

#include "core/theme/app_theme.h"
#include "core/widgets/shared/widget_theme.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace palvenor::updates {

// A barPercent of -1 means that no amount is known, and follow turns it into a busy bar. Only a
// download supplies a figure.
UpdateScreenText updateScreenText(const StartupUpdateState& state) {
    return std::visit(
        [](const auto& s) -> UpdateScreenText {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, StartupUpdateVerifying>) {
                return {QStringLiteral("Verificando la actualización"), s.message, -1};
            } else if constexpr (std::is_same_v<S, StartupUpdateDownloading>) {
                // An empty version gives a title without a number. The cast drops the fraction of
                // the bar value, so a progress of 0.456 gives 45.
                return {s.version.isEmpty() ? QStringLiteral("Descargando actualización")
                                            : QStringLiteral("Descargando ") + s.version,
                        QString::number(s.percent) + QLatin1Char('%'), static_cast<int>(s.progress() * 100)};
            } else if constexpr (std::is_same_v<S, StartupUpdateInstalling>) {
                return {s.version.isEmpty() ? QStringLiteral("Instalando actualización")
                                            : QStringLiteral("Instalando ") + s.version,
                        QStringLiteral("La aplicación se va a reiniciar sola. No la cierres."), -1};
            } else {
                // Checking (pass-through never shows this screen).
                return {QStringLiteral("Buscando actualizaciones"), QStringLiteral("Un momento."), -1};
            }
        },
        state);
}

UpdateScreen::UpdateScreen(Container& container, QWidget* parent)
    : QWidget(parent), m_notifier(container.read(startupUpdateProvider)) {
    setObjectName(QStringLiteral("updateScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    // Created without a parent, like the labels and the bar; adding them to the layouts makes them
    // descendants of this screen, which then deletes them.
    auto* block = new QWidget;
    block->setMaximumWidth(360);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("updateTitle"));
    m_title->setFont(TextStyle(16, 500).font());
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addSpacing(8);
    m_line = new QLabel;
    m_line->setObjectName(QStringLiteral("updateLine"));
    m_line->setProperty("pvRole", QStringLiteral("muted"));
    m_line->setFont(TextStyle(12, 400).font());
    m_line->setWordWrap(true);
    layout->addWidget(m_line);
    layout->addSpacing(16);
    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("updateBar"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    const AppTheme& theme = widgetTheme(this);
    // %1 colours the groove and %2 the filled part. Both are read from the theme once, while the
    // screen is built.
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                                        "QProgressBar::chunk { border-radius: 3px; background: %2; }")
                             .arg(cssColor(theme.scheme.surfaceVariant), cssColor(theme.scheme.primary)));
    layout->addWidget(m_bar);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The equal stretches on both sides keep the block centred, and its maximum width stops it
    // from growing past 360 pixels in a wide window.
    row->addWidget(block, 1);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    connect(&m_notifier, &StateHolderBase::changed, this, &UpdateScreen::follow);
    // The signal reports only later changes, so this first call fills in the present state;
    // without it the labels would stay blank until the next change.
    follow();
}

QString UpdateScreen::title() const {
    return m_title->text();
}

QString UpdateScreen::line() const {
    return m_line->text();
}

void UpdateScreen::follow() {
    const UpdateScreenText text = updateScreenText(m_notifier.state());
    m_title->setText(text.title);
    m_line->setText(text.line);
    if (text.barPercent < 0) {
        // An equal minimum and maximum of 0 makes QProgressBar show a busy indicator instead of a
        // share.
        m_bar->setRange(0, 0);
    } else {
        // The range is set again each time, because the verifying state before a download leaves
        // the bar at 0 to 0.
        m_bar->setRange(0, 100);
        m_bar->setValue(text.barPercent);
    }
}

}  // namespace palvenor::updates
