#pragma once

#include "core/providers/container.h"
#include "features/sii/data/ffi/sii_dte_signer_messages.h"

#include <QString>

#include <exception>
#include <memory>
#include <stdexcept>

namespace palvenor {

// The signer library cannot be used: not loadable, or an export is missing.
class SiiSignerUnavailable : public std::runtime_error {
public:
    explicit SiiSignerUnavailable(const QString& message);
    QString message() const { return m_message; }  // what callers show or store

private:
    QString m_message;
};

// The program's only door to the native signer library. Calls are synchronous and are
// made from one thread at a time (the UI thread). The library stays loaded for good.
class SiiDteSigner {
public:
    using ExportFn = char* (*)(const char*);
    using FreeFn = void (*)(char*);

    // The library's file in the program's own folder; never looked up elsewhere.
    static QString defaultLibraryPath();
    // Opens the library at an absolute path and binds FirmarBoleta and FreeCString.
    static std::shared_ptr<SiiDteSigner> open(const QString& absolutePath);
    // The process-wide instance; a failed opening is remembered until the program restarts.
    static std::shared_ptr<SiiDteSigner> instance();

    BoletaSignResult sign(const FirmarBoletaRequest& request);
    BoletaSignResult signJson(const QByteArray& requestJson);
    BoletaSignResult signFactura(const FirmarFacturaRequest& request);
    BoletaSignResult signFacturaJson(const QByteArray& requestJson);
    GenerarTimbreResult generarTimbre(const QString& dteXml, int columns);
    ImprimirFacturaResult imprimirFactura(const ImprimirFacturaRequest& request);
    ImprimirFacturaResult imprimirFacturaJson(const QByteArray& requestJson);

private:
    SiiDteSigner(void* handle, ExportFn firmarBoleta, FreeFn freeCString)
        : m_handle(handle), m_firmarBoleta(firmarBoleta), m_freeCString(freeCString) {}

    ExportFn bound(ExportFn& slot, const char* name);
    template <class R>
    R callAndFree(ExportFn fn, const QByteArray& requestJson);

    void* m_handle;
    ExportFn m_firmarBoleta;
    FreeFn m_freeCString;
    ExportFn m_firmarFactura = nullptr;
    ExportFn m_generarTimbre = nullptr;
    ExportFn m_imprimirFactura = nullptr;
};

// One opening attempt and its outcome, kept: later reads get the same instance or failure.
class SiiDteSignerOpening {
public:
    explicit SiiDteSignerOpening(QString absolutePath) : m_path(std::move(absolutePath)) {}
    std::shared_ptr<SiiDteSigner> get();

private:
    QString m_path;
    bool m_tried = false;
    std::shared_ptr<SiiDteSigner> m_signer;
    std::exception_ptr m_failure;
};

extern Provider<SiiDteSigner> siiDteSignerProvider;

}  // namespace palvenor
