/*
 * Runs the update check at program start and publishes its progress as states. The constructor
 * queues run, which wraps steps; steps settles an earlier update, asks the channel under a
 * time-out, compares the offer with the signed feed, downloads, proves the file and applies it.
 * Failures travel as exceptions up to run, which turns them into a pass-through. The object may be
 * deleted during a wait, so steps tests a QPointer after each co_await before it touches a member.
 * runUpdaterBootstrap stands apart from the check: it initialises the framework, then either
 * serves a hook switch and exits or calls beforeWindow.
 */
#include "features/updates/presentation/startup_update_check.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "features/updates/data/release_feed_guard.h"
#include "features/updates/data/update_config.h"

#include <QDebug>
#include <QTimer>

namespace palvenor::updates {

namespace {

// Puts a ReleaseFeedGuard behind the FeedProofs interface and shares its ownership, so the guard
// lives at least as long as this adapter.
class GuardFeedProofs : public FeedProofs {
public:
    explicit GuardFeedProofs(std::shared_ptr<ReleaseFeedGuard> guard) : m_guard(std::move(guard)) {}
    QCoro::Task<VerifiedFeed> fetchAndVerify() override { return m_guard->fetchAndVerify(); }
    QCoro::Task<QString> verifyDownloadedPackage(FeedAsset asset) override {
        return m_guard->verifyDownloadedPackage(std::move(asset));
    }

private:
    std::shared_ptr<ReleaseFeedGuard> m_guard;
};

// The channel query raced against its time-out; whichever settles first wins.
class ChannelQueryRace : public QObject {
    Q_OBJECT
public:
    std::optional<UpdateRelease> release;
    std::exception_ptr error;
    // Once this is true, the release, the error and the time-out mark are no longer written, so a
    // late answer cannot change the outcome.
    bool settled = false;
    bool timedOut = false;

    // Both racers call this, but only the first call has an effect, so done is emitted at most
    // once.
    void settle() {
        if (settled) return;
        settled = true;
        Q_EMIT done();
    }

Q_SIGNALS:
    void done();
};

// Runs detached, with nobody awaiting it, so every exception is caught and carried over in
// race->error. The shared pointers are taken by value: a query that outlasts the time-out still
// has a live framework and race to finish with.
QCoro::Task<void> awaitChannelQuery(std::shared_ptr<UpdateFramework> framework, std::shared_ptr<ChannelQueryRace> race) {
    try {
        auto query = framework->latestUpdate();
        auto release = co_await query;
        if (!race->settled) race->release = std::move(release);
    } catch (...) {
        if (!race->settled) race->error = std::current_exception();
    }
    // Must come after the result is stored, because done wakes latestWithin, which reads the
    // fields.
    race->settle();
}

// A type of its own lets run tell a silent channel from an error the channel reported.
class ChannelTimeout : public std::runtime_error {
public:
    ChannelTimeout() : std::runtime_error("channel timeout") {}
};

QCoro::Task<std::optional<UpdateRelease>> latestWithin(std::shared_ptr<UpdateFramework> framework,
                                                       std::chrono::milliseconds timeout) {
    auto race = std::make_shared<ChannelQueryRace>();
    // The race is the timer's context object, so the callback is dropped when the race is
    // destroyed first, and the raw pointer never outlives it.
    QTimer::singleShot(timeout, race.get(), [r = race.get()] {
        if (r->settled) return;
        r->timedOut = true;
        r->settle();
    });
    startDetached(awaitChannelQuery(framework, race));
    // The query may finish before startDetached returns. done has then already been emitted, and
    // waiting for it would never end.
    if (!race->settled) co_await awaitSignal(race.get(), &ChannelQueryRace::done);
    // A time-out does not cancel the query; it runs on in the background and its result is
    // ignored.
    if (race->timedOut) throw ChannelTimeout();
    if (race->error) std::rethrow_exception(race->error);
    std::optional<UpdateRelease> release = race->release;
    co_return release;
}

// Rethrowing is how the type inside an exception_ptr is found. `error` must not be null, since
// rethrowing a null pointer is undefined.
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const FeedTrustException& e) {
        return e.text();
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QStringLiteral("error desconocido");
    }
}

}  // namespace

std::shared_ptr<FeedProofs> guardProofs(std::shared_ptr<ReleaseFeedGuard> guard) {
    return std::make_shared<GuardFeedProofs>(std::move(guard));
}

