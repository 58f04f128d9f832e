/*
 * Collects a file and one extra value in two dialogs that follow the same course. ask() creates
 * the dialog, waits until it closes, and returns its input only if it was accepted, then schedules
 * its deletion. Inside, a change of the file field runs refresh(), which decides whether "Cargar"
 * is enabled, and the field's errors go to a label beneath it. The input must be stored before
 * accept(), since ask() reads it once the dialog has closed.
 */
#include "features/sii/presentation/widgets/upload_dialogs.h"

#include "core/theme/app_theme.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/sii/presentation/widgets/file_pick_field.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace palvenor {

namespace {

QLabel* uploadDialogTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setProperty("pvRole", QStringLiteral("pageTitle"));
    return title;
}

QLabel* uploadDialogHint(const QString& text, QWidget* parent) {
    auto* hint = new QLabel(text, parent);
    hint->setProperty("pvRole", QStringLiteral("muted"));
    hint->setWordWrap(true);
    return hint;
}

QLabel* uploadDialogError(QWidget* parent) {
    auto* error = new QLabel(parent);
    error->setProperty("pvRole", QStringLiteral("error"));
    error->setWordWrap(true);
    error->setFont(appFont(12, 400));
    // Hidden until there is a message, so an empty label takes no space in the layout.
    error->hide();
    return error;
}

// An empty message hides the label again, so a cleared error also empties errorText().
void showUploadDialogError(QLabel* label, const QString& message) {
    label->setText(message);
    label->setVisible(!message.isEmpty());
}

// "Cancelar" and "Cargar" at the end of the dialog.
QHBoxLayout* uploadDialogButtons(QWidget* parent, QPushButton*& cancel, QPushButton*& upload) {
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    cancel = new QPushButton(QStringLiteral("Cancelar"), parent);
    cancel->setProperty("variant", QStringLiteral("text"));
    // Buttons in a QDialog are auto-default, so Enter in a text field could press one of them.
    // With this off for both, Enter does only what a dialog connects itself.
    cancel->setAutoDefault(false);
    upload = new QPushButton(QStringLiteral("Cargar"), parent);
    upload->setAutoDefault(false);
    upload->setEnabled(false);
    row->addWidget(cancel);
    row->addWidget(upload);
    return row;
}

}  // namespace

// ---- certificate ---------------------------------------------------------------------------

UploadCertificateDialog::UploadCertificateDialog(Container& container, QWidget* parent)
    : CappedDialog(parent, kWidth) {
    setObjectName(QStringLiteral("uploadCertificateDialog"));
    content()->addWidget(uploadDialogTitle(QStringLiteral("Cargar Certificado"), panel()));
    content()->addWidget(uploadDialogHint(
        QStringLiteral("Selecciona el certificado digital (.pfx o .p12) e ingresa su contraseña."), panel()));
    content()->addSpacing(4);
    m_file = new FilePickField(container, QStringLiteral("Archivo del certificado"),
                               QStringLiteral("Certificado digital"), {QStringLiteral("pfx"), QStringLiteral("p12")},
                               QStringLiteral("### UploadCertificateDialog pickFile error: "), panel());
    content()->addWidget(m_file);
    m_error = uploadDialogError(panel());
    content()->addWidget(m_error);
    m_password = new LabeledField(QStringLiteral("Contraseña del certificado"), QStringLiteral("lock"), panel());
    QLineEdit* edit = m_password->edit();
    edit->setEchoMode(QLineEdit::Password);
    // 8226 is the Unicode number of the bullet character, shown in place of each typed character.
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    // The password never goes to a clipboard, an input method's memory or an accessibility tree as text.
    edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_toggle = addVisibilityToggle(edit, QStringLiteral("Mostrar contraseña"), QStringLiteral("Ocultar contraseña"));
    content()->addWidget(m_password);
    content()->addSpacing(8);
    content()->addLayout(uploadDialogButtons(panel(), m_cancel, m_upload));

    connect(m_file, &FilePickField::changed, this, &UploadCertificateDialog::refresh);
    connect(m_file, &FilePickField::errorChanged, this, [this](const QString& m) { showUploadDialogError(m_error, m); });
    connect(edit, &QLineEdit::textChanged, this, &UploadCertificateDialog::refresh);
    // Enter submits like the button, but only when the button would be enabled.
    connect(edit, &QLineEdit::returnPressed, this, [this] {
        if (canSubmit()) submit();
    });
    connect(m_toggle, &QAction::triggered, this, [this, edit] {
        // The flag flips first, and both the echo mode and the action's look follow from it: the
        // first click makes it true and shows the text, the second masks it again.
        m_shown = !m_shown;
        edit->setEchoMode(m_shown ? QLineEdit::Normal : QLineEdit::Password);
        setVisibilityToggle(m_toggle, m_shown, QStringLiteral("Mostrar contraseña"), QStringLiteral("Ocultar contraseña"));
    });
    // Cancelling never touches m_input, which stays empty.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_upload, &QPushButton::clicked, this, &UploadCertificateDialog::submit);
    refresh();
}

// Defined here because the header only forward-declares LabeledField.
QLineEdit* UploadCertificateDialog::passwordEdit() const { return m_password->edit(); }

