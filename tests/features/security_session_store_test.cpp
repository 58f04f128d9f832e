#include "core/security/device_key_store.h"
#include "core/services/preferences.h"
#include "features/auth/data/session_local_datasource.h"
#include "features/auth/data/stored_session_token_store.h"
#include "features/auth/domain/session_notifier.h"
#include "platform/data_protection.h"

#include "support/key_store_doubles.h"
#include "support/test_env.h"
#include "support/write_refusing_preferences.h"

#include <QDebug>
#include <QFile>

#include <gtest/gtest.h>


namespace security_session_store_test {
using namespace palvenor;

const QString kToken = QStringLiteral("tok_5f2b9c1e-secret");

// A key store that cannot keep a key (a wrap must fail).
class BrokenKeyStore : public ProtectionKeyStore {
public:
    std::optional<QByteArray> load() override { return std::nullopt; }
    QByteArray store(const QByteArray&) override {
        throw DataProtectionError(DataProtectionError::Kind::KeyStore, QStringLiteral("sin almacén"));
    }
};

class SessionStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<DpapiDeviceKeyStore> keyStoreFor(const QString& keyName) {
        return std::make_shared<DpapiDeviceKeyStore>(std::make_shared<DataProtection>(
            std::make_shared<FileProtectionKeyStore>(root.file(keyName))));
    }
    AuthSessionPtr sample(QString orgId = QStringLiteral("org-1")) {
        return std::make_shared<const AuthSession>(orgId, kToken, QStringLiteral("u-9"), QStringLiteral("Ana Pérez"),
                                                   QStringLiteral("ana@example.cl"), QStringLiteral("Cajera"),
                                                   QStringList{QStringLiteral("s-1")},
                                                   QStringList{QStringLiteral("pos"), QStringLiteral("sales.promotions")});
    }
    QByteArray iniText() const {
        QFile f(prefs->filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    AuthSessionPtr load() { return test::run(datasource->load()); }

    test::TempRoot root;
    std::shared_ptr<Preferences> prefs = std::make_shared<Preferences>(root.file(QStringLiteral("prefs.ini")));
    std::shared_ptr<DpapiDeviceKeyStore> keyStore = keyStoreFor(QStringLiteral("user.key"));
    std::shared_ptr<SessionLocalDatasource> datasource = std::make_shared<SessionLocalDatasource>(prefs, keyStore);
};


TEST_F(SessionStoreTest, SaveThenLoadKeepsTheTokenOnlyWrapped) {
    test::run(datasource->save(sample()));

    const QByteArray ini = iniText();
    EXPECT_FALSE(ini.contains(kToken.toUtf8()));
    EXPECT_FALSE(ini.contains(kToken.toUtf8().toBase64()));
    const QString stored = *prefs->getString(QStringLiteral("session_token"));
    EXPECT_EQ(keyStore->unprotectData(QByteArray::fromBase64(stored.toLatin1())), kToken.toUtf8());

    const AuthSessionPtr s = load();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->orgId(), QStringLiteral("org-1"));
    EXPECT_EQ(s->sessionToken(), kToken);
    EXPECT_EQ(s->userId(), QStringLiteral("u-9"));
    EXPECT_EQ(s->userName(), QStringLiteral("Ana Pérez"));
    EXPECT_EQ(s->userEmail(), QStringLiteral("ana@example.cl"));
    EXPECT_EQ(s->userRole(), QStringLiteral("Cajera"));
    EXPECT_EQ(s->storeIds(), QStringList{QStringLiteral("s-1")});
    EXPECT_EQ(s->modules(), (QStringList{QStringLiteral("pos"), QStringLiteral("sales.promotions")}));
}

TEST_F(SessionStoreTest, IncompleteStoredSessions) {
    EXPECT_EQ(load(), nullptr);
    EXPECT_TRUE(prefs->keys().isEmpty()) << "loading nothing writes nothing";

    prefs->setString(QStringLiteral("session_org_key"), QStringLiteral("legacy"));
    EXPECT_EQ(load(), nullptr);
    EXPECT_FALSE(prefs->contains(QStringLiteral("session_org_key")));

    test::run(datasource->save(sample(QString())));
    prefs->remove(QStringLiteral("session_store_ids"));
    prefs->remove(QStringLiteral("session_user_name"));
    const AuthSessionPtr emptyOrg = load();
    ASSERT_TRUE(emptyOrg);
    EXPECT_EQ(emptyOrg->orgId(), QString());
    EXPECT_EQ(emptyOrg->userName(), QString());
    EXPECT_TRUE(emptyOrg->storeIds().isEmpty());

    prefs->setString(QStringLiteral("session_token"), QString());
    EXPECT_EQ(load(), nullptr);
    test::run(datasource->save(sample()));
    prefs->remove(QStringLiteral("session_user_id"));
    EXPECT_EQ(load(), nullptr);
}

TEST_F(SessionStoreTest, AClearTextTokenIsAcceptedAndWrappedAtOnce) {
    test::run(datasource->save(sample()));
    const QString jwtLike = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1LTkifQ.c2lnbmF0dXJl");
    for (const QString& clear : {kToken, jwtLike, QString(64, QLatin1Char('a')), QString(4096, QLatin1Char('t'))}) {
        SCOPED_TRACE(clear.left(40).toStdString());
        prefs->setString(QStringLiteral("session_token"), clear);
        const AuthSessionPtr s = load();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->sessionToken(), clear);
        EXPECT_FALSE(iniText().contains(clear.toUtf8()));
        EXPECT_EQ(load()->sessionToken(), clear);
    }

