#pragma once

// The development server's generator: test servers are made like it.
#include "../../tools/devserver/self_signed_certificate.h"

#include <QSslConfiguration>

#include <string>

namespace palvenor::test {

// The test servers' certificate: self-signed for "localhost" and 127.0.0.1, valid for a day.
struct TestCertificate : SelfSignedCertificate {
    static TestCertificate generate(const std::string& commonName = "localhost");
    // One certificate for the whole test program (generation costs a little).
    static const TestCertificate& shared();
    // A server's TLS configuration with the shared certificate.
    static QSslConfiguration serverConfiguration();
};

// While it lives, this process's TLS clients (Qt's) also trust the shared test certificate.
class TrustTestCertificate {
public:
    TrustTestCertificate();
    ~TrustTestCertificate();
    TrustTestCertificate(const TrustTestCertificate&) = delete;
    TrustTestCertificate& operator=(const TrustTestCertificate&) = delete;

private:
    QSslConfiguration m_before;
};

}  // namespace palvenor::test
