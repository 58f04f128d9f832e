#include "core/services/preferences.h"

#include "support/test_env.h"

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
