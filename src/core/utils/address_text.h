#pragma once

#include <QString>
#include <QStringList>

namespace palvenor {

// The parts of an address that hold text, trimmed and joined by ", ", so a missing street or
// comuna leaves no ", ," behind: ("Av. Matta 12", "", "Santiago") -> "Av. Matta 12, Santiago".
QString joinAddress(const QStringList& parts);

}  // namespace palvenor
