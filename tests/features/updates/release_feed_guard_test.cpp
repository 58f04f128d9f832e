/*
 * Tests the proof of a release feed on two levels. A table takes a correctly signed feed, spoils
 * one thing in it and hands the bytes straight to verifyFeedBytes; later tests run
 * ReleaseFeedGuard against a loopback server and a temporary packages folder. Refusals come as
 * FeedTrustException, whose message text is compared, or as FeedFormatError, where the type alone
 * counts. The expected texts are literals, so rewording a message in the guard means changing them
 * here too. Small helpers of the feed (lookup, addresses, version order, file names) are tested in
 * between.
 */
#include "features/updates/data/release_feed_guard.h"

#include "features/updates/update_test_kit.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>

namespace release_feed_guard_test {

using namespace palvenor;
using namespace palvenor::updates;
using namespace palvenor::update_test_kit;

// Handed to verifyFeedBytes as text, next to bytes already in memory; the signature_not_json case
// expects to find it in the refusal message.
const QString kSigUrl = QStringLiteral("https://updates.example/releases.linux.json.sig");

// The table draws the line between the two refusals: unreadable JSON and absent or null members of
// the signature are Trust, while members that are present with the wrong type, or text that is not
// base64, are Format.
enum class Outcome { Verified, Trust, Format };

struct GuardCase {
    const char* name;
    // Builds the served feed and signature from a correctly signed pair.
    std::function<void(const SigningKey& op, const SigningKey& other, QByteArray& feed, QByteArray& sig)> tamper;
    // Empties the pinned set while the feed stays correctly signed by op, so the refusal can only
    // come from having no key to check against.
    bool noKeys;
    Outcome outcome;
    QString expected;  // the trust message (its start for parse errors)
};

class FeedGuardTable : public ::testing::TestWithParam<GuardCase> {};

// Makes three fresh key pairs per case: op signs and is pinned, emergency is pinned but signs
// nothing, and other is left out of the pinned set. A tamper can therefore pick a valid signature
// from an unpinned key without any setup of its own.
TEST_P(FeedGuardTable, ProvesOrRefuses) {
    const GuardCase& c = GetParam();
    SigningKey op;
    SigningKey emergency;
    SigningKey other;
    QByteArray feed = feedWith({{"1.2.0", "Full", "palvenor-1.2.0.tar", "ab"}});
    QByteArray sig = op.signatureFile(QStringLiteral("op"), feed);
    // Runs after signing, so a tamper that changes only the feed leaves a signature over the old
    // bytes. One that wants its new feed accepted as signed has to replace both, as resigned does.
    // A null tamper keeps the good pair.
    if (c.tamper) c.tamper(op, other, feed, sig);
    const PinnedKeys keys = c.noKeys ? PinnedKeys{}
                                     : PinnedKeys{{QStringLiteral("op"), op.publicBase64()},
                                                  {QStringLiteral("emergency"), emergency.publicBase64()}};
    switch (c.outcome) {
    case Outcome::Verified: {
        const VerifiedFeed v = verifyFeedBytes(feed, sig, kSigUrl, keys);
        EXPECT_EQ(v.keyId, QStringLiteral("op"));
        break;
    }
    case Outcome::Trust:
        try {
            verifyFeedBytes(feed, sig, kSigUrl, keys);
            // ADD_FAILURE records the failure and goes on to the break; an exception of another
            // type is not caught here and fails the test by itself.
            ADD_FAILURE() << "accepted";
        } catch (const FeedTrustException& e) {
            // An empty expected text would match any message, so each Trust case has to supply
            // one. Comparing the start lets a case leave out a parser detail that follows it.
            EXPECT_TRUE(e.message().startsWith(c.expected)) << e.message().toStdString();
            EXPECT_EQ(e.text(), QStringLiteral("FeedTrustException: ") + e.message());
        }
        break;
    case Outcome::Format:
        EXPECT_THROW(verifyFeedBytes(feed, sig, kSigUrl, keys), FeedFormatError);
        break;
    }
}

// Replaces the feed before signing, so the signature covers the new bytes and the case gets past
// the signature check to the reading of the feed. The key id written is "op" whichever key is
// passed.
QByteArray resigned(const SigningKey& key, QByteArray& feed, QByteArray newFeed) {
    feed = std::move(newFeed);
    return key.signatureFile(QStringLiteral("op"), feed);
}

// The closing lambda turns each case's name into the test's name, so names must be unique and free
// of spaces and dashes. Cases that end in Verified or Format leave the expected text empty because
// it is not read for them.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedGuardTable,
    ::testing::Values(
        GuardCase{"signed", nullptr, false, Outcome::Verified, {}},
        GuardCase{"one_space_added",
                  [](const SigningKey&, const SigningKey&, QByteArray& feed, QByteArray&) { feed.insert(1, ' '); },
                  false, Outcome::Trust,
                  QStringLiteral("la firma NO valida contra la clave \"op\". El feed fue alterado, o se publico sin "
                                 "volver a firmarlo.")},
        GuardCase{"key_not_pinned",
                  [](const SigningKey&, const SigningKey& other, QByteArray& feed, QByteArray& sig) {
                      // The signature itself is sound, but its id is not pinned. The message lists
                      // the pinned ids as "op, emergency", the order in which the test body gives
                      // them, not alphabetical order.
                      sig = other.signatureFile(QStringLiteral("rogue"), feed);
                  },
                  false, Outcome::Trust,
                  QStringLiteral("el feed viene firmado con la clave \"rogue\", que no esta pinneada en esta version. "
                                 "Pinneadas: op, emergency")},
        GuardCase{"pinned_id_wrong_key",
                  [](const SigningKey&, const SigningKey& other, QByteArray& feed, QByteArray& sig) {
                      // Claims a pinned id with a signature from another key: the id only selects
                      // which public key to check against, and that check must still fail.
                      sig = other.signatureFile(QStringLiteral("emergency"), feed);
                  },
                  false, Outcome::Trust, QStringLiteral("la firma NO valida contra la clave \"emergency\"")},
        GuardCase{"no_keys", nullptr, true, Outcome::Trust,
                  QStringLiteral("no hay ninguna clave pinneada en este build, asi que no hay nada con que verificar "
                                 "el feed. Correr el generador de claves del feed.")},
        GuardCase{"signature_not_json",
                  [](const SigningKey&, const SigningKey&, QByteArray&, QByteArray& sig) { sig = "<html>"; }, false,
                  Outcome::Trust, QStringLiteral("la firma no es un JSON legible (") + kSigUrl + QStringLiteral("): ")},
        GuardCase{"signature_root_list",
                  [](const SigningKey&, const SigningKey&, QByteArray&, QByteArray& sig) { sig = "[1]"; }, false,
                  Outcome::Trust, QStringLiteral("la firma no es un JSON legible (")},
        GuardCase{"signature_without_key_id",
                  [](const SigningKey&, const SigningKey&, QByteArray&, QByteArray& sig) { sig = "{\"signature\":\"AA==\"}"; },
                  false, Outcome::Trust,
                  QStringLiteral("la firma no trae keyId o signature: {\"signature\":\"AA==\"}")},
        GuardCase{"signature_null",
                  [](const SigningKey&, const SigningKey&, QByteArray&, QByteArray& sig) {
                      // A null member counts as absent and gives a trust refusal, unlike the
                      // number in key_id_not_text, which is a format error.
                      sig = "{\"keyId\":\"op\",\"signature\":null}";
                  },
                  false, Outcome::Trust, QStringLiteral("la firma no trae keyId o signature: ")},
        GuardCase{"signed_feed_not_json",
                  [](const SigningKey& op, const SigningKey&, QByteArray& feed, QByteArray& sig) {
                      // The signature holds over these cut-off bytes, so the refusal comes from
                      // reading the feed, and it is still a trust refusal rather than a format
                      // error.
                      sig = resigned(op, feed, "{\"Assets\": [");
                  },
                  false, Outcome::Trust, QStringLiteral("el feed firmado no es un JSON legible: ")},
        GuardCase{"signed_feed_without_assets",
                  [](const SigningKey& op, const SigningKey&, QByteArray& feed, QByteArray& sig) {
                      // A signed object with no Assets member is accepted; an absent list is not
                      // an error, while one of the wrong type is (see assets_not_list).
                      sig = resigned(op, feed, "{\"Other\": 1}");
                  },
                  false, Outcome::Verified, {}},
        GuardCase{"key_id_not_text",
                  [](const SigningKey&, const SigningKey&, QByteArray&, QByteArray& sig) {
                      // The member is there but is a number, so this is a format error and not the
                      // "no trae keyId" refusal.
                      sig = "{\"keyId\":7,\"signature\":\"AA==\"}";
                  },
                  false, Outcome::Format, {}},
        GuardCase{"signature_bad_base64",
                  [](const SigningKey&, const SigningKey&, QByteArray&, QByteArray& sig) {
                      // The id is pinned and both members are text, which leaves the undecodable
                      // base64 as the only defect.
                      sig = "{\"keyId\":\"op\",\"signature\":\"%%%\"}";
                  },
                  false, Outcome::Format, {}},
        GuardCase{"assets_not_list",
                  [](const SigningKey& op, const SigningKey&, QByteArray& feed, QByteArray& sig) {
                      // An object where the list belongs: properly signed, readable JSON, yet
                      // still refused for its shape.
                      sig = resigned(op, feed, "{\"Assets\": {}}");
                  },
                  false, Outcome::Format, {}},
        GuardCase{"asset_member_not_text",
                  [](const SigningKey& op, const SigningKey&, QByteArray& feed, QByteArray& sig) {
                      sig = resigned(op, feed, "{\"Assets\": [{\"Version\": 2}]}");
                  },
                  false, Outcome::Format, {}},
        GuardCase{"package_id_not_text",
                  [](const SigningKey& op, const SigningKey&, QByteArray& feed, QByteArray& sig) {
                      // PackageId is not among the four values that this test gives a FeedAsset,
                      // yet its type is checked all the same.
                      sig = resigned(op, feed, "{\"Assets\": [{\"PackageId\": []}]}");
                  },
                  false, Outcome::Format, {}}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

// Looking up "1.2.0" passes over d.tar because it is a Delta, then stops at a.tar, whose type
// "fULL" matches in any case; b.tar also fits but comes later, so list order decides between
// duplicates.
TEST(VerifiedFeedLookup, FullForMatchesTypeInAnyCaseButVersionExactly) {
    const VerifiedFeed feed{QStringLiteral("op"),
                            {{"1.2.0", "Delta", "d.tar", "00"},
                             {"1.2.0", "fULL", "a.tar", "11"},
                             {"1.2.0", "Full", "b.tar", "22"},
                             {"1.2.00", "Full", "c.tar", "33"}}};
    ASSERT_TRUE(feed.fullFor(QStringLiteral("1.2.0")));
    EXPECT_EQ(feed.fullFor(QStringLiteral("1.2.0"))->fileName, QStringLiteral("a.tar"));
    EXPECT_EQ(feed.fullFor(QStringLiteral("1.2.00"))->fileName, QStringLiteral("c.tar"));
    // Versions are matched as text here: "1.2" finds nothing, although compareVersions ranks it
    // equal to "1.2.0". A caller must ask with the exact spelling used in the feed.
    EXPECT_FALSE(feed.fullFor(QStringLiteral("1.2")));
    EXPECT_FALSE(VerifiedFeed{}.fullFor(QStringLiteral("1.2.0")));
}

TEST(ReleaseFeedAddresses, ClosingSlashMakesNoDifference) {
    // Both spellings of the base must give the same address, with a single slash before the file
    // name.
    for (const QString& base : {QStringLiteral("https://u.example/x"), QStringLiteral("https://u.example/x/")}) {
        EXPECT_EQ(feedUrl(base, QStringLiteral("linux")), QStringLiteral("https://u.example/x/releases.linux.json"));
        EXPECT_EQ(feedSignatureUrl(base, QStringLiteral("linux")),
                  QStringLiteral("https://u.example/x/releases.linux.json.sig"));
    }
}

TEST(ReleaseFeedVersions, ComparesNumberByNumber) {
    // 10 is greater than 9 as a number, whereas plain text order would put "1.10.0" before
    // "1.9.3".
    EXPECT_GT(compareVersions(QStringLiteral("1.10.0"), QStringLiteral("1.9.3")), 0);
    // Missing trailing parts count as zero.
    EXPECT_EQ(compareVersions(QStringLiteral("1.2"), QStringLiteral("1.2.0")), 0);
    EXPECT_LT(compareVersions(QStringLiteral("0.1.0"), QStringLiteral("0.1.1")), 0);
    // Separators and the parent folder's name are refused because they could lead out of the
    // folder a name is joined to; dots inside an ordinary name are fine.
    EXPECT_FALSE(isPlainFileName(QStringLiteral("../x")));
    EXPECT_FALSE(isPlainFileName(QStringLiteral("a/b")));
    EXPECT_FALSE(isPlainFileName(QStringLiteral("..")));
    EXPECT_TRUE(isPlainFileName(QStringLiteral("palvenor-1.2.0.tar.gz")));
}

// Keeps the server, the signing key and the temporary folder alive for as long as a test uses the
// guards built from them.
struct ServedGuard {
    test::LoopbackHttpServer server;
    SigningKey op;
    test::TempRoot root;
    // Initialised from root, so it must stay declared after it: members are set up in declaration
    // order.
    QString packages = root.file(QStringLiteral("packages"));

    // Creates the packages folder as well, so a test must call this before it writes a package
    // there. Calling it again is fine, since mkpath succeeds on a folder that exists.
    ReleaseFeedGuard guard(FetchLimits limits = FetchLimits{}) {
        QDir().mkpath(packages);
        return ReleaseFeedGuard({{QStringLiteral("op"), op.publicBase64()}}, server.baseUrl(), QStringLiteral("linux"),
                                packages, limits);
    }
};

TEST(ReleaseFeedGuardServed, FetchesBothFilesAndProvesThem) {
    ServedGuard s;
    const QByteArray feed = feedWith({{"2.0.0", "Full", "p.tar", "AB"}});
    s.server.serve(QStringLiteral("/releases.linux.json"), test::LoopbackHttpServer::Fixture{feed, 200, false});
    s.server.serve(QStringLiteral("/releases.linux.json.sig"), s.op.signatureFile(QStringLiteral("op"), feed));
    const VerifiedFeed v = test::run(s.guard().fetchAndVerify());
    ASSERT_EQ(v.assets.size(), 1);
    // The digest keeps the letter case of the signed feed; ignoring case is left to the comparison
    // in verifyDownloadedPackage.
    EXPECT_EQ(v.assets[0].sha256, QStringLiteral("AB"));
    // Qt may send a GET again when the connection closes as the answer arrives (no length given).
    QStringList asked = s.server.requested();
    // Keeps the first occurrence of each path, so the order is still checked: feed first, then
    // signature.
    asked.removeDuplicates();
    EXPECT_EQ(asked, (QStringList{"/releases.linux.json", "/releases.linux.json.sig"}));
}

TEST(ReleaseFeedGuardServed, MissingSignatureNamesItsAddressAndStatus) {
    ServedGuard s;
    // Only the feed is served, so the request for the signature is the one that gets the 404.
    s.server.serve(QStringLiteral("/releases.linux.json"), QByteArray("{}"));
    try {
        test::run(s.guard().fetchAndVerify());
        FAIL() << "accepted";
    } catch (const FeedTrustException& e) {
        EXPECT_EQ(e.message(), s.server.baseUrl() + QStringLiteral("releases.linux.json.sig respondio 404"));
    }
}

TEST(ReleaseFeedGuardServed, OversizedOrStalledAnswersEndTheRequest) {
    ServedGuard s;
    // One byte more than 1 MiB (1,048,577 bytes) has to fail under the default limits.
    s.server.serve(QStringLiteral("/releases.linux.json"), QByteArray(1024 * 1024 + 1, ' '));
    EXPECT_THROW(test::run(s.guard().fetchAndVerify()), FetchError);

    s.server.serve(QStringLiteral("/releases.linux.json"), test::LoopbackHttpServer::Fixture{QByteArray(100, ' '), 200, true, 10});
    FetchLimits quick;
    // Shortens the allowed silence to 300 ms so the stalled answer fails quickly; the other limits
    // keep their defaults.
    quick.inactivity = std::chrono::milliseconds(300);
    EXPECT_THROW(test::run(s.guard(quick).fetchAndVerify()), FetchError);
}

TEST(ReleaseFeedGuardServed, PackageDigestIsProvenInAnyLetterCase) {
    ServedGuard s;
    // Built before the file is written because guard() makes the packages folder and writeFile
    // does not.
    const ReleaseFeedGuard guard = s.guard();
    const QByteArray bytes("package bytes");
    ASSERT_TRUE(writeFile(s.packages + QStringLiteral("/p.tar"), bytes));
    const QString digest = sha256Hex(bytes);

    // sha256Hex gives lower case, so the upper-case copy shows that case is ignored. On success
    // the result is the package's full path.
    EXPECT_EQ(test::run(guard.verifyDownloadedPackage({"1", "Full", "p.tar", digest.toUpper()})),
              s.packages + QStringLiteral("/p.tar"));
    try {
        // As long as a real SHA-256 digest in hex, so the refusal comes from the comparison; the
        // message then gives the expected digest, the one computed from disk and the path.
        test::run(guard.verifyDownloadedPackage({"1", "Full", "p.tar", QString(64, QLatin1Char('0'))}));
        FAIL() << "accepted";
    } catch (const FeedTrustException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("el paquete en disco NO es el que se firmo.\n  esperado: ") +
                                   QString(64, QLatin1Char('0')) + QStringLiteral("\n  en disco: ") + digest +
                                   QStringLiteral("\n  archivo : ") + s.packages + QStringLiteral("/p.tar"));
    }
    // A file that is not there and a name that leaves the folder end in the same message, which
    // repeats the name as the asset gave it. The digest is p.tar's real one, so it cannot be the
    // reason for the refusal.
    for (const QString& name : {QStringLiteral("absent.tar"), QStringLiteral("../p.tar")}) {
        try {
            test::run(guard.verifyDownloadedPackage({"1", "Full", name, digest}));
            FAIL() << "accepted " << name.toStdString();
        } catch (const FeedTrustException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("no se encontro ") + name +
                                       QStringLiteral(" en la carpeta packages; sin poder hashearlo no se aplica nada"));
        }
    }
}

}  // namespace release_feed_guard_test
