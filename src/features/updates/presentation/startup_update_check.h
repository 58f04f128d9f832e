#pragma once

#include "core/services/background_services.h"
#include "features/updates/domain/release_feed.h"
#include "features/updates/domain/update_framework.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace palvenor::updates {

class ReleaseFeedGuard;

// The proofs the check needs; `ReleaseFeedGuard` in the program, fakes in tests.
class FeedProofs {
public:
    virtual ~FeedProofs() = default;
    virtual QCoro::Task<VerifiedFeed> fetchAndVerify() = 0;
    // The path of the proven package.
    virtual QCoro::Task<QString> verifyDownloadedPackage(FeedAsset asset) = 0;
};

// The guard behind the FeedProofs face.
std::shared_ptr<FeedProofs> guardProofs(std::shared_ptr<ReleaseFeedGuard> guard);

// Asks the channel once, proves the offer against the signed feed, downloads, proves the file
// and applies it with a restart; any doubt or failure passes through and the program opens as is.
class StartupUpdateCheck : public StartupUpdateNotifier {
    Q_OBJECT
public:
    struct Deps {
        std::shared_ptr<UpdateFramework> framework;
        std::shared_ptr<FeedProofs> proofs;
        bool keysPinned = false;
        // The program runs from an installed version (UpdateConfig::installed).
        bool installed = false;
        std::chrono::milliseconds channelTimeout{10000};
        // The debug print (reaches the log under "print").
        std::function<void(const QString&)> print;
        // The boot marker's phase.
        std::function<void(const QString&)> phase;
    };

    explicit StartupUpdateCheck(Deps deps, QObject* parent = nullptr);

    // Ends the check in pass-through (with the reason logged when there is one, and the notice
    // for the person when an update was taken back).
    void pass(std::optional<QString> reason, std::optional<QString> notice = std::nullopt);

private:
    static QCoro::Task<void> run(QPointer<StartupUpdateCheck> self);
    QCoro::Task<void> steps();

    Deps m_deps;
};

// The text of a pass-through reason, an update state for the updater page.
QString describeStartupState(const StartupUpdateState& state);

// The start-up hook: initialises the framework (a failure is only printed) and ends the
// process with code 0 when the arguments hold an installer hook switch, after the hook's work.
QCoro::Task<void> runUpdaterBootstrap(std::shared_ptr<UpdateFramework> framework, QString baseUrl, QString channel,
                                      QStringList args, std::function<void(int)> exit);

}  // namespace palvenor::updates