    // Text that cannot be a token is no session, and stays as it was.
    for (const QString& notAToken : {QStringLiteral("not a token"), QStringLiteral("tok\n"), QStringLiteral("tok\t1"),
                                     QStringLiteral("tok-ñ"), QString(4097, QLatin1Char('t'))}) {
        SCOPED_TRACE(notAToken.left(40).toStdString());
        prefs->setString(QStringLiteral("session_token"), notAToken);
        EXPECT_EQ(load(), nullptr);
        EXPECT_EQ(prefs->getString(QStringLiteral("session_token")), notAToken);
    }
}

// Whatever carries the wrapped form's header and does not open is no session: never a clear
// token, so it is neither sent to the server nor wrapped again as one.
TEST_F(SessionStoreTest, ADamagedWrappedTokenIsNoSession) {
    test::run(datasource->save(sample()));
    const QString stored = *prefs->getString(QStringLiteral("session_token"));
    const QByteArray blob = QByteArray::fromBase64(stored.toLatin1());
    auto flipped = [&](qsizetype i) {
        QByteArray b = blob;
        b[i] = char(b[i] ^ 0x20);
        return QString::fromLatin1(b.toBase64());
    };
    auto flippedTwo = [&](qsizetype i, qsizetype j) {
        QByteArray b = blob;
        b[i] = char(b[i] ^ 0x20);
        b[j] = char(b[j] ^ 0x20);
        return QString::fromLatin1(b.toBase64());
    };
    struct Case {
        const char* what;
        QString value;
    };
    const Case cases[] = {
        {"first header byte", flipped(0)},
        {"second header byte", flipped(1)},
        {"version byte", flipped(2)},
        {"both magic bytes", flippedTwo(0, 1)},
        {"first magic and version bytes", flippedTwo(0, 2)},
        {"second magic and version bytes", flippedTwo(1, 2)},
        {"nonce byte", flipped(5)},
        {"tag byte", flipped(blob.size() - 2)},
        {"blob cut by one byte", QString::fromLatin1(blob.left(blob.size() - 1).toBase64())},
        {"blob cut below the smallest blob", QString::fromLatin1(blob.left(20).toBase64())},
        {"blob cut to its header", QString::fromLatin1(blob.left(3).toBase64())},
        {"Base64 cut by four characters", stored.left(stored.size() - 4)},
        {"Base64 cut by three characters", stored.left(stored.size() - 3)},
        {"Base64 cut in half", stored.left(stored.size() / 2)},
        {"Base64 with a foreign character", stored.left(10) + QLatin1Char('*') + stored.mid(11)},
        {"Base64 of another user's blob", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString value = c.value;
        if (value.isEmpty()) {
            // Wrapped by another user's key (a copied preference file).
            value = QString::fromLatin1(keyStoreFor(QStringLiteral("other.key"))->protectData(kToken.toUtf8()).toBase64());
        }
        prefs->setString(QStringLiteral("session_token"), value);
        EXPECT_EQ(load(), nullptr);
        EXPECT_EQ(prefs->getString(QStringLiteral("session_token")), value) << "taken for a clear token and rewrapped";
    }

    // A wrapped token that opens to something no call could carry is no session either.
    for (const QByteArray& unusable : {QByteArray("tok\nsecond-line"), QByteArray(5000, 't'), QByteArray("tok \x01")}) {
        prefs->setString(QStringLiteral("session_token"), QString::fromLatin1(keyStore->protectData(unusable).toBase64()));
        EXPECT_EQ(load(), nullptr);
    }
}

// A token wrapped under the other key store's key opens and is wrapped again under the current
// one in the same load, without asking the key stores again.
TEST_F(SessionStoreTest, ATokenUnderTheOtherKeyIsWrappedAgainUnderTheCurrentOne) {
    auto keys = std::make_shared<test::TwoKeyStore>();
    auto both = std::make_shared<DpapiDeviceKeyStore>(std::make_shared<DataProtection>(keys));
    SessionLocalDatasource older(prefs, std::make_shared<DpapiDeviceKeyStore>(keys->underOtherOnly()));
    test::run(older.save(sample()));

    SessionLocalDatasource current(prefs, both);
    for (int round = 0; round < 3; ++round) {
        const AuthSessionPtr s = test::run(current.load());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->sessionToken(), kToken);
    }
    const QString stored = *prefs->getString(QStringLiteral("session_token"));
    EXPECT_EQ(keys->underCurrentOnly()->unprotectData(QByteArray::fromBase64(stored.toLatin1())), kToken.toUtf8());
    EXPECT_EQ(test::run(older.load()), nullptr);
    EXPECT_EQ(keys->lookups, 1);
}