// Asks isHidden() rather than isVisible(): a label inside a dialog that is not on screen is never
// visible, yet its error should still be reported.
QString UploadCertificateDialog::errorText() const { return m_error->isHidden() ? QString() : m_error->text(); }

// The password is not trimmed, so one made of blanks alone is accepted.
bool UploadCertificateDialog::canSubmit() const {
    return m_file->hasFile() && !m_password->edit()->text().isEmpty();
}

void UploadCertificateDialog::refresh() { m_upload->setEnabled(canSubmit()); }

void UploadCertificateDialog::submit() {
    // Checked here as well, so that no path can accept the dialog without a file and a password.
    if (!canSubmit()) return;
    m_input = CertificateUploadInput{m_file->fileName(), m_file->bytes(), m_password->edit()->text()};
    accept();
}

QCoro::Task<std::optional<CertificateUploadInput>> UploadCertificateDialog::ask(Container& container,
                                                                                  QWidget* parent) {
    // The parent owns the dialog and may delete it during the wait; the QPointer then becomes null
    // and the result stays empty.
    QPointer<UploadCertificateDialog> dialog = new UploadCertificateDialog(container, parent);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    std::optional<CertificateUploadInput> input;
    if (dialog) {
        if (dialog->result() == QDialog::Accepted) input = dialog->input();
        // The typed password does not outlive the dialog in its field.
        dialog->passwordEdit()->clear();
        // Deletion waits for the event loop, as this coroutine may be resumed from within the
        // dialog's own closing.
        dialog->deleteLater();
    }
    co_return input;
}

// ---- CAF -----------------------------------------------------------------------------------

UploadCafDialog::UploadCafDialog(Container& container, QWidget* parent) : CappedDialog(parent, kWidth) {
    setObjectName(QStringLiteral("uploadCafDialog"));
    content()->addWidget(uploadDialogTitle(QStringLiteral("Cargar CAF"), panel()));
    content()->addWidget(
        uploadDialogHint(QStringLiteral("Selecciona el archivo CAF (.xml) entregado por el SII."), panel()));
    content()->addSpacing(4);
    m_file = new FilePickField(container, QStringLiteral("Archivo CAF"), QStringLiteral("Archivo CAF"),
                               {QStringLiteral("xml")}, QStringLiteral("### UploadCafDialog pickFile error: "), panel());
    content()->addWidget(m_file);
    m_error = uploadDialogError(panel());
    content()->addWidget(m_error);
    m_initialFolio = new LabeledField(QStringLiteral("Próximo folio a usar (opcional)"), QStringLiteral("tag"), panel());
    m_initialFolio->setHelper(QStringLiteral("Si la empresa ya usó folios de este CAF. Vacío = desde el inicio."));
    QLineEdit* edit = m_initialFolio->edit();
    // The pattern becomes [0-9]{0,9}: a tenth digit or a letter is refused as it is typed, while
    // an empty field stays valid because the folio is optional. The validator belongs to the edit
    // and is deleted with it.
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(kMaxFolioDigits)), edit));
    // Only a hint for on-screen keyboards; the validator is what enforces digits.
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
    content()->addWidget(m_initialFolio);
    content()->addSpacing(8);
    content()->addLayout(uploadDialogButtons(panel(), m_cancel, m_upload));

    connect(m_file, &FilePickField::changed, this, &UploadCafDialog::refresh);
    connect(m_file, &FilePickField::errorChanged, this, [this](const QString& m) { showUploadDialogError(m_error, m); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_upload, &QPushButton::clicked, this, [this] {
        // Only the file is required. An empty folio field does not block the upload and is passed
        // on as 0.
        if (!m_file->hasFile()) return;
        m_input = CafUploadInput{m_file->fileName(), m_file->bytes(), initialFolioOf(m_initialFolio->edit()->text())};
        accept();
    });
    refresh();
}

// Zero stands for "no folio given", so anything that is not a positive number ends there: "0042"
// gives 42, while "", "0", "-5" and "abc" give 0. Nine digits fit easily in a qint64, so text from
// the field cannot overflow; longer text from another caller that does overflow fails the
// conversion and also gives 0.
qint64 UploadCafDialog::initialFolioOf(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}

QLineEdit* UploadCafDialog::initialFolioEdit() const { return m_initialFolio->edit(); }

QString UploadCafDialog::errorText() const { return m_error->isHidden() ? QString() : m_error->text(); }

// The folio text plays no part here, which is why its edits are not connected to this method.
void UploadCafDialog::refresh() { m_upload->setEnabled(m_file->hasFile()); }

QCoro::Task<std::optional<CafUploadInput>> UploadCafDialog::ask(Container& container, QWidget* parent) {
    QPointer<UploadCafDialog> dialog = new UploadCafDialog(container, parent);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    std::optional<CafUploadInput> input;
    // As with the certificate, a dialog deleted during the wait counts as cancelled.
    if (dialog) {
        if (dialog->result() == QDialog::Accepted) input = dialog->input();
        dialog->deleteLater();
    }
    co_return input;
}

}  // namespace palvenor
