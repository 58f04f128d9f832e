// Feeds mutated signing requests to the signer's two signing exports, under AddressSanitizer and
// UndefinedBehaviorSanitizer. Seeds carry placeholders for the material (@PFX@, @PASS@, @CAF39@,
// ...), replaced here by a certificate and CAFs made at start, so mutations reach the signature.
// Beyond crashes, a signed answer must hold: a total within the 15-digit bound and a seal that
// verifies against the saved document with its CAF's key; every answer is a JSON object.

#include "signer/signing_material.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

extern "C" char* FirmarBoleta(const char* requestJson);
extern "C" char* FirmarFactura(const char* requestJson);
extern "C" void FreeCString(char* text);

namespace {

using palvenor::test::CafFile;

const QString kRutEmisor = QStringLiteral("76123456-0");
constexpr int kTypes[] = {39, 41, 33, 34, 56, 61};

struct Material {
    QByteArray pfxB64;
    QByteArray password;
    std::map<int, CafFile> cafs;
};

Material* g_material = nullptr;

[[noreturn]] void fault(const char* what, const QByteArray& answer) {
    std::fprintf(stderr, "signer fuzz: %s\n%.2000s\n", what, answer.constData());
    std::abort();
}

QByteArray withMaterial(QByteArray text) {
    text.replace("@PFX@", g_material->pfxB64).replace("@PASS@", g_material->password);
    for (const auto& [tipo, caf] : g_material->cafs) {
        text.replace("@CAF" + QByteArray::number(tipo) + '@', caf.xml.toBase64());
    }
    return text;
}

QString tagText(const QString& xml, const char* tag) {
    const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(QLatin1String(tag)));
    return re.match(xml).captured(1);
}

void check(char* (*sign)(const char*), const QByteArray& request) {
    char* out = sign(request.constData());
    if (!out) fault("null answer", request);
    const QByteArray answer(out);
    FreeCString(out);
    // SIGNER_FUZZ_SHOW=1 prints each answer's start: shows what a seed reaches.
    static const bool show = qEnvironmentVariableIsSet("SIGNER_FUZZ_SHOW");
    if (show) std::fprintf(stderr, "%.160s\n", answer.constData());
    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    const QJsonValue ok = doc.object().value(QStringLiteral("ok"));
    if (!doc.isObject() || !ok.isBool()) fault("answer is not a result object", answer);
    if (!ok.toBool()) {
        if (doc.object().value(QStringLiteral("error")).toString().isEmpty()) fault("refusal without a reason", answer);
        return;
    }
    const QString xml = doc.object().value(QStringLiteral("dte_xml")).toString();
    bool totalOk = false;
    const qint64 total = tagText(xml, "MntTotal").toLongLong(&totalOk);
    if (!totalOk || total < 0 || total > 999'999'999'999'999) fault("signed total out of its bound", answer);
    const auto caf = g_material->cafs.find(tagText(xml, "TD").toInt());
    if (caf == g_material->cafs.end() || !palvenor::test::tedSignatureVerifies(xml.toLatin1(), caf->second.publicKeyPem)) {
        fault("seal does not verify against the signed document", answer);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static Material material;
    const palvenor::test::SigningCertificate cert = palvenor::test::makeCertificate();
    material.pfxB64 = cert.pfx.toBase64();
    material.password = cert.password.toUtf8();
    for (int tipo : kTypes) material.cafs[tipo] = palvenor::test::makeCaf(kRutEmisor, tipo, 1, 1000);
    g_material = &material;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A C string ends at its first NUL, as the program's requests do.
    const QByteArray request = withMaterial(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    check(FirmarBoleta, request);
    check(FirmarFactura, request);
    return 0;
}
