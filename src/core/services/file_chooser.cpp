/*
 * Lets the user choose one file through Qt's open dialog and returns its name and content.
 * pickFile builds the filter, awaits the dialog without blocking the event loop and passes the
 * path to readChosen. Cancelling gives no file at all, while an unreadable or oversized file gives
 * its name with empty bytes.
 */
#include "core/services/file_chooser.h"

#include "core/async/signal_wait.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace palvenor {

Provider<FileChooser> fileChooserProvider("fileChooserProvider",
                                          [](Container&) { return std::make_shared<FileDialogFileChooser>(); });

QString FileDialogFileChooser::nameFilter(const QString& label, const QStringList& extensions) {
    QStringList patterns;
    // Only all-lower and all-upper patterns are made, so "pfx" does not yield "*.Pfx".
    for (const QString& ext : extensions) patterns << QStringLiteral("*.") + ext.toLower();
    for (const QString& ext : extensions) patterns << QStringLiteral("*.") + ext.toUpper();
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
}

ChosenFile FileDialogFileChooser::readChosen(const QString& path) {
    ChosenFile chosen{QFileInfo(path).fileName(), {}};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes) return chosen;
    // Read at most one byte past the cap: a file that grew meanwhile is not taken either.
    QByteArray bytes = file.read(kMaxBytes + 1);
    if (bytes.size() <= kMaxBytes) chosen.bytes = std::move(bytes);
    return chosen;
}

QCoro::Task<std::optional<ChosenFile>> FileDialogFileChooser::pickFile(QWidget* parent, QString title,
                                                                       QString filterLabel, QStringList extensions) {
    // The parent owns the dialog and may destroy it during the wait; QPointer then turns null, and
    // the result is the same as a cancellation.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title, QDir::homePath(), nameFilter(filterLabel, extensions));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->open();
    const int result = co_await awaitSignal(dialog.data(), &QDialog::finished);
    std::optional<QString> path;
    if (dialog) {
        // The path is copied out before the dialog is released, so reading the file no longer
        // depends on it.
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) path = dialog->selectedFiles().first();
        dialog->deleteLater();
    }
    if (!path) co_return std::nullopt;
    co_return readChosen(*path);
}

}  // namespace palvenor
