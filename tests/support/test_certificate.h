#pragma once

// The development server's generator: test servers are made like it.
#include "../../tools/devserver/self_signed_certificate.h"

#include <string>

namespace palvenor::test {

// The test servers' certificate: self-signed for "localhost" and 127.0.0.1, valid for a day.
struct TestCertificate : SelfSignedCertificate {
    static TestCertificate generate(const std::string& commonName = "localhost");
    // One certificate for the whole test program (generation costs a little).
    static const TestCertificate& shared();
};

}  // namespace palvenor::test
