#pragma once

#include <QString>

namespace palvenor {

// The per-user folders: application support (logs, boot marker, device key),
// documents (database, saved tax documents) and temporary files.
// Tests redirect all three under one root.
class AppPaths {
public:
    static QString supportDir();
    static QString documentsDir();
    static QString tempDir();

    // Redirects every folder under root (root/support, root/documents, root/tmp).
    // An empty root goes back to the platform's folders.
    static void overrideRoot(const QString& root);

    // Creates the folder with its parents when missing; false when that fails.
    static bool ensure(const QString& dir);

    // The program's own folders (support, settings, the saved documents' tree) and the database
    // file, as an earlier start under a permissive umask may have left them: closed to other
    // users. The program sets its umask to 077 first, so what it makes from then on is private.
    static void closeToOtherUsers(const QString& databasePath);
};

}  // namespace palvenor
