#pragma once

#include "hardware/printer/ticket_images.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace palvenor {

class Container;
class SiiDteSigner;

// The seal of a signed document drawn by the document signer, as a ticket image. Every failure
// (the signer's refusal, an unreadable answer, bad Base64, a PNG that is not one or does not fit)
// is a PrinterException "No se pudo generar el timbre electrónico: " and the cause.
QImage renderTimbre(SiiDteSigner& signer, const QString& dteXml, int columns = kTimbreColumns);

// The same through the container's signer; a signer that cannot be loaded is a PrinterException
// with the same prefix and its own message.
QImage renderTimbre(Container& container, const QString& dteXml, int columns = kTimbreColumns);

}  // namespace palvenor
