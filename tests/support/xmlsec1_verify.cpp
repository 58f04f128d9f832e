/*
 * Gives tests an outside judgement on signed documents. One function opens a PKCS#12 and turns its
 * certificate into PEM text; the other writes that PEM and the saved document to a temporary
 * folder and runs the xmlsec1 program on them. Both report by value: an empty PEM means no
 * certificate, an empty refusal means the signature verified.
 */
#include "support/xmlsec1_verify.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace palvenor::test {

QByteArray pkcs12CertificatePem(const QByteArray& der, const QByteArray& password) {
    // d2i_PKCS12 moves the pointer it is given past what it read, so it gets a copy and not the
    // array's own pointer.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(der.size()));
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    QByteArray pem;
    // PKCS12_parse can succeed on a file that holds no certificate, hence the separate test of
    // cert.
    if (p12 && PKCS12_parse(p12, password.constData(), &key, &cert, nullptr) == 1 && cert) {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char* data = nullptr;
        const long len = BIO_get_mem_data(bio, &data);
        // The data belongs to the BIO, so it is copied before BIO_free.
        pem = QByteArray(data, int(len));
        BIO_free(bio);
    }
    // Reached on success and failure alike: these free functions accept null.
    EVP_PKEY_free(key);
    X509_free(cert);
    PKCS12_free(p12);
    ERR_clear_error();
    return pem;
}

QString xmlsec1Refusal(const QByteArray& savedDocument, const QByteArray& certPem) {
    const QString xmlsec1 = QStandardPaths::findExecutable(QStringLiteral("xmlsec1"));
    if (xmlsec1.isEmpty()) return QStringLiteral("xmlsec1 is not installed");
    if (certPem.isEmpty()) return QStringLiteral("no certificate to verify with");
    QTemporaryDir dir;
    QFile document(dir.filePath(QStringLiteral("dte.xml")));
    QFile cert(dir.filePath(QStringLiteral("cert.pem")));
    if (!document.open(QIODevice::WriteOnly) || !cert.open(QIODevice::WriteOnly)) {
        return QStringLiteral("cannot write the temporary files");
    }
    document.write(savedDocument);
    // Closing flushes the buffered bytes; xmlsec1 opens the file by name and must find it whole.
    document.close();
    cert.write(certPem);
    cert.close();
    QProcess verify;
    // xmlsec1 reads no schema here, so it must be told that the ID attribute of Documento is an
    // XML ID; without that, a signature reference such as "#F1" could not be resolved.
    verify.start(xmlsec1, {QStringLiteral("--verify"), QStringLiteral("--pubkey-cert-pem"), cert.fileName(),
                           QStringLiteral("--id-attr:ID"), QStringLiteral("http://www.sii.cl/SiiDte:Documento"),
                           document.fileName()});
    // Waits at most 30 seconds; a program that failed to start also ends here.
    if (!verify.waitForFinished(30000)) return QStringLiteral("xmlsec1 did not finish");
    // The exit code means something only after a normal exit, so a crash is tested first.
    if (verify.exitStatus() != QProcess::NormalExit || verify.exitCode() != 0) {
        return QStringLiteral("xmlsec1 --verify refused it: ") + QString::fromLocal8Bit(verify.readAllStandardError());
    }
    return {};
}

}  // namespace palvenor::test
