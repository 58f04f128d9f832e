#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

namespace palvenor {

// The terminal's network connectivity as a list of connection kinds ("wifi", "ethernet",
// "mobile", "other" or "none"). Changes are announced with equal neighbours suppressed.
class Connectivity : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The result as known now; an unknown state counts as connected ("other").
    virtual QStringList current() const = 0;

Q_SIGNALS:
    void changed(const QStringList& kinds);
};

// Backed by the network-information backend when the platform has one; without one the
// terminal is always taken as connected.
std::shared_ptr<Connectivity> makeSystemConnectivity();

// For tests: set() announces a result (equal neighbours suppressed).
class FakeConnectivity : public Connectivity {
public:
    explicit FakeConnectivity(QStringList initial = {QStringLiteral("wifi")}) : m_kinds(std::move(initial)) {}
    QStringList current() const override { return m_kinds; }
    void set(const QStringList& kinds) {
        if (kinds == m_kinds) return;
        m_kinds = kinds;
        Q_EMIT changed(kinds);
    }

private:
    QStringList m_kinds;
};

// True unless every kind is "none" (an empty result counts as offline).
bool isOfflineResult(const QStringList& kinds);

}  // namespace palvenor
