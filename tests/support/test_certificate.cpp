/*
 * Feeds one generated certificate to Qt's TLS classes: servers present it with its key, and
 * clients accept it as an added authority. Both sides take it from shared(), which is why they
 * match.
 */
#include "support/test_certificate.h"

#include <QSslCertificate>
#include <QSslKey>

namespace palvenor::test {

TestCertificate TestCertificate::generate(const std::string& commonName) {
    return TestCertificate{SelfSignedCertificate::generate(commonName)};
}

const TestCertificate& TestCertificate::shared() {
    static const TestCertificate certificate = generate();
    return certificate;
}

namespace {

QSslCertificate sharedQtCertificate() {
    return QSslCertificate(QByteArray::fromStdString(TestCertificate::shared().certificatePem), QSsl::Pem);
}

}  // namespace

QSslConfiguration TestCertificate::serverConfiguration() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(sharedQtCertificate());
    // The algorithm has to match the generated key, since QSslKey comes out null for a PEM of
    // another kind.
    config.setPrivateKey(QSslKey(QByteArray::fromStdString(shared().privateKeyPem), QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

TrustTestCertificate::TrustTestCertificate() : m_before(QSslConfiguration::defaultConfiguration()) {
    QSslConfiguration config = m_before;
    config.addCaCertificate(sharedQtCertificate());
    QSslConfiguration::setDefaultConfiguration(config);
}

TrustTestCertificate::~TrustTestCertificate() {
    // Puts the whole saved configuration back, so nested instances must end in reverse order.
    QSslConfiguration::setDefaultConfiguration(m_before);
}

}  // namespace palvenor::test
