/*
 * Checks how a vault seals signing material into "v1:" text and opens it again with AES-GCM, under
 * a key it gets from a device key store. Most tests run the vault over an in-memory store and read
 * its call counters to see when a key is loaded, cached, dropped or created. Texts sealed by hand
 * with a known key give the vault input that it did not make itself. Failures are compared by
 * their exact reason text, which two helpers turn from an exception into a string. One test uses
 * the real file-backed store and builds it twice to act out a restart.
 */
#include "core/async/signal_wait.h"
#include "core/security/aes_gcm.h"
#include "core/security/device_key_store.h"
#include "core/security/signing_material_vault.h"
#include "platform/data_protection.h"

#include "support/test_env.h"

#include <QDebug>
#include <QFile>
#include <QObject>

#include <gtest/gtest.h>

using namespace palvenor;

namespace {

// These texts must match the vault's reasons character for character, so a change of wording there
// has to be repeated here.
const QString kNoStore = QStringLiteral("este equipo no tiene almacén seguro para el certificado");
const QString kLostKey = QStringLiteral("este equipo perdió la clave del certificado");
const QString kUnknownFormat = QStringLiteral("formato de material desconocido");
const QString kWrongKey = QStringLiteral("el certificado guardado no descifra con la clave de este equipo");
const QString kDamaged = QStringLiteral("el certificado guardado está dañado");

const QByteArray kKnownKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// The password holds double quotes and a non-ASCII letter, so a round trip also exercises JSON
// escaping and UTF-8.
const SigningMaterial kMaterial{QStringLiteral("TUlJQ2RnPT0="), QStringLiteral("cl@ve \"ñ\"")};

// Carries the signal that a held read waits for. Being a Q_OBJECT class in a .cpp file, it needs
// the .moc include at the end.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// An in-memory key store that counts its calls and can fail or hold a read until released.
class FakeKeyStore : public DeviceKeyStore {
public:
    QCoro::Task<std::optional<QByteArray>> read() override {
        // Counted before the wait, so a read still held at the gate already shows in the counter.
        ++reads;
        if (gate) co_await awaitSignal(gate.get(), &Gate::opened);
        if (readError) std::rethrow_exception(readError);
        co_return std::optional<QByteArray>(key);  // a copy: co_return moves from lvalues
    }
    QCoro::Task<void> write(QByteArray bytes) override {
        ++writes;
        // Thrown before the key is replaced: a failed write counts as an attempt but leaves the
        // old key in place.
        if (writeError) std::rethrow_exception(writeError);
        key = bytes;
        co_return;
    }

    // Empty means that no key has been stored yet, which is different from a stored key of the
    // wrong length.
    std::optional<QByteArray> key;
    std::exception_ptr readError;
    std::exception_ptr writeError;
    // Null lets a read finish without suspending. When set, it must exist before the read starts
    // and until the signal is emitted.
    std::unique_ptr<Gate> gate;
    int reads = 0;
    int writes = 0;
};

// Runs the task to its end and returns the reason of a refusal, or "<opened>" when there was none,
// so a missing failure shows up as a plain text mismatch. Other exceptions pass through to the
// test. It also checks on each refusal that what() is the reason behind a fixed prefix.
QString reasonOf(QCoro::Task<SigningMaterial>&& task) {
    try {
        test::run(std::move(task));
    } catch (const SigningMaterialUnavailable& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("SigningMaterialUnavailable: ") + e.reason());
        return e.reason();
    }
    return QStringLiteral("<opened>");
}

// The same for sealing, with "<sealed>" as the mark of success.
QString reasonOfSeal(QCoro::Task<QString>&& task) {
    try {
        test::run(std::move(task));
    } catch (const SigningMaterialUnavailable& e) {
        return e.reason();
    }
    return QStringLiteral("<sealed>");
}

// "v1:" text made here, independently of the vault, with a fixed nonce.
QString sealByHand(const QByteArray& key, const QByteArray& plaintext, const QString& orgId) {
    // Twelve bytes, placed in front of the ciphertext and its tag before Base64. Being fixed, it
    // makes the output repeatable, which the comparison with a constant vector needs.
    const QByteArray nonce = QByteArray::fromHex("000102030405060708090a0b");
    return QStringLiteral("v1:") +
           QString::fromLatin1((nonce + aesgcm::encrypt(key, nonce, plaintext, orgId.toUtf8())).toBase64());
}

}  // namespace