TEST_F(SessionStoreTest, AFailedWrapWritesNothing) {
    SessionLocalDatasource broken(prefs, std::make_shared<DpapiDeviceKeyStore>(
                                             std::make_shared<DataProtection>(std::make_shared<BrokenKeyStore>())));
    EXPECT_THROW(test::run(broken.save(sample())), DeviceKeyStoreException);
    EXPECT_TRUE(prefs->keys().isEmpty());
}

TEST_F(SessionStoreTest, ClearRemovesOnlyTheSessionKeys) {
    test::run(datasource->clear());  // nothing stored: no error
    test::run(datasource->save(sample()));
    prefs->setString(QStringLiteral("session_org_key"), QStringLiteral("legacy"));
    prefs->setString(QStringLiteral("local_data_org_id"), QStringLiteral("org-1"));
    prefs->setString(QStringLiteral("theme_mode"), QStringLiteral("dark"));
    test::run(datasource->clear());
    EXPECT_EQ(prefs->keys(), (QStringList{QStringLiteral("local_data_org_id"), QStringLiteral("theme_mode")}));
    EXPECT_EQ(load(), nullptr);
}

TEST_F(SessionStoreTest, NotifierLoadsOncePublishesAfterSaveAndBeforeClear) {
    test::run(datasource->save(sample()));
    SessionNotifier notifier(datasource);
    ASSERT_TRUE(test::waitUntil([&] { return !notifier.state().isLoading(); }));
    ASSERT_TRUE(notifier.session());
    EXPECT_EQ(notifier.session()->sessionToken(), kToken);

    std::vector<std::optional<QString>> orgSeenAtPublish;
    QObject::connect(&notifier, &StateHolderBase::changed, [&] {
        orgSeenAtPublish.push_back(prefs->getString(QStringLiteral("session_org_id")));
    });

    const AuthSessionPtr next = sample(QStringLiteral("org-2"));
    test::run(notifier.save(next));
    EXPECT_EQ(notifier.session(), next);
    test::run(notifier.save(next));  // an equal session publishes again

    test::run(notifier.clear());
    EXPECT_TRUE(notifier.state().hasValue());
    EXPECT_EQ(notifier.session(), nullptr);
    ASSERT_EQ(orgSeenAtPublish.size(), 3u);
    EXPECT_EQ(orgSeenAtPublish[0], QStringLiteral("org-2"));  // keys written before the save publishes
    EXPECT_EQ(orgSeenAtPublish[2], QStringLiteral("org-2"));  // still there when the clear publishes
    EXPECT_FALSE(prefs->contains(QStringLiteral("session_org_id")));
}

