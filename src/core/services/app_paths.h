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
};

}  // namespace palvenor
