#pragma once

// Lives of the objects a coroutine waits on behalf of.
//
// A coroutine suspended at a read of the database or at a server call resumes on the event loop,
// maybe after the container, the database or the channel it was started from has gone (a sign-out,
// the program closing, a test's end, a slow machine). Whatever it holds by reference then points
// at freed memory. The waits themselves (the database's calls and the call bridge) hold a token of
// their owner's life and, when it has ended, throw OwnerGoneError at the wait instead of resuming
// the body with a result: the code after the wait never runs.
//
// OwnerGoneError is deliberately not a std::exception: handlers written for failures (which
// report them through the owner's members) let it pass. A catch (...) sees it and must not touch
// the owner; isOwnerGone tells it apart. A task started and left to run ends quietly with it.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace palvenor {

class OwnerGoneError {
public:
    const char* what() const noexcept { return "the owner of the awaited work is gone"; }
};

// True when `error` is an OwnerGoneError.
inline bool isOwnerGone(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const OwnerGoneError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// For a catch (...) that goes on with a default or a logged failure: passes OwnerGoneError on,
// since nobody is left to go on for. Call it first thing in the handler.
inline void rethrowIfOwnerGone() {
    try {
        throw;
    } catch (const OwnerGoneError&) {
        throw;
    } catch (...) {
    }
}

namespace detail {
struct LifeState {
    std::atomic<bool> alive{true};
    std::mutex mutex;
    std::vector<std::shared_ptr<LifeState>> ties;  // lives this one ends with

    bool live() {
        if (!alive.load(std::memory_order_acquire)) return false;
        std::lock_guard lock(mutex);
        for (const auto& tie : ties) {
            if (!tie->live()) return false;
        }
        return true;
    }
};
}  // namespace detail

// A copyable view of one life (and of the lives it is tied to). An empty token outlives everything.
class LifeToken {
public:
    LifeToken() = default;

    bool alive() const { return !m_state || m_state->live(); }
    // Throws OwnerGoneError once the life has ended.
    void ensureAlive() const {
        if (!alive()) throw OwnerGoneError();
    }

private:
    friend class Lifetime;
    explicit LifeToken(std::shared_ptr<detail::LifeState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::LifeState> m_state;
};

// Held by an owner as a member: its end (the owner's destruction, or end() at the start of it)
// is seen by every token taken from it.
class Lifetime {
public:
    Lifetime() : m_state(std::make_shared<detail::LifeState>()) {}
    ~Lifetime() { end(); }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    LifeToken token() const { return LifeToken(m_state); }
    bool alive() const { return m_state->live(); }
    void end() { m_state->alive.store(false, std::memory_order_release); }

    // From now on this life also counts as ended once `other` has ended (a value of a container
    // is unusable once its container disposes of it, whoever else still holds it).
    void tieTo(const LifeToken& other) {
        if (!other.m_state || other.m_state == m_state) return;
        std::lock_guard lock(m_state->mutex);
        for (const auto& tie : m_state->ties) {
            if (tie == other.m_state) return;
        }
        m_state->ties.push_back(other.m_state);
    }

private:
    std::shared_ptr<detail::LifeState> m_state;
};

// The lives a wait checks when it resumes: all must still be going.
using Owners = std::vector<LifeToken>;

inline void ensureOwnersAlive(const Owners& owners) {
    for (const auto& owner : owners) owner.ensureAlive();
}

}  // namespace palvenor
