#pragma once

#include <QString>
#include <QtGlobal>

namespace palvenor {

// A count with its noun in the singular for one: (1, "producto", "productos") -> "1 producto",
// (3, ...) -> "3 productos"; counts are written without grouping, as the lists write them.
QString formatCount(qint64 count, const QString& one, const QString& many);

}  // namespace palvenor
