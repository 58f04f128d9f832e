#pragma once

#include <QString>

#include <optional>

namespace palvenor {

// One entry of a shell's menu. Entries with the same group label are shown together under it.
struct AppShellDestination {
    QString label;
    QString icon;  // Material Icons ligature name
    QString route;
    std::optional<QString> group;

    bool operator==(const AppShellDestination&) const = default;
};

}  // namespace palvenor
