#include "core/services/preferences.h"

#include "support/test_env.h"
#include "support/write_refusing_preferences.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace palvenor;

TEST(Preferences, KindsRoundTripAcrossReopening) {
    test::TempRoot root;
    const QString file = root.file(QStringLiteral("prefs.ini"));
    {
        Preferences p(file);
        p.setString(QStringLiteral("theme_mode"), QStringLiteral("dark"));
        p.setString(QStringLiteral("numeric_text"), QStringLiteral("12"));
        p.setStringList(QStringLiteral("one"), {QStringLiteral("única, con coma")});
        p.setStringList(QStringLiteral("none"), {});
        p.setStringList(QStringLiteral("many"), {QStringLiteral("a"), QStringLiteral("b")});
        p.setInt(QStringLiteral("count"), -42);
    }
    Preferences p(file);
    EXPECT_EQ(p.getString(QStringLiteral("theme_mode")), QStringLiteral("dark"));
    EXPECT_EQ(p.getString(QStringLiteral("numeric_text")), QStringLiteral("12"));
    EXPECT_EQ(p.getInt(QStringLiteral("numeric_text")), std::nullopt);
    EXPECT_EQ(p.getStringList(QStringLiteral("one")), QStringList{QStringLiteral("única, con coma")});
    EXPECT_EQ(p.getStringList(QStringLiteral("none")), QStringList{});
    EXPECT_EQ(p.getStringList(QStringLiteral("many")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(p.getInt(QStringLiteral("count")), -42);
    EXPECT_EQ(p.getString(QStringLiteral("missing")), std::nullopt);
    p.remove(QStringLiteral("count"));
    EXPECT_FALSE(p.contains(QStringLiteral("count")));
}

// A value the store last saw is written again when its file went missing meanwhile: the skip of an
// unchanged value compares with the file as it is now, not with what this process remembers.
TEST(Preferences, AnUnchangedValueIsWrittenAgainWhenTheFileWasLost) {
    test::TempRoot root;
    const QString file = root.file(QStringLiteral("prefs.ini"));
    Preferences p(file);
    p.setString(QStringLiteral("device_backup"), QStringLiteral("{\"id\":\"t1\"}"));
    ASSERT_TRUE(QFile::remove(file));
    p.setString(QStringLiteral("device_backup"), QStringLiteral("{\"id\":\"t1\"}"));
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(Preferences(file).getString(QStringLiteral("device_backup")), QStringLiteral("{\"id\":\"t1\"}"));
}

// A write that does not reach the file is a failure the caller sees, and the store keeps reading
// what the file holds: the refused value is never seen, also not after a later write succeeds.
TEST(Preferences, RefusedWritesThrowAndLeaveTheStoreAsItWas) {
    test::TempRoot root;
    const QString path = test::writeRefusingPreferencesFile(root.path(), [](std::shared_ptr<Preferences> p) {
        p->setString(QStringLiteral("kept"), QStringLiteral("antes"));
        p->setInt(QStringLiteral("count"), 7);
    });
    ASSERT_FALSE(path.isEmpty());

    struct Case {
        const char* name;
        std::function<void(Preferences&)> write;
    };
    const Case cases[] = {
        {"new text", [](Preferences& p) { p.setString(QStringLiteral("fresh"), QStringLiteral("x")); }},
        {"replaced text", [](Preferences& p) { p.setString(QStringLiteral("kept"), QStringLiteral("después")); }},
        {"text list", [](Preferences& p) { p.setStringList(QStringLiteral("fresh"), {QStringLiteral("a")}); }},
        {"integer", [](Preferences& p) { p.setInt(QStringLiteral("count"), 8); }},
        {"removal", [](Preferences& p) { p.remove(QStringLiteral("kept")); }},
    };
    Preferences p(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.write(p), PreferencesWriteError);
        EXPECT_EQ(p.getString(QStringLiteral("kept")), QStringLiteral("antes"));
        EXPECT_EQ(p.getInt(QStringLiteral("count")), 7);
        EXPECT_FALSE(p.contains(QStringLiteral("fresh")));
        EXPECT_EQ(p.keys(), (QStringList{QStringLiteral("count"), QStringLiteral("kept")}));
    }
    // Removing what is not there writes nothing, so it cannot fail; nor can storing what is there.
    EXPECT_NO_THROW(p.remove(QStringLiteral("absent")));
    EXPECT_NO_THROW(p.setString(QStringLiteral("kept"), QStringLiteral("antes")));
    EXPECT_NO_THROW(p.setInt(QStringLiteral("count"), 7));

    // The same file under a name that takes writes again: only what was stored is there.
    const QString writable = root.file(QStringLiteral("writable.ini"));
    ASSERT_TRUE(QFile::rename(path, writable));
    Preferences reopened(writable);
    reopened.setString(QStringLiteral("later"), QStringLiteral("y"));
    Preferences check(writable);
    EXPECT_EQ(check.keys(), (QStringList{QStringLiteral("count"), QStringLiteral("kept"), QStringLiteral("later")}));
    EXPECT_EQ(check.getString(QStringLiteral("kept")), QStringLiteral("antes"));
}

// A failed write is not sticky: once the file takes writes again, they succeed.
TEST(Preferences, AWriteAfterARefusedOneSucceedsOnceTheFileTakesWritesAgain) {
    test::TempRoot root;
    // A folder that is a plain file: nothing can be written beneath it.
    const QString folder = root.file(QStringLiteral("blocked"));
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    Preferences p(folder + QStringLiteral("/prefs.ini"));
    EXPECT_THROW(p.setString(QStringLiteral("a"), QStringLiteral("1")), PreferencesWriteError);
    EXPECT_FALSE(p.contains(QStringLiteral("a")));

    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_NO_THROW(p.setString(QStringLiteral("b"), QStringLiteral("2")));
    Preferences check(folder + QStringLiteral("/prefs.ini"));
    EXPECT_EQ(check.keys(), QStringList{QStringLiteral("b")});
}
