#pragma once

#include <string>

namespace palvenor::test {

// A self-signed TLS certificate made in memory (EC P-256, valid for an hour back and a day
// ahead) for "localhost" and 127.0.0.1. It is its own root: a client trusts it by taking
// certificatePem as its root certificates.
struct TestCertificate {
    std::string certificatePem;
    std::string privateKeyPem;

    static TestCertificate generate(const std::string& commonName = "localhost");
    // One certificate for the whole test program (generation costs a little).
    static const TestCertificate& shared();
};

}  // namespace palvenor::test