TEST_F(SessionStoreTest, NotifierStartsEmptyWhenNothingIsStored) {
    Container container;
    container.overrideWithValue(preferencesProvider, prefs);
    container.overrideWith(dataProtectionProvider, [this](Container&) {
        return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(root.file(QStringLiteral("user.key"))));
    });
    SessionNotifier& notifier = container.read(sessionProvider);
    ASSERT_TRUE(test::waitUntil([&] { return !notifier.state().isLoading(); }));
    EXPECT_TRUE(notifier.state().hasValue());
    EXPECT_EQ(notifier.session(), nullptr);

    test::run(notifier.save(sample()));
    EXPECT_EQ(test::run(container.read(sessionLocalDatasourceProvider).load())->sessionToken(), kToken);
}

// A preference file that no longer takes writes: every failed write reaches the caller and
// the state holder publishes only what the order of its operations promises.
TEST_F(SessionStoreTest, RefusedWritesReachTheCallerAndLeaveTheStateAsPromised) {
    const QString path = test::writeRefusingPreferencesFile(root.path(), [this](std::shared_ptr<Preferences> p) {
        test::run(SessionLocalDatasource(p, keyStore).save(sample()));
    });
    ASSERT_FALSE(path.isEmpty());
    auto store = std::make_shared<SessionLocalDatasource>(std::make_shared<Preferences>(path), keyStore);
    SessionNotifier notifier(store);
    ASSERT_TRUE(test::waitUntil([&] { return !notifier.state().isLoading(); }));
    ASSERT_TRUE(notifier.session());
    int published = 0;
    QObject::connect(&notifier, &StateHolderBase::changed, [&] { ++published; });

    // A failed save leaves the state and the stored session as they were.
    EXPECT_THROW(test::run(notifier.save(sample(QStringLiteral("org-2")))), PreferencesWriteError);
    EXPECT_EQ(published, 0);
    EXPECT_EQ(notifier.session()->orgId(), QStringLiteral("org-1"));
    EXPECT_EQ(test::run(store->load())->orgId(), QStringLiteral("org-1"));

    // A failed clear has already published none; the keys stay, so server calls still carry them.
    EXPECT_THROW(test::run(notifier.clear()), PreferencesWriteError);
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(notifier.state().hasValue());
    EXPECT_EQ(notifier.session(), nullptr);
    EXPECT_EQ(test::run(store->load())->sessionToken(), kToken);
}

// The first load removes the organisation key of earlier releases; when that removal fails, the
// load fails and the state holder stays in error.
TEST_F(SessionStoreTest, AFirstLoadThatCannotRemoveTheOldOrganisationKeyIsAnError) {
    const QString path = test::writeRefusingPreferencesFile(root.path(), [this](std::shared_ptr<Preferences> p) {
        test::run(SessionLocalDatasource(p, keyStore).save(sample()));
        p->setString(QStringLiteral("session_org_key"), QStringLiteral("legacy"));
    });
    ASSERT_FALSE(path.isEmpty());
    SessionNotifier notifier(
        std::make_shared<SessionLocalDatasource>(std::make_shared<Preferences>(path), keyStore));
    EXPECT_TRUE(notifier.state().isLoading());  // the read waits for the event loop
    ASSERT_TRUE(test::waitUntil([&] { return !notifier.state().isLoading(); }));
    ASSERT_TRUE(notifier.state().hasError());
    EXPECT_TRUE(notifier.state().errorMessage().contains(QStringLiteral("session_org_key")))
        << notifier.state().errorMessage().toStdString();
}

TEST_F(SessionStoreTest, DebugOutputLeavesTheTokenOut) {
    QString text;
    QDebug(&text) << *sample();
    EXPECT_TRUE(text.contains(QStringLiteral("org-1")));
    EXPECT_FALSE(text.contains(kToken));
}

// The call interceptor reads the stored session afresh at every call.
TEST_F(SessionStoreTest, TheCallInterceptorsTokenFollowsTheStoredSession) {
    Container container;
    container.overrideWithValue(preferencesProvider, prefs);
    container.overrideWith(dataProtectionProvider, [this](Container&) {
        return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(root.file(QStringLiteral("user.key"))));
    });
    useStoredSessionToken(container);
    api::SessionTokenStore& tokens = container.read(api::sessionTokenStoreProvider);
    EXPECT_EQ(test::run(tokens.loadToken()), std::nullopt);

    SessionNotifier& notifier = container.read(sessionProvider);
    test::run(notifier.save(sample()));
    EXPECT_EQ(test::run(tokens.loadToken()), kToken);
    test::run(notifier.clear());
    EXPECT_EQ(test::run(tokens.loadToken()), std::nullopt);
}

}  // namespace security_session_store_test
