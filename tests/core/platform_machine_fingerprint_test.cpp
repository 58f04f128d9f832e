#include "core/services/preferences.h"
#include "platform/machine_fingerprint.h"

#include "security_test_await.h"
#include "support/test_env.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace palvenor;

namespace {

QString writeFile(const test::TempRoot& root, const QString& name, const QByteArray& content) {
    const QString path = root.file(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

}  // namespace

TEST(MachineId, ReadsTheFirstUsableSourceAsWritten) {
    test::TempRoot root;
    const QString missing = root.file(QStringLiteral("missing"));
    const QString plain = writeFile(root, QStringLiteral("plain"), "4c4c4544003110518034b4c04f4d3732\n");
    const QString braces = writeFile(root, QStringLiteral("braces"), "{4C4C4544-0031-1051-8034-B4C04F4D3732}");
    const QString empty = writeFile(root, QStringLiteral("empty"), "\n");
    const QString early = writeFile(root, QStringLiteral("early"), "uninitialized\n");
    const QString binary = writeFile(root, QStringLiteral("binary"), QByteArray("ab\0cd", 5));

    struct Case {
        const char* what;
        QStringList paths;
        std::optional<QString> id;
    };
    const Case cases[] = {
        {"line end trimmed", {plain}, QStringLiteral("4c4c4544003110518034b4c04f4d3732")},
        {"braces and case kept", {braces}, QStringLiteral("{4C4C4544-0031-1051-8034-B4C04F4D3732}")},
        {"missing first, second used", {missing, plain}, QStringLiteral("4c4c4544003110518034b4c04f4d3732")},
        {"empty skipped", {empty, braces}, QStringLiteral("{4C4C4544-0031-1051-8034-B4C04F4D3732}")},
        {"not yet written", {early}, std::nullopt},
        {"not text", {binary}, std::nullopt},
        {"nothing", {missing}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(readMachineId(c.paths), c.id) << c.what;

    if (::geteuid() != 0) {  // root reads through any mode
        ASSERT_EQ(::chmod(QFile::encodeName(plain).constData(), 0), 0);
        EXPECT_EQ(readMachineId({plain, braces}), QStringLiteral("{4C4C4544-0031-1051-8034-B4C04F4D3732}"));
        EXPECT_EQ(readMachineId({plain}), std::nullopt);
    }
}

TEST(DeviceFingerprintService, UsesTheMachineIdElseOneStoredUuid) {
    test::TempRoot root;
    auto prefs = std::make_shared<Preferences>(root.file(QStringLiteral("prefs.ini")));
    const QString id = writeFile(root, QStringLiteral("machine-id"), "0123456789abcdef0123456789abcdef\n");

    DeviceFingerprintService withId(prefs, {id});
    EXPECT_EQ(test::await(withId.getFingerprint()), QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(prefs->contains(QStringLiteral("device_fingerprint_fallback")));

    // An unreadable or absent source never blocks registration: a UUID made once serves.
    DeviceFingerprintService without(prefs, {root.file(QStringLiteral("absent"))});
    const QString first = test::await(without.getFingerprint());
    static const QRegularExpression uuid4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    EXPECT_TRUE(uuid4.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(prefs->getString(QStringLiteral("device_fingerprint_fallback")), first);
    EXPECT_EQ(test::await(DeviceFingerprintService(prefs, {}).getFingerprint()), first);

    prefs->setString(QStringLiteral("device_fingerprint_fallback"), QString());
    const QString replaced = test::await(without.getFingerprint());
    EXPECT_NE(replaced, first);
    EXPECT_TRUE(uuid4.match(replaced).hasMatch());
    EXPECT_EQ(prefs->getString(QStringLiteral("device_fingerprint_fallback")), replaced);
}
