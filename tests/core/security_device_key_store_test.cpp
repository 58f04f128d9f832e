/*
 * Checks that the device key is kept on disk in wrapped form and comes back exactly as written.
 * The fixture provides a temporary root, a DataProtection whose own key is a file in it, and a
 * store that writes into a support folder below it. The tests write and read through the store,
 * then inspect, alter or rewrap the file to see which failures arrive as DeviceKeyStoreException.
 */
#include "core/security/device_key_store.h"
#include "platform/data_protection.h"

#include "support/key_store_doubles.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace palvenor;

namespace {

class DeviceKeyStoreTest : public ::testing::Test {
protected:
    // Another key name gives a protection with another key file, which is how a test plays a
    // second user.
    std::shared_ptr<DataProtection> protectionAt(const QString& keyName) {
        return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(root.file(keyName)));
    }
    QString supportDir() const { return root.file(QStringLiteral("profile/support")); }
    QString keyFile() const { return supportDir() + QStringLiteral("/device_key.dpapi"); }

    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The order of these members matters: the protection's key path comes from root, and the store
    // needs both, so root has to be built first.
    test::TempRoot root;
    std::shared_ptr<DataProtection> protection = protectionAt(QStringLiteral("user.key"));
    DpapiDeviceKeyStore store{protection, supportDir()};
};

}  // namespace

TEST_F(DeviceKeyStoreTest, NoKeyFileReadsAsNone) {
    EXPECT_EQ(test::run(store.read()), std::nullopt);
    // A read that finds nothing must not create the folder either.
    EXPECT_FALSE(QFileInfo::exists(supportDir()));
}

TEST_F(DeviceKeyStoreTest, WriteCreatesTheFolderAndReadsBackExactlyWithNothingLeftBeside) {
    // The 32 bytes all differ and begin with zero, so a cut at a null byte or a change of order
    // would show.
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    test::run(store.write(key));

    // Hidden files are listed too, so a forgotten temporary file cannot escape the check.
    EXPECT_EQ(QDir(supportDir()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("device_key.dpapi")});
    const QByteArray onDisk = readFile(keyFile());
    EXPECT_FALSE(onDisk.contains(key));
    // Wrapping adds a fixed overhead and no padding: kMinBlobBytes plus the 32 bytes of the key.
    EXPECT_EQ(onDisk.size(), DataProtection::kMinBlobBytes + key.size());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile()).constData(), &st), 0);
    // The mask drops the file type bits; what remains lets only the owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(test::run(store.read()), key);
    // Any length comes back as written; the vault judges it.
    test::run(store.write("short"));
    EXPECT_EQ(test::run(store.read()), QByteArray("short"));
    EXPECT_EQ(store.unprotectData(store.protectData("session token")), QByteArray("session token"));
}

TEST_F(DeviceKeyStoreTest, ALeftOverTemporaryFileIsOverwrittenAndAFailedWriteKeepsTheOldKey) {
    test::run(store.write("first key"));
    const QString temp = keyFile() + QStringLiteral(".tmp");
    {
        QFile stale(temp);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        // Much longer than the next key, so old bytes would remain behind the new ones if the file
        // were not cut first.
        stale.write(QByteArray(4096, 'z'));
    }
    test::run(store.write("second key"));
    EXPECT_FALSE(QFile::exists(temp));
    EXPECT_EQ(test::run(store.read()), QByteArray("second key"));

    // The temporary path cannot be written: the error is the file system's, and the key file
    // stays whole.
    ASSERT_TRUE(QDir().mkpath(temp));
    // A directory now stands at the temporary path, so opening it for writing fails whatever
    // rights the account has.
    try {
        test::run(store.write("third key"));
        ADD_FAILURE() << "write succeeded";
    } catch (const DeviceKeyStoreException&) {
        ADD_FAILURE() << "a file error was reported as a wrap failure";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("device_key.dpapi.tmp")));
    }
    EXPECT_EQ(test::run(store.read()), QByteArray("second key"));
}

TEST_F(DeviceKeyStoreTest, AlteredOrForeignKeyFilesFailToUnwrap) {
    test::run(store.write(QByteArray(32, 'k')));
    QByteArray blob = readFile(keyFile());

    // Wrapped under another user's key.
    DpapiDeviceKeyStore foreign(protectionAt(QStringLiteral("other-user.key")), supportDir());
    // The first wrap makes this key store create its key. The read below then fails because the
    // key is the wrong one, not because there is none.
    foreign.protectData("gives that user a key");
    EXPECT_THROW(test::run(foreign.read()), DeviceKeyStoreException);

    // One flipped bit leaves the length unchanged, so a check of the size alone would not notice
    // it.
    blob[blob.size() / 2] = char(blob[blob.size() / 2] ^ 0x40);
    {
        QFile f(keyFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(blob);
    }
    try {
        test::run(store.read());
        ADD_FAILURE() << "altered key file opened";
    } catch (const DeviceKeyStoreException& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("unprotectData")));
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("DeviceKeyStoreException: ")));
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("DeviceKeyStoreException: ") + e.message());
    }
}

// A key file that opens only under the other key store's key is rewritten under the current key
// on read, whole and with nothing left beside it; the key store is asked once.
TEST_F(DeviceKeyStoreTest, AKeyFileUnderTheOtherKeyIsRewrittenUnderTheCurrentOne) {
    auto keys = std::make_shared<test::TwoKeyStore>();
    const QByteArray key(32, 'k');
    // Leaves a file that the current key cannot open, the state from which the rewrite has to
    // start.
    test::run(DpapiDeviceKeyStore(keys->underOtherOnly(), supportDir()).write(key));

    DpapiDeviceKeyStore both(std::make_shared<DataProtection>(keys), supportDir());
    EXPECT_EQ(test::run(both.read()), key);
    // Opening with the current key alone, and no longer with the other one, proves that the file
    // itself was rewritten.
    EXPECT_EQ(test::run(DpapiDeviceKeyStore(keys->underCurrentOnly(), supportDir()).read()), key);
    EXPECT_THROW(test::run(DpapiDeviceKeyStore(keys->underOtherOnly(), supportDir()).read()), DeviceKeyStoreException);
    EXPECT_EQ(QDir(supportDir()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("device_key.dpapi")});
    const QByteArray rewritten = readFile(keyFile());
    EXPECT_EQ(test::run(both.read()), key);
    EXPECT_EQ(readFile(keyFile()), rewritten) << "a file under the current key is left as it is";
    // Two reads and the rewrite cost one lookup, so the keys are kept after the first.
    EXPECT_EQ(keys->lookups, 1);
}
