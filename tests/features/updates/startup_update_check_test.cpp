/*
 * Runs StartupUpdateCheck against a fake channel and fake proofs and records each state until it
 * lets the program start. The check asks the channel for an offer, has the feed's signature
 * proven, compares the signed digest with the offered one, downloads, has the package proven and
 * applies it. Each table case breaks one of these steps and expects the exact states, the phases
 * entered and the printed reason. Work happens on the event loop, so runCheck must listen for
 * changes before it waits.
 */
#include "features/updates/presentation/startup_update_check.h"

#include "support/test_env.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <functional>
#include <stdexcept>

namespace startup_update_check_test {

using namespace palvenor;
using namespace palvenor::updates;

// A channel and installer whose answers each test sets.
class FakeFramework : public UpdateFramework {
public:
    // Hangs sleeps for 30 seconds, far past the 200 ms that runCheck allows, so the check's own
    // time limit has to end the wait.
    enum class Channel { Nothing, Offer, Fails, Hangs };
    Channel channel = Channel::Nothing;
    // The file name differs from the signed one on purpose of comparison, and the digest differs
    // from it only in letter case: the first shows whose name is used, the second must still count
    // as equal.
    UpdateRelease offer{QStringLiteral("2.0.0"), QStringLiteral("abcdef"), QStringLiteral("channel-name.tar")};
    // 120 lies beyond a full download; the states carry it unchanged, and only progress() clamps
    // it.
    QList<int> percents{50, 120};
    bool downloadFails = false;
    // Stays empty unless a download was started.
    std::optional<UpdateRelease> downloaded;
    QStringList applied;  // path, sha256, version

    QCoro::Task<void> initialize(QString, QString, bool) override { co_return; }
    QCoro::Task<std::optional<UpdateRelease>> latestUpdate() override {
        if (channel == Channel::Hangs) co_await QCoro::sleepFor(std::chrono::seconds(30));
        if (channel == Channel::Fails) throw std::runtime_error("canal caído");
        if (channel == Channel::Offer) co_return offer;
        co_return std::nullopt;
    }
    // Notes the release and reports the percentages before it fails, so the download_fails case
    // still sees 50 and 120 ahead of the reason.
    QCoro::Task<void> downloadWithProgress(UpdateRelease release, std::function<void(int)> percent) override {
        downloaded = release;
        for (int p : percents) percent(p);
        if (downloadFails) throw std::runtime_error("descarga cortada");
        co_return;
    }
    // Returns where a real install would restart the program; this is how the apply_returns case
    // reaches its final reason.
    QCoro::Task<void> applyAndRestart(QString path, QString sha256, QString version) override {
        applied = {path, sha256, version};
        co_return;
    }
    void runHook(const QString&) override {}
};

class FakeProofs : public FeedProofs {
public:
    // Agrees with the fake channel's offer in version and, apart from letter case, in digest, so
    // an untouched pair of fakes goes through to the install.
    VerifiedFeed feed{QStringLiteral("op"), {{"2.0.0", "Full", "signed-name.tar", "ABCDEF"}}};
    bool feedRefused = false;
    bool packageRefused = false;

