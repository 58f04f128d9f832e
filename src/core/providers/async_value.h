/*
 * Holds one of three states in a variant: loading, a value or an error message. A default-made
 * object is loading, and data() and error() start from one and replace its state, so two states
 * can't be set at once.
 */
#pragma once

#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace palvenor {

// The state of something loaded asynchronously: loading, a value, or an error.
template <class T>
class AsyncValue {
public:
    struct Loading {};
    struct Error {
        QString message;
    };

    AsyncValue() : m_v(Loading{}) {}

    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue data(T value) {
        AsyncValue a;
        a.m_v = std::move(value);
        return a;
    }
    static AsyncValue error(QString message) {
        AsyncValue a;
        a.m_v = Error{std::move(message)};
        return a;
    }

    bool isLoading() const { return std::holds_alternative<Loading>(m_v); }
    bool hasValue() const { return std::holds_alternative<T>(m_v); }
    bool hasError() const { return std::holds_alternative<Error>(m_v); }

    // Throws std::logic_error outside the value state; valueOrNull() gives null there instead.
    const T& value() const {
        if (!hasValue()) throw std::logic_error("AsyncValue has no value");
        return std::get<T>(m_v);
    }
    const T* valueOrNull() const { return std::get_if<T>(&m_v); }
    QString errorMessage() const {
        if (auto e = std::get_if<Error>(&m_v)) return e->message;
        return {};
    }

    bool operator==(const AsyncValue& other) const = default;

private:
    // The alternatives are looked up by type, so T must be neither Loading nor Error.
    std::variant<Loading, T, Error> m_v;

    // The defaulted comparison above compares the variants, which needs == for Loading and Error
    // too.
    friend bool operator==(const Loading&, const Loading&) { return true; }
    friend bool operator==(const Error& a, const Error& b) { return a.message == b.message; }
};

}  // namespace palvenor
