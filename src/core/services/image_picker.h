#pragma once

#include "core/providers/container.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace palvenor {

// Where the user picks a picture file for an upload. The program's is a file dialog with image
// filters; tests put a fake in its place.
class ImagePicker {
public:
    virtual ~ImagePicker() = default;
    // The chosen file's path, or none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> pickImage(QWidget* parent) = 0;
};

class FileDialogImagePicker : public ImagePicker {
public:
    static QString nameFilter();
    QCoro::Task<std::optional<QString>> pickImage(QWidget* parent) override;
};

extern Provider<ImagePicker> imagePickerProvider;

}  // namespace palvenor
