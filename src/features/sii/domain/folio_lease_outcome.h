#pragma once

#include <QString>

#include <optional>

namespace palvenor {

// The answer of the folio check before a charge.
struct FolioLeaseOutcome {
    bool ok = false;
    bool offline = false;  // the server was not reachable or did not answer in time
    std::optional<QString> error;

    static FolioLeaseOutcome success() { return {true, false, std::nullopt}; }
    static FolioLeaseOutcome failure(QString message, bool offline = false) { return {false, offline, std::move(message)}; }
};

}  // namespace palvenor
