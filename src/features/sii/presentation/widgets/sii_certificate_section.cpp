/*
 * Shows the organisation's certificate on a card and lets the user load, upload or deactivate it.
 * The notifier holds the state; each change of it makes render build the body anew, so the actions
 * do not edit widgets themselves. A button starts a detached coroutine that first asks in a
 * dialog, then calls the notifier, and on success emits a message. The coroutines hold the section
 * through a QPointer, as it may be closed during a wait. m_action points to the action button of
 * the current body, or to nothing, and its busy state blocks a second start.
 */
#include "features/sii/presentation/widgets/sii_certificate_section.h"

#include "core/async/tasks.h"
#include "core/theme/app_theme.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/settings/presentation/settings_views.h"
#include "features/sii/presentation/providers/sii_cert_notifier.h"
#include "features/sii/presentation/widgets/progress_button.h"
#include "features/sii/presentation/widgets/upload_dialogs.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

QString certificateDateText(const std::optional<QDateTime>& date) {
    // The date as the server wrote it: no shift into the local zone.
    if (!date || !date->isValid()) return QStringLiteral("—");
    // The date part is taken in the value's own zone, so 2024-03-05 at 23:30 stays 05-03-2024 on a
    // terminal in another zone.
    return date->date().toString(QStringLiteral("dd-MM-yyyy"));
}

namespace {

QLabel* certSmallError(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("certActionError"));
    label->setProperty("pvRole", QStringLiteral("error"));
    label->setWordWrap(true);
    label->setFont(appFont(12, 400));
    return label;
}