StartupUpdateCheck::StartupUpdateCheck(Deps deps, QObject* parent)
    : StartupUpdateNotifier(NoDefaultCheck{}, parent), m_deps(std::move(deps)) {
    // Calling an empty std::function throws, so both hooks get a default here and the later code
    // calls them without a test.
    if (!m_deps.print) m_deps.print = [](const QString& line) { qInfo().noquote() << line; };
    if (!m_deps.phase) m_deps.phase = [](const QString&) {};
    // Right after the first read, on the next turn of the event loop.
    QTimer::singleShot(0, this, [this] { startDetached(run(QPointer<StartupUpdateCheck>(this))); });
}

void StartupUpdateCheck::pass(std::optional<QString> reason, std::optional<QString> notice) {
    // Printed before the state is set, because the next line moves the reason away. Without a
    // reason nothing is printed: there was simply nothing to apply.
    if (reason) m_deps.print(QStringLiteral("startup update: se continúa sin actualizar. Motivo: ") + *reason);
    setState(StartupUpdatePassthrough{std::move(reason), std::move(notice)});
}

// Static, with a QPointer in place of `this`, so the handlers can still tell whether the object
// exists after the wait.
QCoro::Task<void> StartupUpdateCheck::run(QPointer<StartupUpdateCheck> self) {
    if (!self) co_return;
    try {
        auto task = self->steps();
        co_await task;
    } catch (const UpdateRolledBack& e) {
        // Of the failures handled here, only a rollback brings a notice for the person; the others
        // give just a reason.
        if (self) self->pass(e.rollback().reason, e.rollback().notice);
    } catch (const FeedTrustException& e) {
        if (self) self->pass(QStringLiteral("confianza: ") + e.message());
    } catch (const ChannelTimeout&) {
        // The "10s" is fixed text that matches the default channelTimeout of 10000 ms.
        if (self) self->pass(QStringLiteral("la consulta al canal no respondió en 10s"));
    } catch (...) {
        if (self) self->pass(errorText(std::current_exception()));
    }
}

// Each early return follows a call to pass or finds the object gone. A new branch that returned
// without pass would leave the last state standing.
QCoro::Task<void> StartupUpdateCheck::steps() {
    QPointer<StartupUpdateCheck> self(this);
    if (m_deps.installed) {
        // An update tried before this start is settled before anything else is asked.
        auto settling = m_deps.framework->settlePreviousUpdate();
        const PreviousUpdate previous = co_await settling;
        if (!self) co_return;
        // Each of the four outcomes below ends the check, so the channel is not asked in a start
        // that still deals with an earlier update.
        if (previous.rolledBack) {
            pass(previous.rolledBack->reason, previous.rolledBack->notice);
            co_return;
        }
        if (previous.startedAgain) {
            pass(QStringLiteral("se volvió a iniciar ") + *previous.startedAgain + QStringLiteral(", a prueba"));
            co_return;
        }
        if (previous.keptNotice) {
            pass(QStringLiteral("la versión nueva quedó instalada sin completar su prueba"), previous.keptNotice);
            co_return;
        }
        if (previous.firstStartOf) {
            pass(QStringLiteral("la versión ") + *previous.firstStartOf +
                 QStringLiteral(" está a prueba: se buscan actualizaciones cuando quede instalada"));
            co_return;
        }
    }
    // Tested after the settling, so a build without keys still settles an earlier update, and
    // before the channel query, so it never asks for an offer it could not prove.
    if (!m_deps.keysPinned) {
        pass(QStringLiteral("no hay claves pinneadas en este build: sin verificación no se actualiza"));
        co_return;
    }
    if (!m_deps.installed) {
        pass(QString::fromUtf8(kNotInstalledReason));
        co_return;
    }
    m_deps.phase(QStringLiteral("update_check"));
    auto query = latestWithin(m_deps.framework, m_deps.channelTimeout);
    const std::optional<UpdateRelease> offer = co_await query;
    if (!self) co_return;
    if (!offer) {
        // No reason is given because this is the normal end; describeStartupState words it as
        // nothing to apply.
        pass(std::nullopt);
        co_return;
    }
    const QString version = offer->version;
    const QString channelDigest = offer->sha256;
    setState(StartupUpdateVerifying{QStringLiteral("comprobando la firma del canal")});
    auto proof = m_deps.proofs->fetchAndVerify();
    const VerifiedFeed feed = co_await proof;
    if (!self) co_return;
    const std::optional<FeedAsset> asset = feed.fullFor(version);
    if (!asset) throw FeedTrustException(QStringLiteral("el índice firmado no declara un paquete Full para ") + version);
    // Hex digests may come in either letter case, so "AB12" and "ab12" count as equal. The
    // channel's digest serves only for this comparison; from here on the signed one is used.
    if (asset->sha256.toLower() != channelDigest.toLower()) {
        throw FeedTrustException(QStringLiteral("el sha256 firmado no coincide con el que se leyó del canal.\n  firmado: ") +
                                 asset->sha256 + QStringLiteral("\n  canal  : ") + channelDigest);
    }
    // The download goes under the name the signed feed gives, never the channel's.
    UpdateRelease target{version, asset->sha256, asset->fileName};

    m_deps.phase(QStringLiteral("update_download"));
    setState(StartupUpdateDownloading{version, 0});
    // The callback holds the QPointer, not `this`, because the framework may report a percentage
    // after the check has been deleted.
    std::function<void(int)> onPercent = [self, version](int percent) {
        if (self) self->setState(StartupUpdateDownloading{version, percent});
    };
    auto download = m_deps.framework->downloadWithProgress(target, onPercent);
    co_await download;
    if (!self) co_return;

    setState(StartupUpdateVerifying{QStringLiteral("comprobando el paquete descargado")});
    const FeedAsset signedAsset = *asset;
    auto packageProof = m_deps.proofs->verifyDownloadedPackage(signedAsset);
    const QString verifiedPath = co_await packageProof;
    if (!self) co_return;

    m_deps.phase(QStringLiteral("update_install"));
    setState(StartupUpdateInstalling{version});
    // Passes the path that the proof returned together with the signed digest, not the path or
    // digest the channel gave.
    auto apply = m_deps.framework->applyAndRestart(verifiedPath, signedAsset.sha256, version);
    co_await apply;
    if (!self) co_return;
    // Reached only when the restart did not happen, since a successful one ends this process.
    pass(QStringLiteral("la instalación volvió sin reiniciar: no se aplicó"));
}

