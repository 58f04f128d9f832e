#include "database/database_errors.h"
#include "database/database_health.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace palvenor {
namespace {

// A failure to write for want of room names the full disk, the room left and the room needed,
// whether SQLite says the disk is full or only "disk I/O error" (its shared memory could not be
// made); an input/output error on a disk with room stays what it is.
TEST(OpenFailureReason, AFullDiskIsNamedWithTheSpaceNeeded) {
    test::TempRoot root;
    const QString path = root.file(QStringLiteral("local.sqlite"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(qint64(3) << 20));
    file.close();
    const QString folder = QDir::toNativeSeparators(root.path());
    const qint64 needed = databaseOpeningSpaceNeeded(qint64(3) << 20);
    ASSERT_EQ(needed, qint64(67) << 20);
    const QString full = QStringLiteral("el disco está lleno: quedan 1 MB libres en ") + folder +
                         QStringLiteral(" y se necesitan al menos 67 MB. Libera espacio en ese disco y vuelve a abrir el programa.");
    struct Case {
        const char* name;
        int code;
        QString message;
        qint64 free;
        QString reason;
    };
    const Case cases[] = {
        {"disk full", 13, QStringLiteral("database or disk is full"), qint64(1) << 20, full},
        {"input/output error without room", 10, QStringLiteral("disk I/O error"), qint64(1) << 20, full},
        {"input/output error without room (extended code)", 10 | (19 << 8), QStringLiteral("disk I/O error"),
         qint64(1) << 20, full},
        {"input/output error with room", 10, QStringLiteral("disk I/O error"), qint64(5) << 30,
         QStringLiteral("no se pudo abrir el archivo (disk I/O error).")},
        {"room left in thousands of megabytes", 13, QStringLiteral("database or disk is full"), qint64(1500) << 20,
         QStringLiteral("el disco está lleno: quedan 1.500 MB libres en ") + folder +
             QStringLiteral(" y se necesitan al menos 67 MB. Libera espacio en ese disco y vuelve a abrir el programa.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = std::make_exception_ptr(db::DatabaseError(c.message, c.code, c.code));
        QString askedFor;
        const QString reason = databaseOpenFailureReason(error, path, [&](const QString& f) {
            askedFor = f;
            return c.free;
        });
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(QDir::toNativeSeparators(askedFor), folder);
    }
    // Without the file's path there is no disk to name.
    EXPECT_EQ(databaseOpenFailureReason(std::make_exception_ptr(db::DatabaseError(QStringLiteral("disk I/O error"), 10, 10))),
              QStringLiteral("no se pudo abrir el archivo (disk I/O error)."));
}

}  // namespace
}  // namespace palvenor
