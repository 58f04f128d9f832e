#pragma once

#include <chrono>
#include <string>

namespace palvenor {

// A self-signed TLS certificate made in memory (EC P-256) for one host name and 127.0.0.1.
// It is its own root: a client trusts it by taking certificatePem as its root certificates.
// Used by the test kit and the development server; never by the program itself.
struct SelfSignedCertificate {
    std::string certificatePem;
    std::string privateKeyPem;  // secret: never logged

    // Valid from an hour back (clock skew) to `validFor` ahead.
    static SelfSignedCertificate generate(const std::string& commonName = "localhost",
                                          std::chrono::hours validFor = std::chrono::hours(24));
};

}  // namespace palvenor
