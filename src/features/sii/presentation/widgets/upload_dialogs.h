#pragma once

#include "core/widgets/shared/confirm_dialog.h"
#include "features/sii/domain/entities/processed_files.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace palvenor {

class Container;
class FilePickField;
class LabeledField;

// Asks for the signing certificate (.pfx or .p12) and its password. "Cargar" needs a file read
// and a password that is not empty (blanks count); the password is handed back as typed.
class UploadCertificateDialog : public CappedDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;

    UploadCertificateDialog(Container& container, QWidget* parent);

    // The file and password, or none when cancelled.
    static QCoro::Task<std::optional<CertificateUploadInput>> ask(Container& container, QWidget* parent);

    FilePickField* fileField() const { return m_file; }
    QLineEdit* passwordEdit() const;
    QAction* visibilityToggle() const { return m_toggle; }
    QPushButton* uploadButton() const { return m_upload; }
    QPushButton* cancelButton() const { return m_cancel; }
    QString errorText() const;
    std::optional<CertificateUploadInput> input() const { return m_input; }

private:
    bool canSubmit() const;
    void refresh();
    void submit();

    FilePickField* m_file;
    QLabel* m_error;
    LabeledField* m_password;
    QAction* m_toggle;
    bool m_shown = false;
    QPushButton* m_cancel;
    QPushButton* m_upload;
    std::optional<CertificateUploadInput> m_input;
};

// Asks for a CAF file (.xml) and, optionally, the next folio of its range still to be used.
class UploadCafDialog : public CappedDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    // More digits than a folio of the service can have are refused as typed.
    static constexpr int kMaxFolioDigits = 9;

    UploadCafDialog(Container& container, QWidget* parent);

    static QCoro::Task<std::optional<CafUploadInput>> ask(Container& container, QWidget* parent);
    // The field's text trimmed, read as a whole number; 0 when empty or unreadable.
    static qint64 initialFolioOf(const QString& text);

    FilePickField* fileField() const { return m_file; }
    QLineEdit* initialFolioEdit() const;
    QPushButton* uploadButton() const { return m_upload; }
    QPushButton* cancelButton() const { return m_cancel; }
    QString errorText() const;
    std::optional<CafUploadInput> input() const { return m_input; }

private:
    void refresh();

    FilePickField* m_file;
    QLabel* m_error;
    LabeledField* m_initialFolio;
    QPushButton* m_cancel;
    QPushButton* m_upload;
    std::optional<CafUploadInput> m_input;
};

}  // namespace palvenor
