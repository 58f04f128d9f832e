/*
 * Declares the company settings page, a widget that mirrors a shared settings notifier and keeps
 * its own unsaved choices beside it. Text lives in the input fields themselves, while the picker's
 * choice and the uploaded picture live in members until save() combines them with the loaded
 * state.
 */
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace palvenor {

class ActecoPickerField;
class BusyTextButton;
class Container;
class SettingsNotifier;
class SnackBar;

// The settings section "Compañía": the company's identity, picture and head office, saved
// through the settings state (so the local issuer row follows).
class MyCompanyPage : public QWidget {
    Q_OBJECT
public:
    explicit MyCompanyPage(Container& container, QWidget* parent = nullptr);
    ~MyCompanyPage() override;

    // Both lookups take the object name of the field, such as "companyRut", and give null for an
    // unknown one.
    QLineEdit* field(const QString& objectName) const;
    QLabel* fieldError(const QString& objectName) const;
    ActecoPickerField* actecoField() const { return m_acteco; }
    QWidget* pictureButton() const;
    BusyTextButton* saveButton() const { return m_save; }
    SnackBar* snackBar() const { return m_snack; }
    std::optional<QString> uploadedAvatarPath() const { return m_avatarPath; }
    bool isUploading() const { return m_uploading; }
    QString shownPicturePath() const;

    void save();
    void startUpload();

private:
    class PictureButton;
    static QCoro::Task<void> runUpload(QPointer<MyCompanyPage> page, Container* container);
    void onState();
    void refreshPicture();

    Container& m_container;
    std::shared_ptr<SettingsNotifier> m_notifier;
    QStackedWidget* m_stack;
    QWidget* m_form;
    QWidget* m_error = nullptr;
    PictureButton* m_picture;
    ActecoPickerField* m_acteco;
    BusyTextButton* m_save;
    SnackBar* m_snack;
    // Code and description are set and cleared together; none is saved as empty text.
    std::optional<QString> m_actecoCode;
    std::optional<QString> m_actecoDesc;
    // Set by a finished upload; while none, the loaded path below is shown and saved.
    std::optional<QString> m_avatarPath;
    QString m_loadedAvatarPath;
    bool m_uploading = false;
};

}  // namespace palvenor
