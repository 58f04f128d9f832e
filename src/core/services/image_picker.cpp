/*
 * Asks the user for one image through Qt's open dialog, starting in the pictures folder, and
 * returns its path without opening the file. Cancelling gives no path.
 */
#include "core/services/image_picker.h"

#include "core/async/signal_wait.h"

#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

namespace palvenor {

Provider<ImagePicker> imagePickerProvider("imagePickerProvider",
                                          [](Container&) { return std::make_shared<FileDialogImagePicker>(); });

QString FileDialogImagePicker::nameFilter() {
    // The filter goes by name only, so callers cannot take the content to be an image.
    return QStringLiteral("Imágenes (*.jpg *.jpeg *.png *.gif *.webp *.heic *.bmp *.JPG *.JPEG *.PNG)");
}

QCoro::Task<std::optional<QString>> FileDialogImagePicker::pickImage(QWidget* parent) {
    QPointer<QFileDialog> dialog = new QFileDialog(parent, QStringLiteral("Elegir imagen"),
                                                   QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                                   nameFilter());
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->open();
    const int result = co_await awaitSignal(dialog.data(), &QDialog::finished);
    std::optional<QString> chosen;
    // Null when the parent destroyed the dialog during the wait; chosen then stays empty.
    if (dialog) {
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) chosen = dialog->selectedFiles().first();
        // Deletion is left to the event loop because the dialog may still be emitting finished
        // when the coroutine resumes.
        dialog->deleteLater();
    }
    co_return chosen;
}

}  // namespace palvenor
