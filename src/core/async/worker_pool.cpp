#include "core/async/worker_pool.h"

namespace palvenor {

QThreadPool* workerPool() {
    // Never destroyed: tasks still queued at exit would otherwise be waited for by a static
    // destructor after the objects they touch are gone.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setObjectName(QStringLiteral("palvenorWorkers"));
        p->setMaxThreadCount(QThread::idealThreadCount());
        return p;
    }();
    return pool;
}

}  // namespace palvenor
