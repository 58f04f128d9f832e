// The development server's signing certificate: listed for the certificate pull, handed only to
// a registered terminal, and a PKCS#12 file that really opens with the password it comes with.

#include "devserver_fixture.h"

#include "core/grpc/app_config.h"
#include "core/grpc/clients/all_clients.h"
#include "core/grpc/session_token_store.h"
#include "dev_server.h"

#include <QFile>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace palvenor::test {
namespace {

using devserver::DevServer;
using devserver::DevServerOptions;

constexpr const char* kCertApiKey = "devserver-cert-test-key";

class DevServerCertificateTest : public DevServerFixture {
protected:
    DevServerCertificateTest() : DevServerFixture(kCertApiKey) {
    }

    api::SiiServiceClient sii() { return api::SiiServiceClient(*channel, interceptor()); }

};

// The subject's common name of the certificate inside the file, or an empty text when the file
// does not open with the password.
std::string certOpenedName(const std::string& pfxB64, const std::string& password) {
    const QByteArray der = QByteArray::fromBase64(QByteArray::fromStdString(pfxB64));
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(der.size()));
    if (!p12) return {};
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string name;
    if (PKCS12_parse(p12, password.c_str(), &key, &cert, nullptr) == 1 && key && cert) {
        char buffer[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buffer, sizeof buffer);
        name = buffer;
    }
    EVP_PKEY_free(key);
    X509_free(cert);
    PKCS12_free(p12);
    return name;
}

}  // namespace

TEST_F(DevServerCertificateTest, ACertificateIsListedForPullsAndItsMaterialGoesOnlyToARegisteredTerminal) {
    const auto all = run(sii().listCertsSync({}));
    ASSERT_EQ(all.certs_size(), 1);
    const auto& cert = all.certs(0);
    EXPECT_FALSE(cert.id().empty());
    EXPECT_EQ(cert.holdername(), "Almacén Los Aromos SpA");
    EXPECT_EQ(cert.holderrut(), "76543210-3");
    EXPECT_TRUE(cert.active());
    EXPECT_LT(cert.validfrom(), cert.validuntil());
    EXPECT_EQ(run(sii().listCerts({})).certs_size(), 1);

    // Asked again from its own time: nothing changed.
    sii::ListSiiCertsSyncRequest since;
    since.set_lastupdatedat(cert.updatedat());
    EXPECT_EQ(run(sii().listCertsSync(since)).certs_size(), 0);

    sii::GetSigningMaterialRequest stranger;
    stranger.set_deviceid("no-such-device");
    EXPECT_EQ(devServerStatusOf(sii().getSigningMaterial(stranger)), 5);

    const auto shops = run(api::StoreServiceClient(*channel, interceptor()).getStoresByOrg({}));
    ASSERT_GT(shops.stores_size(), 0);
    device::RegisterDeviceRequest reg;
    reg.set_storeid(shops.stores(0).id());
    reg.set_name("Caja 1");
    reg.set_certfingerprint("aa:bb");
    reg.set_os("linux");
    const auto device = run(api::DeviceServiceClient(*channel, interceptor()).registerDevice(reg));
    sii::GetSigningMaterialRequest mine;
    mine.set_deviceid(device.id());
    const auto material = run(sii().getSigningMaterial(mine));
    EXPECT_EQ(material.certid(), cert.id());
    EXPECT_FALSE(material.certpassword().empty());
    EXPECT_EQ(certOpenedName(material.certpfxb64(), material.certpassword()), "Almacén Los Aromos SpA");
    EXPECT_EQ(certOpenedName(material.certpfxb64(), "otra-clave"), "");
}

}  // namespace palvenor::test
