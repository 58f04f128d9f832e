#pragma once

#include "core/async/lifetime.h"

#include <QString>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace palvenor {

class Container;

// A container entry: declared once next to the type it makes, read through a
// Container. The value is created on first read and lives until the container dies.
template <class T>
class Provider {
public:
    using Factory = std::function<std::shared_ptr<T>(Container&)>;

    Provider(const char* name, Factory factory) : m_name(name), m_factory(std::move(factory)) {}
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    const char* name() const { return m_name; }
    const Factory& factory() const { return m_factory; }

private:
    const char* m_name;
    Factory m_factory;
};

// A keyed family whose values are dropped when no handle to them is left.
template <class T, class Key>
class ProviderFamily {
public:
    using Factory = std::function<std::shared_ptr<T>(Container&, const Key&)>;

    ProviderFamily(const char* name, Factory factory) : m_name(name), m_factory(std::move(factory)) {}
    ProviderFamily(const ProviderFamily&) = delete;
    ProviderFamily& operator=(const ProviderFamily&) = delete;

    const char* name() const { return m_name; }
    const Factory& factory() const { return m_factory; }

private:
    const char* m_name;
    Factory m_factory;
};

class ProviderCycleError : public std::logic_error {
public:
    explicit ProviderCycleError(const std::string& what) : std::logic_error(what) {}
};

// The root of every shared service. One per program; tests build their own with overrides.
// Values are disposed of in reverse creation order, so a value outlives everything
// that was created from it. A value with a life of its own (tieTo(LifeToken)) is tied to the
// container's: the waits it hands out end with OwnerGoneError once the container disposes of
// its values, also when someone else still holds the value.
class Container {
public:
    Container() : m_life(std::in_place) {}
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    ~Container() { dispose(); }

    template <class T>
    T& read(const Provider<T>& provider) {
        return *readShared(provider);
    }

    template <class T>
    std::shared_ptr<T> readShared(const Provider<T>& provider) {
        const void* key = &provider;
        if (auto it = m_values.find(key); it != m_values.end()) {
            return std::static_pointer_cast<T>(it->second);
        }
        if (m_creating.count(key)) {
            throw ProviderCycleError(std::string("provider cycle at ") + provider.name());
        }
        m_creating[key] = true;
        std::shared_ptr<T> value;
        try {
            if (auto ov = m_overrides.find(key); ov != m_overrides.end()) {
                value = std::any_cast<typename Provider<T>::Factory&>(ov->second)(*this);
            } else {
                value = provider.factory()(*this);
            }
        } catch (...) {
            m_creating.erase(key);
            throw;
        }
        m_creating.erase(key);
        if constexpr (requires { value->tieTo(m_life->token()); }) {
            if (value) value->tieTo(m_life->token());
        }
        m_values[key] = value;
        m_order.push_back(key);
        return value;
    }

    // True when the entry has been created in this container.
    template <class T>
    bool has(const Provider<T>& provider) const {
        return m_values.count(&provider) > 0;
    }

    // True when the entry has been replaced (a feature's wiring leaves a test's replacement alone).
    template <class T>
    bool hasOverride(const Provider<T>& provider) const {
        return m_overrides.count(&provider) > 0;
    }

    template <class T>
    void overrideWith(const Provider<T>& provider, typename Provider<T>::Factory factory) {
        m_overrides[&provider] = std::move(factory);
    }

    template <class T>
    void overrideWithValue(const Provider<T>& provider, std::shared_ptr<T> value) {
        overrideWith(provider, [value](Container&) { return value; });
    }

    // Family members: a shared handle; the value is created on the first request
    // for a key and dropped when the last handle goes.
    template <class T, class Key>
    std::shared_ptr<T> read(const ProviderFamily<T, Key>& family, const Key& key) {
        auto& members = familySlots<T, Key>(family);
        if (auto it = members.find(key); it != members.end()) {
            if (auto alive = it->second.lock()) return alive;
        }
        auto value = family.factory()(*this, key);
        if constexpr (requires { value->tieTo(m_life->token()); }) {
            if (value) value->tieTo(m_life->token());
        }
        members[key] = value;
        return value;
    }

    // Runs before a container with values disposes of them. A test program sets one that lets the
    // coroutines its calls left in flight resume while what they read still lives.
    using DisposeHook = void (*)();
    // Returns the hook it replaces.
    static DisposeHook setDisposeHook(DisposeHook hook) { return std::exchange(s_disposeHook, hook); }

    // This container's life; it ends when the values are disposed of.
    LifeToken lifeToken() const { return m_life->token(); }

    // Disposes of every value, newest first. Safe to call twice; values read afterwards belong
    // to a new life.
    void dispose() {
        if (s_disposeHook && !m_order.empty()) s_disposeHook();
        // Ended first: a wait resumed from here on (a value's destructor may run an event loop)
        // finds its owners gone before any value is.
        m_life->end();
        while (!m_order.empty()) {
            const void* key = m_order.back();
            m_order.pop_back();
            auto it = m_values.find(key);
            if (it != m_values.end()) {
                auto value = std::move(it->second);
                m_values.erase(it);
                value.reset();
            }
        }
        m_values.clear();
        m_families.clear();
        m_life.emplace();
    }

private:
    template <class T, class Key>
    std::map<Key, std::weak_ptr<T>>& familySlots(const ProviderFamily<T, Key>& family) {
        auto& slot = m_families[&family];
        if (!slot.has_value()) slot = std::make_shared<std::map<Key, std::weak_ptr<T>>>();
        return *std::any_cast<std::shared_ptr<std::map<Key, std::weak_ptr<T>>>&>(slot);
    }

    std::unordered_map<const void*, std::shared_ptr<void>> m_values;
    std::unordered_map<const void*, std::any> m_overrides;
    std::unordered_map<const void*, std::any> m_families;
    std::unordered_map<const void*, bool> m_creating;
    std::vector<const void*> m_order;
    std::optional<Lifetime> m_life;
    static inline DisposeHook s_disposeHook = nullptr;
};

}  // namespace palvenor
