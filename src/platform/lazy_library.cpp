/*
 * Opens a shared library at the first request for a function, then looks up each requested name in
 * it, throwing when either step fails.
 */
#include "platform/lazy_library.h"

#include <dlfcn.h>

namespace palvenor {

void* LazyLibrary::require(const char* name) {
    // A failed open also counts as done: later calls throw the stored m_error without trying
    // again.
    std::call_once(m_once, [this] {
        // Local: its functions are reached only through here, never by the loader's own look-ups.
        m_handle = ::dlopen(m_file, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            const char* why = ::dlerror();
            m_error = QStringLiteral("no se pudo abrir la biblioteca %1: %2")
                          .arg(QString::fromLatin1(m_file), why ? QString::fromLocal8Bit(why) : QStringLiteral("sin detalle"));
        }
    });
    if (!m_handle) throw LazyLibraryError(m_error);
    if (void* address = ::dlsym(m_handle, name)) return address;
    throw LazyLibraryError(QStringLiteral("la biblioteca %1 no tiene la función %2")
                               .arg(QString::fromLatin1(m_file), QString::fromLatin1(name)));
}

}  // namespace palvenor
