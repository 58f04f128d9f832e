#pragma once

#include <QString>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace palvenor {

// A library that cannot be opened, or lacks a function the program calls.
class LazyLibraryError : public std::runtime_error {
public:
    explicit LazyLibraryError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A shared library opened on its first use instead of by the loader at every start. Kept for the
// libraries only some tasks need (update packages, barcodes, the keyring): each one the loader maps
// at start, with what it needs in turn, costs every start its mapping and relocations.
class LazyLibrary {
public:
    // `file`: the library's versioned name, e.g. "libarchive.so.13". Constant: one can stand at namespace
    // scope (`constinit`), ready before any code runs.
    constexpr explicit LazyLibrary(const char* file) : m_file(file) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The address of the function `name`, found in the library or in what it loaded; throws
    // LazyLibraryError when either is missing. Any thread.
    void* require(const char* name);

private:
    const char* m_file;
    std::once_flag m_once;
    void* m_handle = nullptr;
    QString m_error;
};

}  // namespace palvenor

// Declares, in the enclosing namespace, `name` calling the library's own function of that name
// through `library` (a LazyLibrary). Call it qualified (`ns::name(...)`): unqualified, argument-
// dependent lookup would also find the library's declaration and link it at start again.
#define PALVENOR_LAZY_FUNCTION(library, name)                                                       \
    template <typename... Args>                                                                     \
    inline auto name(Args&&... args) {                                                              \
        static const auto function = reinterpret_cast<decltype(&::name)>((library).require(#name)); \
        return function(std::forward<Args>(args)...);                                               \
    }
