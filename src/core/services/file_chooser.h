#pragma once

#include "core/providers/container.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

class QWidget;

namespace palvenor {

// A file the user chose, read into memory. Empty bytes: the file was empty or could not be read.
struct ChosenFile {
    QString name;  // the file's name without its folder
    QByteArray bytes;
};

// Where the user opens one file of given extensions for an upload (certificates, CAF files).
// The program's is the open-file dialog; tests put a fake in its place.
class FileChooser {
public:
    // Files larger than this are not read (the uploads that use it take small files).
    static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;

    virtual ~FileChooser() = default;
    // The chosen file, or none when the user cancelled. Throws FileChooserError when the chooser
    // itself fails.
    virtual QCoro::Task<std::optional<ChosenFile>> pickFile(QWidget* parent, QString title, QString filterLabel,
                                                            QStringList extensions) = 0;
};

class FileChooserError : public std::runtime_error {
public:
    explicit FileChooserError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class FileDialogFileChooser : public FileChooser {
public:
    // "Certificado (*.pfx *.p12 *.PFX *.P12)": each extension in lower and upper case.
    static QString nameFilter(const QString& label, const QStringList& extensions);
    // The file's name and content; empty content when it cannot be read or exceeds kMaxBytes.
    static ChosenFile readChosen(const QString& path);

    QCoro::Task<std::optional<ChosenFile>> pickFile(QWidget* parent, QString title, QString filterLabel,
                                                    QStringList extensions) override;
};

extern Provider<FileChooser> fileChooserProvider;

}  // namespace palvenor
