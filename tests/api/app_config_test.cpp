/*
 * Checks how AppConfig builds the connection settings from the environment, a per-user INI file
 * and built-in defaults. load() is given the environment and the file path, so each test uses its
 * own values and a temporary directory and not those of the machine. A usable environment value
 * comes first, then the file, then the default. A file that group or others may read makes load()
 * throw before any of this counts.
 */
#include "core/grpc/app_config.h"
#include "support/test_env.h"

#include <QFile>
#include <QSettings>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace palvenor::test {
namespace {

using api::AppConfig;

TEST(AppConfigTest, NormalizeHostReducesASettingToTheBareHostName) {
    struct Case {
        const char* setting;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"   \t ", ""},
        {"sync.example.cl", "sync.example.cl"},
        {"  sync.example.cl  ", "sync.example.cl"},
        {"https://sync.example.cl:8443/ws/path", "sync.example.cl"},
        {"grpc://sync.example.cl", "sync.example.cl"},
        {"sync.example.cl:443", "sync.example.cl"},
        {"sync.example.cl/path:99", "sync.example.cl"},
        {"sync.example.cl:abc", "sync.example.cl:abc"},  // not an integer: whole
        {"sync.example.cl:", "sync.example.cl:"},
        {"a:b:443", "a:b"},                              // the last colon counts
        {"[::1]:8443", "[::1]:8443"},                    // bracketed: as it stands
        {"https://[fe80::1]:50051/x", "[fe80::1]:50051"},
        {":443", ":443"},                                // a colon in first position is no separator
        {"https://", ""},
        {"x://y://host:1", "y:"},                        // only the first scheme mark is dropped
    };
    for (const auto& c : cases) {
        // The setting is printed in quotes so that an empty or blank one can be recognised in a
        // failure.
        EXPECT_EQ(AppConfig::normalizeHost(QString::fromUtf8(c.setting)).toStdString(), c.expected)
            << '"' << c.setting << '"';
    }
}

TEST(AppConfigTest, TheEnvironmentWinsOverThePerUserFile) {
    TempRoot root;
    const QString ini = root.file(QStringLiteral("server.ini"));
    {
        // The inner scope matters: QSettings writes the file at the latest in its destructor, and
        // the file must be on disk before chmod and load().
        QSettings file(ini, QSettings::IniFormat);
        file.beginGroup(QStringLiteral("server"));
        file.setValue(QStringLiteral("core_host"), QStringLiteral("file-core"));
        file.setValue(QStringLiteral("sync_host"), QStringLiteral("https://file-sync:443"));
        file.setValue(QStringLiteral("api_key"), QStringLiteral("file-key"));
        file.setValue(QStringLiteral("port"), 8443);
        file.setValue(QStringLiteral("call_timeout_s"), 30);
    }
    // load() refuses a file that group or others may read, and the mode QSettings leaves depends
    // on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), 0600), 0);
    // A default-constructed environment is empty, so variables set on the machine cannot change
    // the result.
    QProcessEnvironment env;
    const AppConfig fromFile = AppConfig::load(env, ini);
    EXPECT_EQ(fromFile.coreHost, QStringLiteral("file-core"));
    EXPECT_EQ(fromFile.syncHostNormalized(), QStringLiteral("file-sync"));
    EXPECT_EQ(fromFile.apiKey, QStringLiteral("file-key"));
    EXPECT_EQ(fromFile.port, 8443);
    EXPECT_EQ(fromFile.callTimeout, 30s);

    env.insert(QStringLiteral("PALVENOR_API_HOST"), QStringLiteral("env-core"));
    env.insert(QStringLiteral("PALVENOR_API_KEY"), QStringLiteral("env-key"));
    env.insert(QStringLiteral("PALVENOR_API_PORT"), QStringLiteral("50051"));
    env.insert(QStringLiteral("PALVENOR_SYNC_HOST"), QStringLiteral("   "));  // blank: the file's value
    // Sources are mixed setting by setting: host, key and port now come from the environment,
    // while the sync host still comes from the file.
    const AppConfig mixed = AppConfig::load(env, ini);
    EXPECT_EQ(mixed.coreHost, QStringLiteral("env-core"));
    EXPECT_EQ(mixed.apiKey, QStringLiteral("env-key"));
    EXPECT_EQ(mixed.port, 50051);
    EXPECT_EQ(mixed.syncHostNormalized(), QStringLiteral("file-sync"));
}

// A port that is no number and a negative time-out are ignored, not reported, and the defaults of
// 443 and 60 seconds apply.
TEST(AppConfigTest, NothingConfiguredMeansNoHostsNoKeyAndTheDefaults) {
    TempRoot root;
    QProcessEnvironment env;
    env.insert(QStringLiteral("PALVENOR_API_PORT"), QStringLiteral("not-a-port"));
    env.insert(QStringLiteral("PALVENOR_API_TIMEOUT_S"), QStringLiteral("-5"));
    // A missing file is no error and counts as having no settings.
    const AppConfig config = AppConfig::load(env, root.file(QStringLiteral("missing.ini")));
    EXPECT_TRUE(config.coreHost.isEmpty());
    EXPECT_TRUE(config.syncHostNormalized().isEmpty());  // no sync host: the change stream stays off
    EXPECT_TRUE(config.apiKey.isEmpty());
    EXPECT_EQ(config.port, 443);
    EXPECT_EQ(config.callTimeout, 60s);
}

// The file holds the API key: one that group or others may read is refused, whatever the
// environment says, with a message naming the file and the fix.
TEST(AppConfigTest, AServerIniOthersMayReadIsRefused) {
    TempRoot root;
    const QString ini = root.file(QStringLiteral("server.ini"));
    {
        // The scope closes the file, which flushes it before its mode is changed and it is read.
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[server]\ncore_host=file-core\napi_key=file-key\n");
    }
    QProcessEnvironment env;
    // With the key also in the environment, the refusal cannot depend on whether the file's key is
    // needed.
    env.insert(QStringLiteral("PALVENOR_API_KEY"), QStringLiteral("env-key"));
    // 0640 opens the file to the group alone and 0604 to others alone, so each bit has to be
    // enough by itself. The trace prints the mode in decimal, for example 416 for 0640.
    for (const mode_t mode : {0644, 0640, 0604, 0444, 0666}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), mode), 0);
        try {
            AppConfig::load(env, ini);
            // Reached only if load() did not throw. The loop still goes on to the other modes.
            ADD_FAILURE() << "a readable server.ini was used";
        } catch (const api::AppConfigError& e) {
            EXPECT_TRUE(e.message().contains(ini));
            EXPECT_TRUE(e.message().contains(QStringLiteral("chmod 600")));
            // The message may end up in a log or on a screen, so it must not repeat the key.
            EXPECT_FALSE(e.message().contains(QStringLiteral("file-key")));
        }
    }
    // Only the bits of group and others matter. The owner may lack write permission or have
    // execute permission.
    for (const mode_t mode : {0600, 0400, 0700}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), mode), 0);
        EXPECT_EQ(AppConfig::load(env, ini).coreHost, QStringLiteral("file-core"));
    }
}

}  // namespace
}  // namespace palvenor::test
