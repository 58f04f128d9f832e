#include "support/test_certificate.h"

namespace palvenor::test {

TestCertificate TestCertificate::generate(const std::string& commonName) {
    return TestCertificate{SelfSignedCertificate::generate(commonName)};
}

const TestCertificate& TestCertificate::shared() {
    static const TestCertificate certificate = generate();
    return certificate;
}

}  // namespace palvenor::test
