/*
 * Loads the native signer library at run time and exchanges JSON text with its C functions.
 * SiiDteSignerOpening makes one opening attempt for the process; open binds the two exports that
 * signing a boleta needs, and bound looks up the others on first use, so a library lacking those
 * can still sign boletas. Every operation ends in callAndFree, which releases both buffers of a
 * call and parses the answer.
 */
#include "features/sii/data/ffi/sii_dte_signer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace palvenor {

namespace {

const QString kLoadFailed = QStringLiteral("no se pudo cargar la librería nativa: ");

QString missingExport(const char* name) {
    return QStringLiteral("la librería nativa no expone %1 en esta plataforma").arg(QLatin1String(name));
}

}  // namespace

SiiSignerUnavailable::SiiSignerUnavailable(const QString& message)
    : std::runtime_error(("SiiSignerUnavailable: " + message).toStdString()), m_message(message) {}

QString SiiDteSigner::defaultLibraryPath() {
    const QString dir = QCoreApplication::applicationDirPath();
    // Without a folder the path stays empty, and open refuses it.
    if (dir.isEmpty()) return {};
    return QDir(dir).absoluteFilePath(QStringLiteral("libsiidte.so"));
}

std::shared_ptr<SiiDteSigner> SiiDteSigner::open(const QString& absolutePath) {
    // Only a full path: a bare name would let the loader search folders we do not control.
    if (absolutePath.isEmpty() || !QFileInfo(absolutePath).isAbsolute()) {
        throw SiiSignerUnavailable(kLoadFailed + QStringLiteral("la ruta de la librería no es absoluta"));
    }
    // Clears any older error, so the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes unresolved functions fail here and not in the middle of a signature;
    // RTLD_LOCAL keeps the library's symbols from being used by libraries loaded later.
    void* handle = dlopen(QFile::encodeName(absolutePath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw SiiSignerUnavailable(kLoadFailed + QString::fromLocal8Bit(why ? why : "error desconocido"));
    }
    // The library is never closed, even when an export is missing: its code may still be
    // referenced by the loader, and it is tried again only after a restart.
    auto firmarBoleta = reinterpret_cast<ExportFn>(dlsym(handle, "FirmarBoleta"));
    if (!firmarBoleta) throw SiiSignerUnavailable(missingExport("FirmarBoleta"));
    auto freeCString = reinterpret_cast<FreeFn>(dlsym(handle, "FreeCString"));
    if (!freeCString) throw SiiSignerUnavailable(missingExport("FreeCString"));
    // The constructor is private, so make_shared could not reach it.
    return std::shared_ptr<SiiDteSigner>(new SiiDteSigner(handle, firmarBoleta, freeCString));
}

std::shared_ptr<SiiDteSigner> SiiDteSigner::instance() {
    // The path is worked out once, on the first call. That call must come after QCoreApplication
    // exists: otherwise the folder is empty, opening fails and the failure is kept.
    static SiiDteSignerOpening opening(defaultLibraryPath());
    return opening.get();
}

std::shared_ptr<SiiDteSigner> SiiDteSignerOpening::get() {
    if (!m_tried) {
        // Set before the attempt, so a failed opening counts as tried too.
        m_tried = true;
        try {
            m_signer = SiiDteSigner::open(m_path);
        } catch (...) {
            // Keeps the exception with its type, to be thrown again on every later call.
            m_failure = std::current_exception();
        }
    }
    if (m_failure) std::rethrow_exception(m_failure);
    return m_signer;
}

// slot refers to a member of this object, so an address once found is reused by later calls.
SiiDteSigner::ExportFn SiiDteSigner::bound(ExportFn& slot, const char* name) {
    if (!slot) {
        // A missing export leaves the slot empty, so the next call looks again.
        slot = reinterpret_cast<ExportFn>(dlsym(m_handle, name));
        if (!slot) throw SiiSignerUnavailable(missingExport(name));
    }
    return slot;
}

template <class R>
R SiiDteSigner::callAndFree(ExportFn fn, const QByteArray& requestJson) {
    // One byte more than the text, for the zero that ends a C string.
    char* input = static_cast<char*>(std::malloc(size_t(requestJson.size()) + 1));
    if (!input) throw std::bad_alloc();
    std::memcpy(input, requestJson.constData(), size_t(requestJson.size()));
    input[requestJson.size()] = '\0';
    char* output = nullptr;
    // Our buffer first, then the library's text through its own FreeCString, whatever happened.
    // The request holds the certificate's password: it is wiped before the memory goes back.
    auto release = [&] {
        std::memset(input, 0, size_t(requestJson.size()));
        std::free(input);
        if (output) m_freeCString(output);
    };
    try {
        output = fn(input);
        if (!output) throw SiiSignerResultError("la librería nativa devolvió un resultado nulo");
        // QByteArray copies the text, so the parsed result does not depend on memory that release
        // is about to give back. If parsing throws, the handler below still frees both buffers.
        R result = R::fromJson(QByteArray(output));
        release();
        return result;
    } catch (...) {
        release();
        throw;
    }
}

BoletaSignResult SiiDteSigner::sign(const FirmarBoletaRequest& request) { return signJson(request.toJson()); }

BoletaSignResult SiiDteSigner::signJson(const QByteArray& requestJson) {
    return callAndFree<BoletaSignResult>(m_firmarBoleta, requestJson);
}

BoletaSignResult SiiDteSigner::signFactura(const FirmarFacturaRequest& request) {
    return signFacturaJson(request.toJson());
}

// Has the same result type as a boleta, but needs its own export, which is looked up before the
// request is copied.
BoletaSignResult SiiDteSigner::signFacturaJson(const QByteArray& requestJson) {
    ExportFn fn = bound(m_firmarFactura, "FirmarFactura");
    return callAndFree<BoletaSignResult>(fn, requestJson);
}

GenerarTimbreResult SiiDteSigner::generarTimbre(const QString& dteXml, int columns) {
    ExportFn fn = bound(m_generarTimbre, "GenerarTimbre");
    return callAndFree<GenerarTimbreResult>(fn, generarTimbreRequestJson(dteXml, columns));
}

ImprimirFacturaResult SiiDteSigner::imprimirFactura(const ImprimirFacturaRequest& request) {
    return imprimirFacturaJson(request.toJson());
}

ImprimirFacturaResult SiiDteSigner::imprimirFacturaJson(const QByteArray& requestJson) {
    ExportFn fn = bound(m_imprimirFactura, "ImprimirFactura");
    return callAndFree<ImprimirFacturaResult>(fn, requestJson);
}

// The first read triggers the opening, and a failure is thrown out of this function.
Provider<SiiDteSigner> siiDteSignerProvider("siiDteSignerProvider",
                                            [](Container&) { return SiiDteSigner::instance(); });

}  // namespace palvenor
