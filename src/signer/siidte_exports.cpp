// The five C exports of the signer library. Each takes one UTF-8 JSON text and returns
// a new one that the caller gives back through FreeCString. Nothing here logs: requests
// carry the certificate and its password.

#include "core/tax/dte_numbers.h"
#include "signer_internal.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <cstring>
#include <utility>

// C linkage keeps the plain names for lookup, and default visibility exports them even when the
// library hides its other symbols.
#define SIIDTE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The copy is made with malloc because FreeCString releases it with free. It returns null when
// memory runs out, so callers must expect that too.
char* toCString(const QJsonObject& result) {
    const QByteArray json = QJsonDocument(result).toJson(QJsonDocument::Compact);
    char* out = static_cast<char*>(std::malloc(size_t(json.size()) + 1));
    if (!out) return nullptr;
    std::memcpy(out, json.constData(), size_t(json.size()));
    out[json.size()] = '\0';
    return out;
}

QJsonObject failure(const QString& message) {
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

// Parses the request, runs the work and turns a refusal or other exception from it into a failure
// answer, since exceptions must not cross into a C caller. The work runs only for a non-null text
// holding a JSON object.
template <class F>
char* answerOnce(const char* input, F&& work) {
    try {
        if (!input) return toCString(failure(QStringLiteral("la solicitud está vacía")));
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(input), &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
            return toCString(failure(QStringLiteral("la solicitud no es un objeto JSON válido")));
        }
        return toCString(work(doc.object()));
    } catch (const siidte::SignerError& e) {
        // The refusal's own text goes out unchanged; the handlers after this one mark their
        // message as an internal error.
        return toCString(failure(e.message()));
    } catch (const std::exception& e) {
        return toCString(failure(QStringLiteral("error interno del firmador: %1").arg(QString::fromUtf8(e.what()))));
    } catch (...) {
        return toCString(failure(QStringLiteral("error interno del firmador")));
    }
}

// Clears the OpenSSL errors after the answer is built, for successes and failures alike, because
// answerOnce returns both as text.
template <class F>
char* answer(const char* input, F&& work) {
    char* out = answerOnce(input, std::forward<F>(work));
    siidte::clearCryptoErrors();
    return out;
}

QJsonObject signedResult(const QString& xml) {
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("dte_xml"), xml}};
}

// An absent or null field takes the fallback, while any other non-number is refused.
int intOr(const QJsonObject& o, const char* key, int fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return fallback;
    if (!v.isDouble()) {
        throw siidte::SignerError(QStringLiteral("el campo \"%1\" debe ser un número").arg(QLatin1String(key)));
    }
    // A fraction such as 2.5, or a number too large for an int, becomes -1, which the range checks
    // in drawTimbre then refuse.
    return v.toInt(-1);
}

// A missing field, a value that is not a string and an empty string all get the same refusal.
QString dteXmlOf(const QJsonObject& o) {
    const QJsonValue v = o.value(QStringLiteral("dte_xml"));
    if (!v.isString() || v.toString().isEmpty()) {
        throw siidte::SignerError(QStringLiteral("falta el campo \"dte_xml\""));
    }
    return v.toString();
}

}  // namespace

// The number texts are scanned from the same text the parser read.
SIIDTE_EXPORT char* FirmarBoleta(const char* requestJson) {
    // The raw text is captured alongside the parsed object because amounts are read from their
    // original digits. The work runs before answer returns, so the caller's pointer is still
    // valid. The final argument selects a boleta.
    return answer(requestJson, [requestJson](const QJsonObject& r) {
        return signedResult(siidte::signDocument(r, siidte::RequestNumbers::scan(requestJson), true));
    });
}

SIIDTE_EXPORT char* FirmarFactura(const char* requestJson) {
    return answer(requestJson, [requestJson](const QJsonObject& r) {
        return signedResult(siidte::signDocument(r, siidte::RequestNumbers::scan(requestJson), false));
    });
}

SIIDTE_EXPORT char* GenerarTimbre(const char* requestJson) {
    return answer(requestJson, [](const QJsonObject& r) {
        // The defaults apply field by field, so a request may change only the columns and keep the
        // module size.
        const siidte::TimbreImage image = siidte::drawTimbre(dteXmlOf(r), intOr(r, "columns", 12),
                                                            intOr(r, "module_px_x", 2), intOr(r, "module_px_y", 6));
        return QJsonObject{{QStringLiteral("ok"), true},
                           {QStringLiteral("png_b64"), QString::fromLatin1(image.png.toBase64())},
                           {QStringLiteral("width"), image.width},
                           {QStringLiteral("height"), image.height}};
    });
}

SIIDTE_EXPORT char* ImprimirFactura(const char* requestJson) {
    return answer(requestJson, [](const QJsonObject& r) {
        const QJsonValue trib = r.value(QStringLiteral("incluir_tributario"));
        const QJsonValue ced = r.value(QStringLiteral("incluir_cedible"));
        // A flag that is absent or not a boolean counts as true, so a request without flags prints
        // both copies; two explicit false values are refused by renderFacturaPdf. A missing office
        // gives an empty string, and the page then shows "S.I.I." alone.
        const QByteArray pdf = siidte::renderFacturaPdf(dteXmlOf(r), r.value(QStringLiteral("sucursal_sii")).toString(),
                                                        trib.isBool() ? trib.toBool() : true,
                                                        ced.isBool() ? ced.toBool() : true);
        return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("pdf_b64"), QString::fromLatin1(pdf.toBase64())}};
    });
}

// Must stay paired with the malloc in toCString. Null is accepted, and each text may be given back
// only once.
SIIDTE_EXPORT void FreeCString(char* text) { std::free(text); }