QWidget* certValueRow(const QString& label, const QString& value, QWidget* parent) {
    // A value of spaces only counts as missing too, so the row never looks empty.
    auto* text = new QLabel(value.trimmed().isEmpty() ? QStringLiteral("—") : value, parent);
    text->setObjectName(QStringLiteral("certValue"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return new SettingRow(label, text, parent);
}

// "Desactivar": outlined in the error colour.
void styleCertDangerButton(ProgressButton* button) {
    button->setProperty("variant", QStringLiteral("outlined"));
    // A function and not a fixed colour: the button calls it again when the theme changes.
    button->setIconColor([](const AppTheme& theme) { return theme.scheme.error; });
    button->setThemedStyleSheet([](const AppTheme& theme) {
        return QStringLiteral("QPushButton { color: %1; border-color: %1; }"
                              "QPushButton:disabled { color: %2; border-color: %2; }")
            .arg(cssColor(theme.scheme.error), cssColor(theme.scheme.onSurfaceVariant));
    });
}

}  // namespace

SiiCertificateSection::SiiCertificateSection(Container& container, QString orgId, QWidget* parent)
    : QFrame(parent), m_container(container), m_orgId(std::move(orgId)), m_notifier(readSiiCertNotifier(container)) {
    setObjectName(QStringLiteral("siiCertificateSection"));
    setProperty("pvRole", QStringLiteral("card"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(20, 20, 20, 20);
    m_layout->setSpacing(12);
    m_layout->addWidget(new SectionLabel(QStringLiteral("CERTIFICADO"), false, this));
    // Connected before the first load, so no state it sets is missed. The render below shows what
    // the notifier holds already, which need not be the loading state.
    connect(m_notifier.get(), &StateHolderBase::changed, this, &SiiCertificateSection::render);
    render();
    // The load starts from the event loop, after the constructor has returned. With this as the
    // receiver, the call is dropped if the section is deleted before then.
    QTimer::singleShot(0, this, &SiiCertificateSection::reload);
}

SiiCertificateSection::~SiiCertificateSection() = default;

void SiiCertificateSection::reload() { startDetached(m_notifier->load(m_orgId)); }

void SiiCertificateSection::startUpload() {
    // The button exists only in a loaded state and takes its busy flag from that state, so this
    // stops a new upload while one is running.
    if (m_action && m_action->isBusy()) return;
    startDetached(runUpload(QPointer<SiiCertificateSection>(this)));
}

void SiiCertificateSection::startDeactivation() {
    if (m_action && m_action->isBusy()) return;
    startDetached(runDeactivation(QPointer<SiiCertificateSection>(this)));
}

QCoro::Task<void> SiiCertificateSection::runUpload(QPointer<SiiCertificateSection> self) {
    // The first use of self needs no check, as startUpload has just made it from a live section;
    // after each wait it must be tested again.
    auto asking = UploadCertificateDialog::ask(self->m_container, self);
    std::optional<CertificateUploadInput> input = co_await asking;
    // Without input nothing is sent and the state stays as it was.
    if (!self || !input) co_return;
    // An own share of the notifier keeps it alive until the request ends, even when the section,
    // and its share with it, goes away meanwhile.
    std::shared_ptr<SiiCertNotifier> notifier = self->m_notifier;
    // The bytes and the password are moved, so input does not keep a second copy of them during
    // the request.
    auto uploading = notifier->uploadCertificate(std::move(input->bytes), input->fileName, self->m_orgId,
                                                 std::move(input->password));
    const bool ok = co_await uploading;
    // No message is emitted on false; render shows the reason when the loaded state carries an
    // actionError.
    if (self && ok) Q_EMIT self->message(QStringLiteral("Certificado cargado correctamente"), false);
}

QCoro::Task<void> SiiCertificateSection::runDeactivation(QPointer<SiiCertificateSection> self) {
    auto asking = ConfirmDialog::ask(self, QStringLiteral("Desactivar certificado"),
                                     QStringLiteral("¿Seguro que deseas desactivar el certificado? Dejará de usarse "
                                                    "para la emisión de documentos y deberás cargar uno nuevo."),
                                     QStringLiteral("Desactivar"), true);
    const bool confirmed = co_await asking;
    // A section closed while the question was open also ends here, before the server is asked for
    // anything.
    if (!self || !confirmed) co_return;
    // Held for the same reason as in runUpload: the request must be able to finish without the
    // section.
    std::shared_ptr<SiiCertNotifier> notifier = self->m_notifier;
    auto deactivating = notifier->deactivateCertificate();
    const bool ok = co_await deactivating;
    if (self && ok) Q_EMIT self->message(QStringLiteral("Certificado desactivado"), false);
}

void SiiCertificateSection::render() {
    // The old body is hidden at once but deleted later, because render can run inside the click of
    // one of its buttons, such as the retry one; deleting the sender during its own signal would
    // crash.
    if (m_body) {
        m_layout->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    // The pointer leads into the old body. The loading and failure branches make no action button,
    // so without this the start methods would read a deleted one.
    m_action = nullptr;
    m_body = new QWidget(this);
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // A reference is enough: nothing below changes the state, so failure, loaded and cert stay
    // valid until the end of the method.
    const SiiCertState& state = m_notifier->state();
    if (const auto* failure = std::get_if<SiiCertFailure>(&state)) {
        auto* text = new QLabel(failure->message, m_body);
        text->setObjectName(QStringLiteral("certFailure"));
        text->setProperty("pvRole", QStringLiteral("error"));
        text->setWordWrap(true);
        auto* retry = new QPushButton(QStringLiteral("Reintentar"), m_body);
        retry->setObjectName(QStringLiteral("certRetry"));
        retry->setProperty("variant", QStringLiteral("text"));
        connect(retry, &QPushButton::clicked, this, &SiiCertificateSection::reload);
        layout->addWidget(text);
        layout->addWidget(retry, 0, Qt::AlignLeft);
    } else if (const auto* loaded = std::get_if<SiiCertLoaded>(&state)) {
        // Loaded without a certificate is a normal result and not a failure: it offers the upload,
        // while a present certificate offers only the deactivation.
        if (!loaded->cert) {
            auto* none = new QLabel(QStringLiteral("No hay un certificado digital activo."), m_body);
            none->setObjectName(QStringLiteral("certNone"));
            layout->addWidget(none);
            m_action = new ProgressButton(QStringLiteral("Cargar Certificado"), QStringLiteral("upload"),
                                          QStringLiteral("Procesando…"), m_body);
            m_action->setObjectName(QStringLiteral("uploadCertificateButton"));
            // The button is new on each render, so the busy look has to be set again from the
            // state.
            m_action->setBusy(loaded->isUploading);
            connect(m_action, &QPushButton::clicked, this, &SiiCertificateSection::startUpload);
            layout->addWidget(m_action, 0, Qt::AlignLeft);
            if (loaded->actionError) layout->addWidget(certSmallError(*loaded->actionError, m_body));
        } else {
            const SiiCertEntity& cert = *loaded->cert;
            layout->addWidget(certValueRow(QStringLiteral("Titular"), cert.holderName, m_body));
            layout->addWidget(certValueRow(QStringLiteral("RUT"), cert.holderRut, m_body));
            layout->addWidget(certValueRow(QStringLiteral("Fecha Activación"), certificateDateText(cert.validFrom), m_body));
            layout->addWidget(
                certValueRow(QStringLiteral("Fecha Vencimiento"), certificateDateText(cert.validUntil), m_body));
            m_action = new ProgressButton(QStringLiteral("Desactivar"), QStringLiteral("block"),
                                          QStringLiteral("Desactivando…"), m_body);
            m_action->setObjectName(QStringLiteral("deactivateCertificateButton"));
            styleCertDangerButton(m_action);
            // Either running action blocks the button, so a certificate cannot be deactivated
            // while an upload is still under way.
            m_action->setBusy(loaded->isDeactivating || loaded->isUploading);
            connect(m_action, &QPushButton::clicked, this, &SiiCertificateSection::startDeactivation);
            layout->addWidget(m_action, 0, Qt::AlignRight);
            // The certificate rows stay when an action fails; the error is only added below the
            // button.
            if (loaded->actionError) {
                auto* error = certSmallError(*loaded->actionError, m_body);
                error->setAlignment(Qt::AlignRight);
                layout->addWidget(error);
            }
        }
    } else {
        // What remains is the loading state; the equal stretches on both sides centre the spinner.
        auto* row = new QHBoxLayout();
        row->addStretch(1);
        row->addWidget(new BusySpinner(28, 3, m_body));
        row->addStretch(1);
        layout->addLayout(row);
    }
    // The old body has left the layout, so the new one takes the same place below the heading.
    m_layout->addWidget(m_body);
}

}  // namespace palvenor
