#pragma once

#include <QString>
#include <QStringList>

namespace palvenor {

// What the router knows of the session. The root view feeds it from the session state:
// a failed load without a value counts as no session.
struct RouterSession {
    enum class Status { Loading, None, SignedIn };

    Status status = Status::Loading;
    // Tells one sign-in from another (the root view passes the session token). Compared only:
    // never logged or shown.
    QString identity;
    QStringList modules;  // granted permission keys; empty means unrestricted

    static RouterSession loading() { return {}; }
    static RouterSession none() { return {Status::None, {}, {}}; }
    static RouterSession signedIn(QString identity, QStringList modules = {}) {
        return {Status::SignedIn, std::move(identity), std::move(modules)};
    }

    bool isSignedIn() const { return status == Status::SignedIn; }
    // The same sign-in (or the same absence of one); granted modules may differ.
    bool sameSessionAs(const RouterSession& other) const {
        return status == other.status && (status != Status::SignedIn || identity == other.identity);
    }
    bool operator==(const RouterSession&) const = default;
};

// The terminal's device record. A failed load without a value counts as not registered.
enum class DeviceRecordStatus { Loading, NotRegistered, Registered };

// Everything the redirect reads.
struct RouterInputs {
    RouterSession session;
    DeviceRecordStatus device = DeviceRecordStatus::Loading;
    bool devToolsUnlocked = false;

    bool operator==(const RouterInputs&) const = default;
};

}  // namespace palvenor
