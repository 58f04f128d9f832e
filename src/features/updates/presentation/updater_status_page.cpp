/*
 * Builds a page that shows how updates stand and can ask the channel by hand. The constructor lays
 * out cards of caption and value, and keeps the value labels in m_values for followVersion and
 * configValue to look up. Two change signals rewrite the start-up result and the installed
 * version. The manual check is a detached coroutine: checkChannel locks the button, runCheck asks
 * the update framework and then the signed feed, and the page is written again only if it still
 * exists.
 */
#include "features/updates/presentation/updater_status_page.h"

#include "core/async/tasks.h"

#include "core/providers/app_version_provider.h"
#include "core/router/app_router.h"
#include "core/services/background_services.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/devtools/presentation/dev_widgets.h"
#include "features/updates/data/release_feed_guard.h"
#include "features/updates/data/update_config.h"
#include "features/updates/presentation/startup_update_check.h"
#include "features/updates/updates_feature.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace palvenor::updates {

namespace {

QLabel* statusNote(const QString& text, QWidget* parent) {
    auto* note = new QLabel(text, parent);
    note->setWordWrap(true);
    note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    note->setFont(TextStyle(12.5, 400).font());
    const AppTheme& theme = widgetTheme(parent);
    note->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px; padding: 16px;")
                            .arg(cssColor(theme.scheme.surfaceVariant)));
    return note;
}

}  // namespace

// Compares two digests of one release, the channel's and the signed feed's, ignoring letter case.
// For 1.4.0, channel "ab12" against signed "AB12" counts as verified; against signed "cd34" both
// values are printed below each other. No signed digest means the feed lists no full package for
// that version, which gets its own text.
QString describeChannelCheck(const QString& version, const QString& channelDigest, const QString& keyId,
                             const std::optional<QString>& signedDigest) {
    if (!signedDigest) {
        return QStringLiteral("Disponible ") + version + QStringLiteral(", pero el índice firmado NO la declara. No se aplicaría.");
    }
    if (signedDigest->toLower() == channelDigest.toLower()) {
        return QStringLiteral("Disponible ") + version + QStringLiteral(", firma verificada con la clave \"") + keyId +
               QStringLiteral("\". Se aplicaría en el próximo arranque.");
    }
    return QStringLiteral("Disponible ") + version +
           QStringLiteral(", pero el sha256 firmado no coincide con el del canal. No se aplicaría.\n  firmado: ") +
           *signedDigest + QStringLiteral("\n  canal  : ") + channelDigest;
}

