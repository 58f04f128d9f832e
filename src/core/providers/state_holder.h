#pragma once

#include <QObject>

#include <utility>

namespace palvenor {

// Non-template base so the change signal can live on a QObject.
class StateHolderBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // Emitted after every change; previous() still holds the state before it.
    void changed();
};

// A state holder owns its state and keeps the previous one readable, so a listener
// can compare the two inside its changed() handler.
template <class S>
class StateHolder : public StateHolderBase {
public:
    explicit StateHolder(S initial = S{}, QObject* parent = nullptr)
        : StateHolderBase(parent), m_state(initial), m_previous(std::move(initial)) {}

    const S& state() const { return m_state; }
    const S& previous() const { return m_previous; }

protected:
    void setState(S next) {
        m_previous = std::move(m_state);
        m_state = std::move(next);
        Q_EMIT changed();
    }

private:
    S m_state;
    S m_previous;
};

}  // namespace palvenor
