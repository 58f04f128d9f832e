/*
 * Shows a centred row with the version text and the brand, and turns a long left press on the
 * version text into a request for a dialog. The version comes from the provider's state, which
 * showVersion() reads at construction and again at each change. The label's mouse events arrive
 * through eventFilter(), which keeps the running hold in m_hold. Ending a hold goes through
 * cancelHold(), which stops the timer and clears that pointer.
 */
#include "core/widgets/app_footer.h"

#include "core/async/tasks.h"
#include "core/providers/app_version_provider.h"
#include "core/services/background_services.h"
#include "core/theme/app_theme.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>

namespace palvenor {

AppFooter::AppFooter(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("appFooter"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(0);
    row->addStretch(1);

    m_version = new QLabel;
    m_version->setObjectName(QStringLiteral("footerVersion"));
    m_version->setTextFormat(Qt::PlainText);
    m_version->setFont(appFont(11));
    m_version->installEventFilter(this);
    m_version->hide();
    row->addWidget(m_version);

    // The year follows the clock when the footer is built.
    m_brand = new QLabel(brandText(QDate::currentDate().year()));
    m_brand->setObjectName(QStringLiteral("footerBrand"));
    m_brand->setTextFormat(Qt::PlainText);
    m_brand->setFont(appFont(11));
    row->addWidget(m_brand);
    row->addStretch(1);
    applyColors();

    AppVersionNotifier& version = container.read(appVersionProvider);
    // The footer is the context object, so the connection ends with it even if the notifier lives
    // on. The signal reports only later changes, hence the direct call that follows.
    connect(&version, &StateHolderBase::changed, this, &AppFooter::showVersion);
    showVersion();
}

QString AppFooter::brandText(int year) {
    return QStringLiteral("© %1 Palvenor").arg(year);
}

bool AppFooter::holdPending() const {
    return m_hold && m_hold->isActive();
}

void AppFooter::showVersion() {
    const AsyncValue<QString>& state = m_container.read(appVersionProvider).state();
    // An empty version counts as none. The separator is part of this label's text, so it
    // disappears with the version: "1.2.0" gives "v1.2.0  ·  " before the brand.
    if (const QString* v = state.valueOrNull(); v && !v->isEmpty()) {
        m_version->setText(QStringLiteral("v%1  ·  ").arg(*v));
        m_version->show();
    } else {
        cancelHold();
        m_version->hide();
    }
}

void AppFooter::cancelHold() {
    if (m_hold) {
        m_hold->stop();
        // The timeout handler calls this too, so the timer may be the object now emitting;
        // deleting it directly would destroy it in the middle of its own signal.
        m_hold->deleteLater();
        m_hold = nullptr;
    }
}

bool AppFooter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_version) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) break;
            // A new press starts the five seconds from zero.
            cancelHold();
            m_hold = new QTimer(this);  // a child: the footer going away cancels it
            m_hold->setSingleShot(true);
            // The duration is read at the press, so a changed m_holdMs applies from the next hold
            // on.
            m_hold->setInterval(m_holdMs);
            connect(m_hold, &QTimer::timeout, this, [this] {
                // Clearing the hold first makes holdPending() false before the dialog starts, and
                // the release that follows finds nothing left to cancel.
                cancelHold();
                const ShowDevToolsPasswordDialog& dialog = m_container.read(devToolsPasswordDialogProvider);
                startDetached(dialog(this));
            });
            m_hold->start();
            return true;
        }
        case QEvent::MouseButtonRelease:
            cancelHold();
            return true;
        case QEvent::MouseMove:
            // With the button down the label keeps receiving moves from outside its bounds, so the
            // position has to be tested. Sliding back in does not resume the hold.
            if (!m_version->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) cancelHold();
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            cancelHold();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void AppFooter::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) applyColors();
    QWidget::changeEvent(event);
}

void AppFooter::applyColors() {
    // The theme puts its on-surface-variant colour in the placeholder role.
    const QColor c = palette().color(QPalette::PlaceholderText);
    for (QLabel* l : {m_version, m_brand}) {
        // Only the text role changes; the rest of each label's palette is kept. Setting it on the
        // labels and not on the footer keeps changeEvent() from triggering itself.
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, c);
        l->setPalette(p);
    }
}

}  // namespace palvenor