TEST(SigningMaterialVault, FormatMatchesAHandComputedVector) {
    auto store = std::make_shared<FakeKeyStore>();
    store->key = kKnownKey;
    SigningMaterialVault vault(store);

    // Pins the exact bytes: pfx_b64 before password, no spaces, quotes escaped, and the ñ as the
    // raw UTF-8 pair c3 b1. Another key order or escaping would change the ciphertext.
    const QByteArray expectedPlaintext = "{\"pfx_b64\":\"TUlJQ2RnPT0=\",\"password\":\"cl@ve \\\"\xc3\xb1\\\"\"}";
    EXPECT_EQ(SigningMaterialVault::plaintextFor(kMaterial), expectedPlaintext);

    // Computed with an independent AES-GCM implementation: key 00..1f, nonce 00..0b,
    // associated data "org-7f3a".
    const QString vector = QStringLiteral(
        "v1:AAECAwQFBgcICQoLPCCmfb26oC25Y62p5bwUJ9Lk1VqgL29BGkvH9Xwac8VuYsreleNx9DTSGs3UpeuJsntC8KI2oA9sFTw1qP7uCdYuwTQ=");
    // Ties the helper to the outside vector first, since later tests build their input with it.
    EXPECT_EQ(sealByHand(kKnownKey, expectedPlaintext, QStringLiteral("org-7f3a")), vector);
    const SigningMaterial opened = test::run(vault.open(QStringLiteral("org-7f3a"), vector));
    EXPECT_EQ(opened.pfxB64, kMaterial.pfxB64);
    EXPECT_EQ(opened.password, kMaterial.password);

    // What the vault seals decrypts, outside the vault, to exactly that plaintext.
    const QString sealed = test::run(vault.seal(QStringLiteral("org-7f3a"), kMaterial));
    ASSERT_TRUE(sealed.startsWith(QStringLiteral("v1:")));
    // Skips the three characters of "v1:" to reach the Base64 part.
    const QByteArray raw = QByteArray::fromBase64(sealed.mid(3).toLatin1());
    // 12 bytes of nonce, 52 of plaintext and 16 of tag make 80. An assertion, because the slicing
    // below relies on this layout.
    ASSERT_EQ(raw.size(), 12 + expectedPlaintext.size() + 16);
    EXPECT_EQ(aesgcm::decrypt(kKnownKey, raw.left(12), raw.mid(12), "org-7f3a"), expectedPlaintext);
    // The store already held a 32-byte key, so sealing had no reason to write one.
    EXPECT_EQ(store->writes, 0);

    // Bound to the organisation.
    EXPECT_EQ(reasonOf(vault.open(QStringLiteral("org-other"), vector)), kWrongKey);
    EXPECT_FALSE(test::run(vault.canOpen(QStringLiteral("org-other"), sealed)));
    EXPECT_TRUE(test::run(vault.canOpen(QStringLiteral("org-7f3a"), sealed)));
}

