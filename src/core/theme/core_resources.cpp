#include "core/theme/core_resources.h"

#include <QtGlobal>
#include <QDir>

// Outside any namespace, as the resource macro requires.
static void registerResources() {
    Q_INIT_RESOURCE(resources);
}

namespace palvenor {

void initCoreResources() {
    static const bool done = (registerResources(), true);
    (void)done;
}

}  // namespace palvenor
