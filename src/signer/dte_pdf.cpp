#include "signer_internal.h"

namespace siidte {

QByteArray renderFacturaPdf(const QString&, const QString&, bool, bool) {
    throw SignerError(QStringLiteral("la impresión de facturas en PDF aún no está disponible en este equipo"));
}

}  // namespace siidte
