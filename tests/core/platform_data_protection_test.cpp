/*
 * Checks the protection of stored secrets from the cipher up: AES-GCM itself, the blob format
 * DataProtection builds on it, and the stores that hold the protection key. Key stores are swapped
 * beneath the same DataProtection to show which key a blob was made under, by trying to open it
 * with one store alone. The last tests change the session bus address of the whole process, start
 * a private bus and keyring, and follow the move from a key file to the keyring. A missing key, a
 * malformed blob and a rejected one are told apart by error kind.
 */
#include "core/diagnostics/app_logger.h"
#include "core/security/aes_gcm.h"
#include "core/security/device_key_store.h"
#include "platform/data_protection.h"

#include "support/key_store_doubles.h"
#include "support/private_bus.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/stat.h>

using namespace palvenor;

namespace {

// Each call builds a new store and a new DataProtection, so two calls with the same path share
// nothing but the key file.
std::shared_ptr<DataProtection> fileProtection(const QString& keyPath, QByteArray entropy = DataProtection::defaultEntropy()) {
    return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyPath), std::move(entropy));
}

// The mask drops the file type bits from st_mode and keeps the permission bits along with setuid,
// setgid and sticky.
mode_t fileMode(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// If the call throws nothing, the failure is recorded and Crypto is returned, a kind that no test
// here expects, so the comparison fails as well. Exceptions of other types pass through to the
// test.
DataProtectionError::Kind kindOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const DataProtectionError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no DataProtectionError";
    return DataProtectionError::Kind::Crypto;
}

}  // namespace

