#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace palvenor {

namespace db {
template <class T>
class LiveQuery;
}

// Runs the sale upload: one run at a time (a call during a run returns at once), only while
// online, then the report of issued tax documents when the upload went through; writes the
// "SALE_SYNC_STATUS" row after every run and tries again after a pause while sales or documents
// wait. Lives as long as the container; a pending retry is cancelled with it.
class SaleSyncNotifier : public QObject {
public:
    static constexpr std::chrono::milliseconds kRetryDelay{5000};

    explicit SaleSyncNotifier(Container& container, std::chrono::milliseconds retryDelay = kRetryDelay);
    ~SaleSyncNotifier() override;

    QCoro::Task<void> sync();
    void dispose();

    bool isBusy() const { return m_busy; }
    bool retryPending() const { return m_retry && m_retry->isActive(); }

    static constexpr char kStatusCode[] = "SALE_SYNC_STATUS";

private:
    QCoro::Task<void> runOnce();
    void cancelRetry();

    Container& m_container;
    std::chrono::milliseconds m_retryDelay;
    std::unique_ptr<QTimer> m_retry;
    bool m_busy = false;
};
extern Provider<SaleSyncNotifier> saleSyncNotifierProvider;

// The number of completed sales still waiting for their upload, live.
class PendingSyncCount : public StateHolder<qint64> {
public:
    explicit PendingSyncCount(Container& container);
    ~PendingSyncCount() override;

private:
    std::unique_ptr<db::LiveQuery<qint64>> m_query;
};
extern Provider<PendingSyncCount> pendingSyncCountProvider;

// Whether the selling page can be shown at all; it always can on this terminal.
extern Provider<bool> posAvailableProvider;

// Puts the sale upload into the outbox run's sales queue and the selling page on "/pos".
void registerPosFeature(Container& container);

}  // namespace palvenor