// The order matters: the cards create the labels that followStartup and followVersion write to, so
// both are called last. Without pinned keys the button, spinner and result note are not made and
// their members stay null.
UpdaterStatusPage::UpdaterStatusPage(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("updaterStatusPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new devtools::DevPageBar(container.read(routerProvider), QStringLiteral("Actualizaciones")));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(16, 16, 16, 16);
    list->setSpacing(16);

    // Adds one card and files its value labels under their captions. Captions must differ across
    // the cards: a second one with the same text would replace the first in m_values, and a lookup
    // would reach the wrong label.
    auto section = [&](const QString& title, const QList<std::pair<QString, QString>>& pairs) {
        auto* card = new QFrame;
        card->setProperty("pvRole", QStringLiteral("card"));
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(16, 16, 16, 16);
        v->setSpacing(0);
        auto* t = new QLabel(title);
        t->setFont(TextStyle(14, 600).font());
        v->addWidget(t);
        v->addSpacing(8);
        for (const auto& [label, value] : pairs) {
            v->addSpacing(4);
            auto* l = new QLabel(label);
            l->setProperty("pvRole", QStringLiteral("muted"));
            l->setFont(TextStyle(11.5, 500).font());
            auto* val = new QLabel(value);
            val->setObjectName(QStringLiteral("value_") + label);
            val->setTextInteractionFlags(Qt::TextSelectableByMouse);
            val->setWordWrap(true);
            val->setFont(TextStyle(12.5, 400).font());
            v->addWidget(l);
            v->addWidget(val);
            v->addSpacing(4);
            m_values.insert(label, val);
        }
        list->addWidget(card);
    };

    const UpdateConfig& config = container.read(updateConfigProvider);
    const PinnedKeys& keys = container.read(pinnedKeysProvider);
    QStringList ids;
    for (const PinnedKey& k : keys) ids.append(k.id);
    // The row starts empty and followStartup fills it. m_startup has no initial value, so it must
    // be set before that call.
    section(QStringLiteral("Última compuerta de arranque"), {{QStringLiteral("Resultado"), QString()}});
    m_startup = m_values.value(QStringLiteral("Resultado"));
    // The index name follows from the channel: a channel called stable gives releases.stable.json.
    section(QStringLiteral("Configuración de este build"),
            {{QStringLiteral("Versión instalada"), QStringLiteral("—")},
             {QStringLiteral("Canal"), config.baseUrl.isEmpty() ? QStringLiteral("(sin configurar)") : config.baseUrl},
             {QStringLiteral("Índice"), QStringLiteral("releases.") + config.channel + QStringLiteral(".json")},
             {QStringLiteral("packId"), config.packageId},
             {QStringLiteral("Claves pinneadas"), ids.isEmpty() ? QStringLiteral("(ninguna)") : ids.join(QStringLiteral(", "))}});

    if (keys.empty()) {
        m_disabledNote = statusNote(
            QStringLiteral("Este build se compiló SIN claves públicas pinneadas, así que no puede verificar la firma del "
                           "índice y no se actualiza. Antes que aplicar algo que no se puede verificar, no se aplica "
                           "nada. Se arregla al compilar, no acá."),
            this);
        m_disabledNote->setObjectName(QStringLiteral("whyDisabled"));
        list->addWidget(m_disabledNote);
    } else {
        m_check = new QPushButton(QStringLiteral("Buscar ahora"));
        m_check->setObjectName(QStringLiteral("checkNow"));
        m_check->setIcon(materialIcon(QStringLiteral("refresh"), palette().color(QPalette::ButtonText), 18));
        // The spinner is a child of the button and in no layout, so checkChannel places it by
        // hand.
        auto* spinner = new BusySpinner(16, 2, m_check);
        spinner->hide();
        m_spinner = spinner;
        list->addWidget(m_check);
        m_result = statusNote(QString(), this);
        m_result->setObjectName(QStringLiteral("checkResult"));
        m_result->hide();
        list->addWidget(m_result);
        connect(m_check, &QPushButton::clicked, this, &UpdaterStatusPage::checkChannel);
    }
    list->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    // The handlers read the state anew instead of taking it from the signal. With this page as
    // receiver, Qt drops both connections when the page is destroyed.
    connect(&container.read(startupUpdateProvider), &StateHolderBase::changed, this, &UpdaterStatusPage::followStartup);
    AppVersionNotifier& version = container.read(appVersionProvider);
    connect(&version, &StateHolderBase::changed, this, &UpdaterStatusPage::followVersion);
    followStartup();
    followVersion();
}

QString UpdaterStatusPage::startupText() const {
    return m_startup->text();
}

// An unknown caption yields a null label from the hash, and so an empty string.
QString UpdaterStatusPage::configValue(const QString& label) const {
    QLabel* l = m_values.value(label);
    return l ? l->text() : QString();
}

// Tests isHidden, not isVisible, so a shown note still reports its text when the page itself is
// not on screen. The result is empty without pinned keys, before the first check and while one
// runs.
QString UpdaterStatusPage::resultText() const {
    return m_result && !m_result->isHidden() ? m_result->text() : QString();
}

void UpdaterStatusPage::followStartup() {
    m_startup->setText(describeStartupState(m_container.read(startupUpdateProvider).state()));
}

void UpdaterStatusPage::followVersion() {
    const auto& version = m_container.read(appVersionProvider).state();
    m_values.value(QStringLiteral("Versión instalada"))->setText(version.hasValue() ? version.value() : QStringLiteral("—"));
}

void UpdaterStatusPage::checkChannel() {
    // A second call during a check does nothing, and neither does a call on a page built without
    // keys, which has no button.
    if (m_busy || !m_check) return;
    m_busy = true;
    m_check->setEnabled(false);
    m_check->setIcon(QIcon());
    // The spinner takes the place of the icon just removed, centred by height: in a button 36 high
    // its 16 pixels start at y 10.
    m_spinner->move(12, (m_check->height() - 16) / 2);
    m_spinner->show();
    m_result->hide();
    startDetached(runCheck(QPointer<UpdaterStatusPage>(this)));
}

// Static and given a QPointer because the page may be destroyed while a request is pending; the
// pointer then turns null. It is used before the first co_await to reach the container, and after
// that not until it has been tested. The container has its own pointer here and must outlive the
// check.
QCoro::Task<void> UpdaterStatusPage::runCheck(QPointer<UpdaterStatusPage> self) {
    Container* container = &self->m_container;
    QString text;
    try {
        auto offerTask = container->read(updateFrameworkProvider).latestUpdate();
        const std::optional<UpdateRelease> offer = co_await offerTask;
        if (!offer) {
            text = QStringLiteral("Al día: el canal no ofrece una versión más nueva.");
        } else {
            auto feedTask = container->read(releaseFeedGuardProvider).fetchAndVerify();
            const VerifiedFeed feed = co_await feedTask;
            const std::optional<FeedAsset> asset = feed.fullFor(offer->version);
            // The offer's digest comes from the channel and the asset's from the verified feed; a
            // version missing from the feed goes on as nullopt.
            text = describeChannelCheck(offer->version, offer->sha256, feed.keyId,
                                        asset ? std::optional<QString>(asset->sha256) : std::nullopt);
        }
    } catch (const FeedTrustException& e) {
        // Both handlers turn the failure into text, so a failed check also reaches the code below
        // that unlocks the button.
        text = QStringLiteral("CONFIANZA: ") + e.message();
    } catch (const std::exception& e) {
        text = QStringLiteral("Falló: ") + QString::fromStdString(e.what());
    }
    // Leaving the page during a check drops its result.
    if (!self) co_return;
    self->m_busy = false;
    self->m_check->setEnabled(true);
    self->m_spinner->hide();
    self->m_check->setIcon(materialIcon(QStringLiteral("refresh"), self->palette().color(QPalette::ButtonText), 18));
    self->m_result->setText(text);
    self->m_result->show();
}

}  // namespace palvenor::updates
