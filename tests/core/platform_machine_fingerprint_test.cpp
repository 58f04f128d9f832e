#include "core/services/preferences.h"
#include "platform/machine_fingerprint.h"

#include "support/test_env.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace palvenor;

// Each installation names itself: a UUID made once per preference store, whatever the machine's
// own id; a stored empty text counts as none. Two stores on one machine get two ids.
TEST(DeviceFingerprintService, OneStoredUuidPerInstallation) {
    test::TempRoot root;
    auto prefs = std::make_shared<Preferences>(root.file(QStringLiteral("prefs.ini")));
    static const QRegularExpression uuid4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

    DeviceFingerprintService service(prefs);
    const QString first = test::run(service.getFingerprint());
    EXPECT_TRUE(uuid4.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(prefs->getString(QStringLiteral("device_fingerprint_fallback")), first);
    EXPECT_EQ(test::run(DeviceFingerprintService(prefs).getFingerprint()), first);

    auto otherPrefs = std::make_shared<Preferences>(root.file(QStringLiteral("other-user.ini")));
    const QString other = test::run(DeviceFingerprintService(otherPrefs).getFingerprint());
    EXPECT_TRUE(uuid4.match(other).hasMatch());
    EXPECT_NE(other, first);

    prefs->setString(QStringLiteral("device_fingerprint_fallback"), QString());
    const QString replaced = test::run(service.getFingerprint());
    EXPECT_NE(replaced, first);
    EXPECT_TRUE(uuid4.match(replaced).hasMatch());
    EXPECT_EQ(prefs->getString(QStringLiteral("device_fingerprint_fallback")), replaced);

    // A registered terminal's fingerprint, used exactly as it was registered, becomes the stored one.
    const QString registered = QStringLiteral("{4C4C4544-0031-1051-8034-B4C04F4D3732}");
    EXPECT_EQ(test::run(service.keepRegistered(registered)), registered);
    EXPECT_EQ(test::run(service.getFingerprint()), registered);
    EXPECT_EQ(test::run(service.keepRegistered(QString())), registered);
}