    // An exception thrown in a coroutine reaches the caller when it awaits the task, so the check
    // sees the refusal at its co_await.
    QCoro::Task<VerifiedFeed> fetchAndVerify() override {
        if (feedRefused) throw FeedTrustException(QStringLiteral("la firma NO valida"));
        co_return feed;
    }
    QCoro::Task<QString> verifyDownloadedPackage(FeedAsset asset) override {
        if (packageRefused) throw FeedTrustException(QStringLiteral("el paquete en disco NO es el que se firmo."));
        co_return QStringLiteral("/R/packages/") + asset.fileName;
    }
};

// Flattens a state to text so whole runs can be compared as lists: a download of 2.0.0 at 50
// becomes "downloading:2.0.0:50", and a pass-through without a reason becomes "pass:-". A state
// type added to the variant needs a branch here, as the final std::get throws on anything but a
// pass-through.
std::string stateName(const StartupUpdateState& s) {
    if (std::holds_alternative<StartupUpdateChecking>(s)) return "checking";
    if (auto* v = std::get_if<StartupUpdateVerifying>(&s)) return "verifying:" + v->message.toStdString();
    if (auto* d = std::get_if<StartupUpdateDownloading>(&s))
        return "downloading:" + d->version.toStdString() + ":" + std::to_string(d->percent);
    if (auto* i = std::get_if<StartupUpdateInstalling>(&s)) return "installing:" + i->version.toStdString();
    const auto& p = std::get<StartupUpdatePassthrough>(s);
    return "pass:" + (p.reason ? p.reason->toStdString() : std::string("-"));
}

struct CheckRun {
    std::vector<std::string> states;
    QStringList phases;
    QStringList printed;
};

// Builds the check with recording callbacks and runs it to its end. The callbacks hold references
// to out, which is declared before the check and so outlives it.
CheckRun runCheck(std::shared_ptr<FakeFramework> framework, std::shared_ptr<FakeProofs> proofs, bool keys = true,
                  bool installed = true) {
    CheckRun out;
    StartupUpdateCheck::Deps deps;
    deps.framework = framework;
    deps.proofs = proofs;
    deps.keysPinned = keys;
    deps.installed = installed;
    // Keeps the channel_silent case short; the reason it expects says 10s as fixed text, whatever
    // the limit set here.
    deps.channelTimeout = std::chrono::milliseconds(200);
    deps.print = [&out](const QString& line) { out.printed.append(line); };
    deps.phase = [&out](const QString& phase) { out.phases.append(phase); };
    StartupUpdateCheck check(std::move(deps));
    // The first state is read directly because no signal announces it to a listener connected
    // later. The expected lists all begin with "checking", so the check may leave that state only
    // once the event loop runs.
    out.states.push_back(stateName(check.state()));
    QObject::connect(&check, &StateHolderBase::changed, [&] { out.states.push_back(stateName(check.state())); });
    // Runs the event loop for up to 5 seconds; pass-through is the final state in each expected
    // list.
    test::waitUntil([&] { return isPassthrough(check.state()); }, 5000);
    return out;
}

const std::string kSignature = "verifying:comprobando la firma del canal";
const std::string kPackage = "verifying:comprobando el paquete descargado";

struct CheckCase {
    const char* name;
    std::function<void(FakeFramework&, FakeProofs&)> setup;
    bool keys;
    std::vector<std::string> states;
    QStringList phases;
    // Last and defaulted, so only not_installed has to give it.
    bool installed = true;
};

class StartupCheckBranches : public ::testing::TestWithParam<CheckCase> {};

TEST_P(StartupCheckBranches, EndsInPassThroughWithItsReason) {
    const CheckCase& c = GetParam();
    auto framework = std::make_shared<FakeFramework>();
    auto proofs = std::make_shared<FakeProofs>();
    // Set before the case's setup, which may override it. With a null setup, keys pinned and the
    // program installed, the run goes through to the install.
    framework->channel = FakeFramework::Channel::Offer;
    if (c.setup) c.setup(*framework, *proofs);
    const CheckRun r = runCheck(framework, proofs, c.keys, c.installed);
    EXPECT_EQ(r.states, c.states);
    EXPECT_EQ(r.phases, c.phases);
    const std::string last = r.states.back();
    // No reason means that nothing newer was found, which prints nothing; otherwise one line
    // carries the same reason as the state, without its "pass:" prefix.
    if (last == "pass:-") {
        EXPECT_TRUE(r.printed.isEmpty());
    } else {
        ASSERT_EQ(r.printed.size(), 1);
        EXPECT_EQ(r.printed[0].toStdString(),
                  "startup update: se continúa sin actualizar. Motivo: " + last.substr(std::string("pass:").size()));
    }
}

// Cases follow the order of the steps, so the lists grow: a refusal before the channel is asked
// enters no phase, and update_download appears only after signature, Full asset and digest have
// passed. Trust refusals carry the prefix "confianza: ", while other failures show the exception's
// own text.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupCheckBranches,
    ::testing::Values(
        CheckCase{"no_keys", nullptr, false,
                  {"checking", "pass:no hay claves pinneadas en este build: sin verificación no se actualiza"},
                  {}},
        // Started from the build folder: never asks the channel, never downloads.
        CheckCase{"not_installed", nullptr, true, {"checking", "pass:Actualizaciones solo en el programa instalado"}, {},
                  false},
        CheckCase{"nothing_newer", [](FakeFramework& f, FakeProofs&) { f.channel = FakeFramework::Channel::Nothing; },
                  true, {"checking", "pass:-"}, {"update_check"}},
        CheckCase{"channel_silent", [](FakeFramework& f, FakeProofs&) { f.channel = FakeFramework::Channel::Hangs; },
                  true, {"checking", "pass:la consulta al canal no respondió en 10s"}, {"update_check"}},
        CheckCase{"channel_fails", [](FakeFramework& f, FakeProofs&) { f.channel = FakeFramework::Channel::Fails; },
                  true, {"checking", "pass:canal caído"}, {"update_check"}},
        CheckCase{"feed_refused", [](FakeFramework&, FakeProofs& p) { p.feedRefused = true; }, true,
                  {"checking", kSignature, "pass:confianza: la firma NO valida"}, {"update_check"}},
        CheckCase{"no_full_asset",
                  [](FakeFramework&, FakeProofs& p) { p.feed.assets[0].type = QStringLiteral("Delta"); }, true,
                  {"checking", kSignature, "pass:confianza: el índice firmado no declara un paquete Full para 2.0.0"},
                  {"update_check"}},
        CheckCase{"digest_differs",
                  [](FakeFramework&, FakeProofs& p) { p.feed.assets[0].sha256 = QStringLiteral("ABCDEE"); }, true,
                  {"checking", kSignature,
                   "pass:confianza: el sha256 firmado no coincide con el que se leyó del canal.\n  firmado: ABCDEE\n"
                   "  canal  : abcdef"},
                  {"update_check"}},
        CheckCase{"download_fails", [](FakeFramework& f, FakeProofs&) { f.downloadFails = true; }, true,
                  {"checking", kSignature, "downloading:2.0.0:0", "downloading:2.0.0:50", "downloading:2.0.0:120",
                   "pass:descarga cortada"},
                  {"update_check", "update_download"}},
        CheckCase{"package_refused", [](FakeFramework&, FakeProofs& p) { p.packageRefused = true; }, true,
                  {"checking", kSignature, "downloading:2.0.0:0", "downloading:2.0.0:50", "downloading:2.0.0:120",
                   kPackage, "pass:confianza: el paquete en disco NO es el que se firmo."},
                  {"update_check", "update_download"}},
        // Digests differing only in letter case agree; an apply that returns leaves the program running.
        CheckCase{"apply_returns", nullptr, true,
                  {"checking", kSignature, "downloading:2.0.0:0", "downloading:2.0.0:50", "downloading:2.0.0:120",
                   kPackage, "installing:2.0.0", "pass:la instalación volvió sin reiniciar: no se aplicó"},
                  {"update_check", "update_download", "update_install"}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// The signed feed wins over the channel: "signed-name.tar" is downloaded instead of
// "channel-name.tar", and the install gets the path returned by the package proof with the signed
// "ABCDEF", not the channel's "abcdef".
TEST(StartupCheckTarget, DownloadsAndAppliesUnderTheSignedNameAndDigest) {
    auto framework = std::make_shared<FakeFramework>();
    auto proofs = std::make_shared<FakeProofs>();
    framework->channel = FakeFramework::Channel::Offer;
    runCheck(framework, proofs);
    ASSERT_TRUE(framework->downloaded);
    EXPECT_EQ(framework->downloaded->fileName, QStringLiteral("signed-name.tar"));
    EXPECT_EQ(framework->applied,
              (QStringList{"/R/packages/signed-name.tar", "ABCDEF", "2.0.0"}));
}

TEST(StartupUpdateStates, ProgressClampsAndDescriptionsFollowTheState) {
    // Progress is the percentage over 100, held between 0 and 1: 37 gives 0.37, 120 gives 1.0 and
    // -3 gives 0.0.
    EXPECT_DOUBLE_EQ((StartupUpdateDownloading{QString(), 120}.progress()), 1.0);
    EXPECT_DOUBLE_EQ((StartupUpdateDownloading{QString(), 37}.progress()), 0.37);
    EXPECT_DOUBLE_EQ((StartupUpdateDownloading{QString(), -3}.progress()), 0.0);
    // An absent reason reads as nothing to apply, and a present one as a failure with its text.
    EXPECT_EQ(describeStartupState(StartupUpdatePassthrough{}),
              QStringLiteral("Se entró a la app sin actualizar (no había nada que aplicar)."));
    EXPECT_EQ(describeStartupState(StartupUpdatePassthrough{QStringLiteral("x")}),
              QStringLiteral("Se entró a la app sin actualizar. Falló: x"));
    EXPECT_EQ(describeStartupState(StartupUpdateVerifying{QStringLiteral("m")}), QStringLiteral("Verificando: m…"));
}

}  // namespace startup_update_check_test