TEST(SigningMaterialVault, ReasonTextsForBadSealedTexts) {
    auto store = std::make_shared<FakeKeyStore>();
    store->key = kKnownKey;
    SigningMaterialVault vault(store);
    const QString org = QStringLiteral("org-1");

    // No prefix, another version and even a capital V are refused alike: the match is exact and
    // case-sensitive.
    for (const QString& text : {QString(), QStringLiteral("v2:AAAA"), QStringLiteral("V1:AAAA"), QStringLiteral("AAAA")}) {
        EXPECT_EQ(reasonOf(vault.open(org, text)), kUnknownFormat) << text.toStdString();
    }
    EXPECT_EQ(store->reads, 0);  // refused before the key store is touched

    struct Case {
        const char* what;
        QString text;
    };
    // A nonce and a tag alone take 12 + 16 = 28 bytes, so 27 can never be a sealed text. The last
    // two rows decrypt correctly with the right key and fail afterwards, when the plaintext is
    // read, yet they give the same reason as the broken encodings.
    const Case damaged[] = {
        {"27 bytes", QStringLiteral("v1:") + QString::fromLatin1(QByteArray(27, 'a').toBase64())},
        {"not Base64", QStringLiteral("v1:@@@@")},
        {"not Base64 (non-Latin)", QStringLiteral("v1:ññññ")},
        {"not UTF-8", sealByHand(kKnownKey, "{\"pfx_b64\":\"\xff\"}", org)},
        {"not JSON", sealByHand(kKnownKey, "{\"pfx_b64\":", org)},
    };
    for (const Case& c : damaged) EXPECT_EQ(reasonOf(vault.open(org, c.text)), kDamaged) << c.what;

    const QString tampered = [&] {
        QByteArray raw = QByteArray::fromBase64(sealByHand(kKnownKey, "{}", org).mid(3).toLatin1());
        // Index 13 is the second ciphertext byte, after the 12 of the nonce. One flipped bit
        // breaks the tag, and GCM cannot tell altered data from a wrong key, so the expected
        // reason is the wrong-key one and not the damaged one.
        raw[13] = char(raw[13] ^ 1);
        return QStringLiteral("v1:") + QString::fromLatin1(raw.toBase64());
    }();
    EXPECT_EQ(reasonOf(vault.open(org, tampered)), kWrongKey);

    // Right key, wrong shape: a fault of its own, which canOpen lets through.
    const QString array = sealByHand(kKnownKey, "[\"a\",\"b\"]", org);
    EXPECT_THROW(test::run(vault.open(org, array)), std::runtime_error);
    EXPECT_THROW(test::run(vault.canOpen(org, array)), std::runtime_error);
    const QString numeric = sealByHand(kKnownKey, "{\"pfx_b64\":1,\"password\":\"p\"}", org);
    // EXPECT_THROW would also accept a class derived from std::runtime_error, so the handler for
    // SigningMaterialUnavailable stands first to catch that case by itself.
    try {
        test::run(vault.open(org, numeric));
        ADD_FAILURE() << "opened";
    } catch (const SigningMaterialUnavailable&) {
        ADD_FAILURE() << "a wrong shape is not an unavailable material";
    } catch (const std::runtime_error&) {
    }
}

TEST(SigningMaterialVault, KeyResolutionFailures) {
    const QString org = QStringLiteral("org-1");
    const QString sealed = sealByHand(kKnownKey, SigningMaterialVault::plaintextFor(kMaterial), org);

    EXPECT_EQ(reasonOf(SigningMaterialVault(nullptr).open(org, sealed)), kNoStore);
    EXPECT_EQ(reasonOfSeal(SigningMaterialVault(nullptr).seal(org, kMaterial)), kNoStore);

    struct Case {
        const char* what;
        std::exception_ptr error;
        QString reason;
    };
    // An error of the key store's own type keeps its text, while another standard exception gets
    // the prefix "almacén seguro: ".
    const Case cases[] = {
        {"unwrap", std::make_exception_ptr(DeviceKeyStoreException(QStringLiteral("protección de datos: x"))),
         QStringLiteral("protección de datos: x")},
        {"file", std::make_exception_ptr(std::runtime_error("disco lleno")), QStringLiteral("almacén seguro: disco lleno")},
    };
    for (const Case& c : cases) {
        auto store = std::make_shared<FakeKeyStore>();
        store->readError = c.error;
        SigningMaterialVault vault(store);
        EXPECT_EQ(reasonOf(vault.open(org, sealed)), c.reason) << c.what;
        EXPECT_EQ(reasonOfSeal(vault.seal(org, kMaterial)), c.reason) << c.what;
        // One read for the open and one for the seal: had the failure been cached, the count would
        // have stayed at 1.
        EXPECT_EQ(store->reads, 2) << "a failed load is forgotten";
        // A key that could not be read is not the same as no key, so seal must not write a new one
        // over it.
        EXPECT_EQ(store->writes, 0);
    }

    // A key of the wrong length: lost for open, replaced by seal.
    auto store = std::make_shared<FakeKeyStore>();
    // One byte short of the 32 that the vault accepts.
    store->key = QByteArray(31, 'k');
    SigningMaterialVault vault(store);
    EXPECT_EQ(reasonOf(vault.open(org, sealed)), kLostKey);
    EXPECT_EQ(store->writes, 0);
    store->writeError = std::make_exception_ptr(std::runtime_error("solo lectura"));
    EXPECT_EQ(reasonOfSeal(vault.seal(org, kMaterial)), QStringLiteral("almacén seguro: solo lectura"));
    store->writeError = nullptr;
    const QString fresh = test::run(vault.seal(org, kMaterial));
    ASSERT_EQ(store->key->size(), 32);
    // The refused write and the one that succeeded.
    EXPECT_EQ(store->writes, 2);
    EXPECT_EQ(test::run(vault.open(org, fresh)).password, kMaterial.password);
    // The first open, the failed seal and the successful seal read once each. The last open reuses
    // the key.
    EXPECT_EQ(store->reads, 3);  // the successful load stays cached
}