// The cipher against the published AES-256-GCM vectors (all-zero key and nonce).
TEST(AesGcm, MatchesPublishedVectorsAndRejectsAlteredInput) {
    const QByteArray key(32, '\0');
    const QByteArray nonce(12, '\0');
    // With no plaintext the output is the 16-byte tag alone, 32 hex digits. The next vector has 16
    // bytes of plaintext and gives 32 bytes: the ciphertext, then the tag.
    EXPECT_EQ(aesgcm::encrypt(key, nonce, {}, {}).toHex(), QByteArray("530f8afbc74536b9a963b4f1c4cb738b"));
    const QByteArray sealed = aesgcm::encrypt(key, nonce, QByteArray(16, '\0'), {});
    EXPECT_EQ(sealed.toHex(), QByteArray("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
    EXPECT_EQ(aesgcm::decrypt(key, nonce, sealed, {}), QByteArray(16, '\0'));

    // Flipping a single ciphertext bit makes the tag check fail, and so does additional data that
    // was not there when sealing. The 15 bytes tried last cannot even hold a tag. These cases
    // return an empty optional, while a key of the wrong length throws: 16 bytes would suit
    // AES-128, but 32 are required.
    QByteArray altered = sealed;
    altered[3] = char(altered[3] ^ 1);
    EXPECT_EQ(aesgcm::decrypt(key, nonce, altered, {}), std::nullopt);
    EXPECT_EQ(aesgcm::decrypt(key, nonce, sealed, "aad"), std::nullopt);
    EXPECT_EQ(aesgcm::decrypt(key, nonce, sealed.left(15), {}), std::nullopt);
    EXPECT_THROW(aesgcm::encrypt(key.left(16), nonce, "x", {}), aesgcm::CryptoError);
}

TEST(DataProtection, RoundTripsWithAVersionedBlobAndFreshNonces) {
    test::TempRoot root;
    auto protection = fileProtection(root.file(QStringLiteral("keys/data_protection.key")));
    for (const QByteArray& plain : {QByteArray(), QByteArray("token-123"), QByteArray(5000, '\x7f')}) {
        // The ciphertext is as long as the plaintext, so the blob grows byte for byte from
        // kMinBlobBytes, which is the exact size for an empty plaintext.
        const QByteArray blob = protection->protectData(plain);
        ASSERT_EQ(blob.size(), DataProtection::kMinBlobBytes + plain.size());
        EXPECT_EQ(blob.left(3), QByteArray("PV\x01"));
        EXPECT_EQ(protection->unprotectData(blob), plain);
        // Every byte array contains the empty one, so the check would fail for the empty
        // plaintext.
        if (!plain.isEmpty()) {
            EXPECT_FALSE(blob.contains(plain));
        }
    }
    // A new nonce for each call makes two blobs of the same text differ.
    EXPECT_NE(protection->protectData("same"), protection->protectData("same"));

    // Another instance over the same key file (a later run of the program) opens it too.
    const QByteArray blob = protection->protectData("survives a restart");
    EXPECT_EQ(fileProtection(root.file(QStringLiteral("keys/data_protection.key")))->unprotectData(blob),
              QByteArray("survives a restart"));
}

TEST(DataProtection, EveryAlteredByteIsDetected) {
    test::TempRoot root;
    auto protection = fileProtection(root.file(QStringLiteral("data_protection.key")));
    const QByteArray blob = protection->protectData("secret token");
    struct Case {
        const char* what;
        qsizetype index;
        DataProtectionError::Kind kind;
    };
    // The offsets follow the layout: bytes 0 to 2 are the magic and version, 3 to 14 the nonce,
    // and the ciphertext starts at 15, so 3 + 12 + 2 is its third byte. The tag comes last. Damage
    // to the header reads as BadFormat, damage to what follows as Rejected.
    const Case cases[] = {
        {"magic", 0, DataProtectionError::Kind::BadFormat},
        {"version", 2, DataProtectionError::Kind::BadFormat},
        {"nonce", 5, DataProtectionError::Kind::Rejected},
        {"ciphertext", 3 + 12 + 2, DataProtectionError::Kind::Rejected},
        {"tag", blob.size() - 1, DataProtectionError::Kind::Rejected},
    };
    for (const Case& c : cases) {
        QByteArray altered = blob;
        altered[c.index] = char(altered[c.index] ^ 0x01);
        EXPECT_EQ(kindOf([&] { protection->unprotectData(altered); }), c.kind) << c.what;
    }
    // The plaintext has 12 bytes, so cutting one leaves the blob above the minimum size, and it is
    // rejected. Only below kMinBlobBytes does the length itself make it BadFormat.
    EXPECT_EQ(kindOf([&] { protection->unprotectData(blob.left(blob.size() - 1)); }),
              DataProtectionError::Kind::Rejected);
    EXPECT_EQ(kindOf([&] { protection->unprotectData(blob.left(DataProtection::kMinBlobBytes - 1)); }),
              DataProtectionError::Kind::BadFormat);
    EXPECT_EQ(kindOf([&] { protection->unprotectData("token in clear"); }), DataProtectionError::Kind::BadFormat);
}

TEST(DataProtection, AnotherKeyOrLabelCannotOpenAndAMissingKeyIsNeverMade) {
    test::TempRoot root;
    const QString keyA = root.file(QStringLiteral("a.key"));
    const QByteArray blob = fileProtection(keyA)->protectData("secret");

    // The protectData call makes b.key. Without it, opening the blob would end in MissingKey and
    // not in Rejected, the case meant here.
    auto otherUser = fileProtection(root.file(QStringLiteral("b.key")));
    otherUser->protectData("makes its own key");
    EXPECT_EQ(kindOf([&] { otherUser->unprotectData(blob); }), DataProtectionError::Kind::Rejected);
    // The key is the right one this time; only the label differs, and that is enough to reject the
    // blob.
    EXPECT_EQ(kindOf([&] { fileProtection(keyA, "another.label.19chr")->unprotectData(blob); }),
              DataProtectionError::Kind::Rejected);

    // Only protecting may make a key. A key made while opening could not open the existing blob,
    // and would leave a file that looks like the right key.
    const QString missing = root.file(QStringLiteral("never.key"));
    try {
        fileProtection(missing)->unprotectData(blob);
        ADD_FAILURE() << "opened without a key";
    } catch (const DataProtectionError& e) {
        EXPECT_EQ(e.kind(), DataProtectionError::Kind::MissingKey);
        EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
    }
    EXPECT_FALSE(QFile::exists(missing));
}

// A blob made under the other store's key opens and says so (its owner wraps it again); the
// key store is asked once, however many blobs are opened afterwards, opened or not.
TEST(DataProtection, ABlobUnderTheOtherKeyOpensOnceAskedAndIsFlaggedForRewrap) {
    auto keys = std::make_shared<test::TwoKeyStore>();
    const QByteArray older = keys->underOtherOnly()->protectData("made under the other key");
    const QByteArray newer = keys->underCurrentOnly()->protectData("made under the current key");
    // Made under a third, random key, so neither of the two keys in the store can open it.
    const QByteArray foreign =
        std::make_shared<DataProtection>(std::make_shared<test::OneKeyStore>(aesgcm::randomBytes(32)))->protectData("x");
    DataProtection protection(keys);

    // The same flag is passed to each call, so the true left by the older blob must be reset by
    // the newer one. Later rounds show that neither a success nor a rejection sends DataProtection
    // back to the key store.
    for (int round = 0; round < 3; ++round) {
        bool underOther = false;
        EXPECT_EQ(protection.unprotectData(older, &underOther), QByteArray("made under the other key"));
        EXPECT_TRUE(underOther);
        EXPECT_EQ(protection.unprotectData(newer, &underOther), QByteArray("made under the current key"));
        EXPECT_FALSE(underOther);
        EXPECT_EQ(kindOf([&] { protection.unprotectData(foreign, &underOther); }), DataProtectionError::Kind::Rejected);
        EXPECT_FALSE(underOther);
        // What is wrapped anew goes under the current key alone.
        const QByteArray rewrapped = protection.protectData("made under the other key");
        EXPECT_EQ(keys->underCurrentOnly()->unprotectData(rewrapped), QByteArray("made under the other key"));
    }
    EXPECT_EQ(keys->lookups, 1);
}

TEST(FileProtectionKeyStore, KeyFileIsOwnerOnlyFromTheStartAndNeverReplaced) {
    test::TempRoot root;
    const QString dir = root.file(QStringLiteral("support"));
    const QString path = dir + QStringLiteral("/data_protection.key");
    // The umask belongs to the whole process, so the old value is put back as soon as the file has
    // been made.
    const mode_t oldMask = ::umask(0);  // even a permissive umask must not widen the file
    FileProtectionKeyStore store(path);
    // No key file yet is an ordinary state and gives an empty optional, not an error.
    EXPECT_EQ(store.load(), std::nullopt);
    const QByteArray first = aesgcm::randomBytes(32);
    EXPECT_EQ(store.store(first), first);
    ::umask(oldMask);

    EXPECT_EQ(fileMode(path), mode_t(0600));
    // Hidden files are listed too, so a temporary file left beside the key would show up here.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("data_protection.key")});
    EXPECT_EQ(store.load(), first);

    // A second maker (another process that raced) gets the key that is already there.
    FileProtectionKeyStore other(path);
    // store returns the key that is in force, which need not be the one passed in. Callers must go
    // on with the returned key, or their blobs would be made under a key nobody kept.
    EXPECT_EQ(other.store(aesgcm::randomBytes(32)), first);
    EXPECT_EQ(store.load(), first);
}

TEST(FileProtectionKeyStore, RefusesAKeyFileOthersCanReadOrOfTheWrongSize) {
    test::TempRoot root;
    const QString path = root.file(QStringLiteral("data_protection.key"));
    FileProtectionKeyStore store(path);
    store.store(aesgcm::randomBytes(32));

    // 0644 gives group and others read access, which load must refuse although the 32 bytes in the
    // file are fine.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_EQ(kindOf([&] { store.load(); }), DataProtectionError::Kind::KeyStore);

    // With the mode back to 0600, only the size can be the reason for the next refusal: 32 bytes
    // plus the one appended make 33. The inner block closes the file, so the extra byte is written
    // before load runs.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    }
    EXPECT_EQ(kindOf([&] { store.load(); }), DataProtectionError::Kind::KeyStore);

    const QString link = root.file(QStringLiteral("link.key"));
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_EQ(kindOf([&] { FileProtectionKeyStore(link).load(); }), DataProtectionError::Kind::KeyStore);
}

// Without a session bus (CI) the keyring is not asked at all and the key file serves.
TEST(PreferredProtectionKeyStore, FallsBackToTheKeyFileWithoutASessionBus) {
    test::TempRoot root;
    const QByteArray oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Unsetting the address is not enough, as a socket named bus in the runtime folder also counts
    // as a session bus. An empty temporary folder rules that out.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.path()));

    auto keyring = std::make_shared<SecretServiceProtectionKeyStore>(500);
    // Without a bus, load answers empty so that a caller can turn to another store, but store
    // throws: a key that could not be kept must not pass for a stored one.
    EXPECT_FALSE(SecretServiceProtectionKeyStore::sessionBusConfigured());
    EXPECT_FALSE(keyring->available());
    EXPECT_EQ(keyring->load(), std::nullopt);
    EXPECT_THROW(keyring->store(QByteArray(32, 'k')), DataProtectionError);

    const QString path = root.file(QStringLiteral("support/data_protection.key"));
    DataProtection protection(
        std::make_shared<PreferredProtectionKeyStore>(keyring, std::make_shared<FileProtectionKeyStore>(path)));
    const QByteArray blob = protection.protectData("token");
    EXPECT_TRUE(QFile::exists(path));
    // Opening the blob with the file store alone shows that the key really came from that file.
    EXPECT_EQ(fileProtection(path)->unprotectData(blob), QByteArray("token"));
    // The log says once that the key file serves, however often the key is asked for.
    EXPECT_EQ(protection.unprotectData(protection.protectData("again")), QByteArray("again"));
    AppLogger::flush();
    const QString log = test::run(AppLogger::readAll());
    // The line includes the path in this test's temporary folder, so messages about other key
    // files do not affect the count.
    EXPECT_EQ(log.count(QStringLiteral("WARN [security] sin llavero del sistema (Secret Service): la clave de "
                                       "protección está en ") + path + QStringLiteral(", protegida solo por los permisos del archivo")),
              1)
        << log.toStdString();

    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so isNull restores either state exactly.
    if (oldAddress.isNull()) qunsetenv("DBUS_SESSION_BUS_ADDRESS"); else qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress);
    if (oldRuntime.isNull()) qunsetenv("XDG_RUNTIME_DIR"); else qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

namespace {

// A private session bus with no activatable services, for the life of one test.
class PrivateSessionBus {
public:
    // kill only sends the signal; the wait, at most three seconds, lets the daemon end before the
    // members are destroyed and the bus with them.
    ~PrivateSessionBus() {
        // The keyring goes before its bus.
        if (m_keyring.state() != QProcess::NotRunning) {
            m_keyring.kill();
            m_keyring.waitForFinished(3000);
        }
    }
    QString address() const { return m_bus.address(); }

    // gnome-keyring's Secret Service on this bus, with an unlocked login keyring in a temporary home.
    bool startKeyring() {
        // This is a copy of the environment, so the changes reach the daemon alone. Home, data and
        // runtime folders all point into the bus's own folder, which keeps the user's real keyring
        // out of the test.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = m_bus.folder();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        m_keyring.setProcessEnvironment(env);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                         QStringLiteral("--unlock"), QStringLiteral("--control-directory=") + home});
        if (!m_keyring.waitForStarted(3000)) return false;
        // With --unlock the daemon reads the password from standard input until end of file, so it
        // would go on waiting if the channel were left open.
        m_keyring.write("throwaway-test-password");
        m_keyring.closeWriteChannel();
        // A started process does not yet answer on the bus, so a new store is asked each time
        // until one finds the service or the wait runs out.
        return test::waitUntil([] { return SecretServiceProtectionKeyStore(500).available(); }, 10000);
    }

private:
    test::PrivateBus m_bus;
    QProcess m_keyring;
};

}  // namespace

// With a session bus but no Secret Service the key file serves; once gnome-keyring answers (on a
// private bus the test starts itself, so it runs in CI without a desktop session) the key goes to
// the keyring instead, blobs made under the earlier file key still open and are wrapped again.
TEST(SecretServiceProtectionKeyStore, UsesTheKeyringOnlyWhenOneAnswers) {
    test::TempRoot root;
    // scripts/install-deps.sh installs both; a missing one is a broken set-up, not a reason to skip.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) << "no dbus-daemon";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        << "no gnome-keyring-daemon";
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    // Set in the test process itself, because the stores below find the bus through this variable.
    // It is unset again at the end.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());

    EXPECT_TRUE(SecretServiceProtectionKeyStore::sessionBusConfigured());
    auto none = std::make_shared<SecretServiceProtectionKeyStore>(1000);
    EXPECT_FALSE(none->available());
    const QString path = root.file(QStringLiteral("data_protection.key"));
    auto file = std::make_shared<FileProtectionKeyStore>(path);
    // Made before the daemon starts, so the preferred store has to fall back to the file. This
    // gives the older blob that must still open later.
    const QByteArray fileBlob = DataProtection(std::make_shared<PreferredProtectionKeyStore>(none, file)).protectData("older");
    ASSERT_TRUE(QFile::exists(path));

    ASSERT_TRUE(bus.startKeyring());
    auto keyring = std::make_shared<SecretServiceProtectionKeyStore>(3000);
    ASSERT_TRUE(keyring->available());
    EXPECT_EQ(keyring->load(), std::nullopt);
    const QByteArray key = aesgcm::randomBytes(32);
    EXPECT_EQ(keyring->store(key), key);
    // A second store instance reads the key back, so it comes from the keyring and not from the
    // memory of the first.
    EXPECT_EQ(SecretServiceProtectionKeyStore(3000).load(), key);
    EXPECT_EQ(keyring->store(aesgcm::randomBytes(32)), key) << "an existing key is never replaced";

    DataProtection both(std::make_shared<PreferredProtectionKeyStore>(keyring, file));
    // Both stores hold a key by now and the keyring's is used. The file key is left in place, and
    // the older blob still depends on it.
    const QByteArray blob = both.protectData("newer");
    EXPECT_EQ(DataProtection(std::make_shared<FileProtectionKeyStore>(path)).unprotectData(fileBlob), QByteArray("older"));
    EXPECT_THROW(DataProtection(file).unprotectData(blob), DataProtectionError);  // made under the keyring's key
    // Starts as true so that the false expected below must have been written by the call.
    bool underOther = true;
    EXPECT_EQ(both.unprotectData(blob, &underOther), QByteArray("newer"));
    EXPECT_FALSE(underOther);
    EXPECT_EQ(both.unprotectData(fileBlob, &underOther), QByteArray("older"));
    EXPECT_TRUE(underOther) << "a blob under the file key is to be wrapped again under the keyring's";

    // The device key file made under the file key is rewritten under the keyring's key on read.
    const QString support = root.file(QStringLiteral("support"));
    auto fileOnly = std::make_shared<DataProtection>(file);
    // The order of these reads matters. The file is first written under the file key; reading it
    // through the preferred store rewrites it, and only then can the store that knows the keyring
    // alone open it.
    test::run(DpapiDeviceKeyStore(fileOnly, support).write(QByteArray(32, 'd')));
    auto preferred = std::make_shared<DataProtection>(std::make_shared<PreferredProtectionKeyStore>(keyring, file));
    EXPECT_EQ(test::run(DpapiDeviceKeyStore(preferred, support).read()), QByteArray(32, 'd'));
    auto keyringOnly = std::make_shared<DataProtection>(keyring);
    EXPECT_EQ(test::run(DpapiDeviceKeyStore(keyringOnly, support).read()), QByteArray(32, 'd'));

    // Letting the bus go must not take the test program with it.
    if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(c, FALSE);
        g_object_unref(c);
    }
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}
