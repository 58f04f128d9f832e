// Signing one boleta of 30 lines on the till, from the request to the signed XML,
// through the program's bridge and the signer library. Goal: under 20 ms.

#include "features/sii/data/ffi/sii_dte_signer.h"

#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <QDate>

#include <stdexcept>

using namespace palvenor;

namespace {

// Takes over the BIO: its bytes are copied out before it is freed, because BIO_get_mem_data only
// lends a pointer into the BIO's own buffer.
QByteArray memText(BIO* bio) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    QByteArray out(data, int(len));
    BIO_free(bio);
    return out;
}

// Builds a throwaway PKCS#12 in memory, with a new RSA key and a certificate valid for one day
// (86400 seconds) from the call, so no key file has to be kept beside the benchmark.
QByteArray pfxFor(const char* password) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Banco de pruebas"), -1, -1, 0);
    // Issuer equal to subject makes the certificate self-signed. The signature covers the fields
    // set above, so signing comes last.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, key, EVP_sha256());
    PKCS12* p12 = PKCS12_create(password, "firma", key, cert, nullptr, 0, 0, 0, 0, 0);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PKCS12 allocates the buffer itself, so it is released with
    // OPENSSL_free once copied.
    const int len = i2d_PKCS12(p12, &der);
    QByteArray out(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    PKCS12_free(p12);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// The public numbers in RSAPK and the private key in RSASK come from the same fresh key, so they
// form a pair.
QByteArray cafFor(const QString& rut) {
    EVP_PKEY* key = EVP_RSA_gen(1024);
    auto b64 = [key](const char* name) {
        BIGNUM* bn = nullptr;
        // With bn null, OpenSSL allocates the number and the lambda must free it.
        EVP_PKEY_get_bn_param(key, name, &bn);
        // Sized to the number without leading zeros: 128 bytes for a 1024-bit modulus.
        QByteArray bytes(BN_num_bytes(bn), '\0');
        BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
        BN_free(bn);
        return QString::fromLatin1(bytes.toBase64());
    };
    BIO* priv = BIO_new(BIO_s_mem());
    // The traditional form writes an RSA PRIVATE KEY block instead of PKCS#8; the null cipher
    // leaves it unencrypted.
    PEM_write_bio_PrivateKey_traditional(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
    const QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><AUTORIZACION><CAF version=\"1.0\"><DA>"
                       "<RE>%1</RE><RS>BANCO DE PRUEBAS</RS><TD>39</TD><RNG><D>1</D><H>100000</H></RNG>"
                       "<FA>%2</FA><RSAPK><M>%3</M><E>%4</E></RSAPK><IDK>100</IDK></DA>"
                       "<FRMA algoritmo=\"SHA1withRSA\">AAAA</FRMA></CAF><RSASK>%5</RSASK></AUTORIZACION>")
            .arg(rut, QDate::currentDate().toString(Qt::ISODate), b64("n"), b64("e"),
                 QString::fromLatin1(memText(priv)));
    EVP_PKEY_free(key);
    // The bytes must match the ISO-8859-1 encoding declared in the XML header.
    return xml.toLatin1();
}

FirmarBoletaRequest thirtyLineBoleta() {
    FirmarBoletaRequest r;
    r.certPfxB64 = QString::fromLatin1(pfxFor("banco").toBase64());
    r.certPassword = QStringLiteral("banco");
    // The same RUT as the emisor below; keep the two equal when changing either.
    r.cafB64 = QString::fromLatin1(cafFor(QStringLiteral("76123456-0")).toBase64());
    r.boleta.emisor = {"76123456-0", QStringLiteral("Almacén Ñandú SpA"), "Almacén", "Av. Uno 1", QStringLiteral("Ñuñoa"),
                       "Santiago"};
    r.boleta.fchEmis = QDate::currentDate().toString(Qt::ISODate);
    r.boleta.receptor = {"", ""};
    for (int i = 0; i < 30; ++i) {
        // Every fifth line is sold by weight: i = 0, 5, ... 25 gives six lines of 0.735 kg, and
        // the other 24 carry 1 to 3 units.
        const bool weighed = i % 5 == 0;
        r.boleta.detalle.push_back({QStringLiteral("Producto de almacén número %1 con ñ").arg(i + 1),
                                    weighed ? DteNumber::real(0.735) : DteNumber::integer(1 + i % 3),
                                    990 + 100 * i, weighed ? "kg" : "UN", i % 7 == 0 ? 50 : 0, i % 11 == 0 ? 1 : 0});
    }
    return r;
}

// Opening the signer and making the keys stay outside the loop, so only signing is timed.
void BM_SignBoleta30Lines(benchmark::State& state) {
    auto signer = SiiDteSigner::open(QStringLiteral(PALVENOR_SIIDTE_LIBRARY));
    FirmarBoletaRequest request = thirtyLineBoleta();
    qint64 folio = 1;
    for (auto _ : state) {
        request.boleta.folio = folio++;
        const BoletaSignResult result = signer->sign(request);
        // A failed signing stops the run, so its time never counts as a result.
        if (!result.ok) throw std::runtime_error(result.error.value_or(QString()).toStdString());
        benchmark::DoNotOptimize(result.dteXml);
    }
}
BENCHMARK(BM_SignBoleta30Lines)->Unit(benchmark::kMillisecond);

// Two certificates in turn: every signature opens its PKCS#12 again (the library keeps one).
void BM_SignBoleta30LinesReopeningTheCertificate(benchmark::State& state) {
    auto signer = SiiDteSigner::open(QStringLiteral(PALVENOR_SIIDTE_LIBRARY));
    // Each call generates its own keys, so the two requests carry different certificates despite
    // equal contents.
    FirmarBoletaRequest requests[2] = {thirtyLineBoleta(), thirtyLineBoleta()};
    qint64 folio = 1;
    for (auto _ : state) {
        // The folio's parity picks the request before the increment: folio 1 takes requests[1],
        // folio 2 requests[0], so no certificate is used twice running.
        FirmarBoletaRequest& request = requests[folio % 2];
        request.boleta.folio = folio++;
        const BoletaSignResult result = signer->sign(request);
        if (!result.ok) throw std::runtime_error(result.error.value_or(QString()).toStdString());
        benchmark::DoNotOptimize(result.dteXml);
    }
}
BENCHMARK(BM_SignBoleta30LinesReopeningTheCertificate)->Unit(benchmark::kMillisecond);

}  // namespace