TEST(SigningMaterialVault, ASealWaitingOnAnOpensLoadSharesItAndCreatesNothing) {
    auto store = std::make_shared<FakeKeyStore>();
    store->gate = std::make_unique<Gate>();
    SigningMaterialVault vault(store);
    const QString org = QStringLiteral("org-1");

    // The open must come first: it starts the load and stops at the gate, and the seal then joins
    // that load instead of reading again.
    auto opening = vault.open(org, sealByHand(kKnownKey, "{}", org));
    auto sealing = vault.seal(org, kMaterial);
    EXPECT_EQ(store->reads, 1);
    Q_EMIT store->gate->opened();
    EXPECT_EQ(reasonOf(std::move(opening)), kLostKey);
    // A seal that started its own load would have made a key here. Having joined the load of an
    // open, it shares that result, a missing key included.
    EXPECT_EQ(reasonOfSeal(std::move(sealing)), kLostKey);
    EXPECT_EQ(store->writes, 0);

    // The failed load was dropped: the next seal loads again and makes the key.
    store->gate.reset();
    const QString sealed = test::run(vault.seal(org, kMaterial));
    EXPECT_EQ(store->reads, 2);
    EXPECT_EQ(store->writes, 1);
    EXPECT_EQ(test::run(vault.open(org, sealed)).pfxB64, kMaterial.pfxB64);
}

// With the real key store: the first seal makes "device_key.dpapi", and the text still opens
// after a restart (new vault, new key store); without the file nothing opens and nothing is made.
TEST(SigningMaterialVault, SealsAcrossRestartsWithTheDeviceKeyFile) {
    test::TempRoot root;
    // Builds new objects over the same file on each call, so nothing but the disk connects the two
    // vaults.
    auto protection = [&] {
        return std::make_shared<DataProtection>(
            std::make_shared<FileProtectionKeyStore>(root.file(QStringLiteral("support/data_protection.key"))));
    };
    const QString org = QStringLiteral("org-1");
    const QString keyFile = root.file(QStringLiteral("support/device_key.dpapi"));

    QString sealed;
    {
        SigningMaterialVault vault(std::make_shared<DpapiDeviceKeyStore>(protection()));
        // Forty Base64 characters give 30 bytes, above the minimum of 28, so the text is long
        // enough and the missing key is what gets reported.
        EXPECT_EQ(reasonOf(vault.open(org, QStringLiteral("v1:") + QString(40, QLatin1Char('A')))), kLostKey);
        EXPECT_FALSE(QFile::exists(keyFile));
        sealed = test::run(vault.seal(org, kMaterial));
        EXPECT_TRUE(QFile::exists(keyFile));
        const QString again = test::run(vault.seal(org, kMaterial));
        // Sealing the same material twice must give different texts, as a fresh nonce would. Both
        // remain readable with the one key.
        EXPECT_NE(again, sealed);
        EXPECT_EQ(test::run(vault.open(org, again)).password, kMaterial.password);
    }
    SigningMaterialVault restarted(std::make_shared<DpapiDeviceKeyStore>(protection()));
    const SigningMaterial opened = test::run(restarted.open(org, sealed));
    EXPECT_EQ(opened.pfxB64, kMaterial.pfxB64);
    EXPECT_EQ(opened.password, kMaterial.password);
}

TEST(SigningMaterialVault, DebugOutputNeverShowsTheMaterial) {
    QString text;
    // The temporary QDebug is destroyed at the end of this statement, which flushes its output
    // into the string before the checks.
    QDebug(&text) << kMaterial;
    EXPECT_FALSE(text.contains(kMaterial.password));
    EXPECT_FALSE(text.contains(kMaterial.pfxB64));
}

#include "security_signing_material_vault_test.moc"
