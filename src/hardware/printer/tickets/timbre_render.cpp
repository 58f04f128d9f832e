/*
 * Obtains a document's seal from the signer and hands it over as a ticket image, turning signer
 * and image errors into one printer error with a common prefix. The container overload only finds
 * the signer, then passes control to the other overload, which checks the answer, decodes its
 * Base64 and converts the PNG.
 */
#include "hardware/printer/tickets/timbre_render.h"

#include "core/providers/container.h"
#include "features/sii/data/ffi/sii_dte_signer.h"
#include "hardware/printer/printer_exception.h"

namespace palvenor {

namespace {

const QString kRenderTimbreFailure = QStringLiteral("No se pudo generar el timbre electrónico: ");

}  // namespace

QImage renderTimbre(SiiDteSigner& signer, const QString& dteXml, int columns) {
    try {
        const GenerarTimbreResult answer = signer.generarTimbre(dteXml, columns);
        if (!answer.ok || !answer.pngB64 || answer.pngB64->isEmpty()) {
            const QString cause =
                answer.error && !answer.error->isEmpty() ? *answer.error : QStringLiteral("sin imagen");
            throw PrinterException(kRenderTimbreFailure + cause);
        }
        // Strict decoding stops at the first invalid character; the default mode would skip it and
        // pass altered bytes on to the PNG reader.
        const auto decoded = QByteArray::fromBase64Encoding(answer.pngB64->toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) throw PrinterException(kRenderTimbreFailure + QStringLiteral("la imagen no está en Base64 válido"));
        return timbreImageFromPng(*decoded);
    } catch (const TicketImageFormatError& e) {
        throw PrinterException(kRenderTimbreFailure + e.message());
    } catch (const SiiSignerResultError& e) {
        throw PrinterException(kRenderTimbreFailure + QString::fromUtf8(e.what()));
    } catch (const SiiSignerUnavailable& e) {
        throw PrinterException(kRenderTimbreFailure + e.message());
    }
}

QImage renderTimbre(Container& container, const QString& dteXml, int columns) {
    SiiDteSigner* signer = nullptr;
    // Reading the provider can itself throw when the signer is unavailable, before the other
    // overload's handlers are in place, so it needs its own translation.
    try {
        signer = &container.read(siiDteSignerProvider);
    } catch (const SiiSignerUnavailable& e) {
        throw PrinterException(kRenderTimbreFailure + e.message());
    }
    return renderTimbre(*signer, dteXml, columns);
}

}  // namespace palvenor
