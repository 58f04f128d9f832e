#include "core/utils/internal_code_generator.h"

#include <QRandomGenerator>

namespace palvenor {

qint64 generateInternalCode() {
    QRandomGenerator* rng = QRandomGenerator::system();
    qint64 code = rng->bounded(1, 10);  // the leading digit is never 0
    for (int i = 0; i < 15; ++i) code = code * 10 + rng->bounded(0, 10);
    return code;
}

}  // namespace palvenor