QString describeStartupState(const StartupUpdateState& state) {
    return std::visit(
        [](const auto& s) -> QString {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, StartupUpdateChecking>) {
                return QStringLiteral("Consultando el canal…");
            } else if constexpr (std::is_same_v<S, StartupUpdateVerifying>) {
                return QStringLiteral("Verificando: ") + s.message + QStringLiteral("…");
            } else if constexpr (std::is_same_v<S, StartupUpdateDownloading>) {
                return QStringLiteral("Descargando ") + s.version + QStringLiteral("…");
            } else if constexpr (std::is_same_v<S, StartupUpdateInstalling>) {
                return QStringLiteral("Instalando ") + s.version + QStringLiteral("…");
            } else {
                // This branch takes the pass-through state. A new state type without a `reason`
                // member would fail to compile here until it gets a branch of its own.
                if (!s.reason) return QStringLiteral("Se entró a la app sin actualizar (no había nada que aplicar).");
                // Recognised by its text, so steps has to pass this same constant; any other
                // wording would be shown as a failure.
                if (*s.reason == QLatin1String(kNotInstalledReason)) return *s.reason + QLatin1Char('.');
                return QStringLiteral("Se entró a la app sin actualizar. Falló: ") + *s.reason;
            }
        },
        state);
}

// Each framework call has its own try block, so a failed initialisation still lets a hook run, and
// a failure in beforeWindow is only printed.
QCoro::Task<void> runUpdaterBootstrap(std::shared_ptr<UpdateFramework> framework, QString baseUrl, QString channel,
                                      QStringList args, std::function<void(int)> exit) {
    try {
        auto init = framework->initialize(baseUrl, channel, false);
        co_await init;
    } catch (...) {
        qInfo().noquote() << (QStringLiteral("actualizador: no se pudo inicializar (") +
                              errorText(std::current_exception()) + QStringLiteral("). La app abre igual."));
    }
    for (const QString& arg : args) {
        // Arguments are tested one at a time so that runHook receives the switch itself. The first
        // one found is served and the rest are ignored.
        if (holdsInstallerHookSwitch(QStringList{arg})) {
            try {
                framework->runHook(arg);
            } catch (...) {
                qInfo().noquote() << (QStringLiteral("actualizador: ") + arg + QStringLiteral(" falló: ") +
                                      errorText(std::current_exception()));
            }
            // The code is 0 even when the hook failed. `exit` is a passed-in function that may
            // return, so the co_return is what keeps a hook run from reaching beforeWindow.
            exit(0);
            co_return;
        }
    }
    try {
        auto settling = framework->beforeWindow();
        co_await settling;
    } catch (...) {
        qInfo().noquote() << (QStringLiteral("actualizador: no se pudo revisar la actualización a prueba (") +
                              errorText(std::current_exception()) + QStringLiteral(")"));
    }
}

}  // namespace palvenor::updates

#include "startup_update_check.moc"
