/*
 * Lets a test issue signed documents on one or more terminals and has the stored XML verified when
 * the test ends. The constructor starts the server and points the container at it. A test then
 * calls registerTerminal, which signs in, registers the device, fetches the signing material and
 * writes the sealed issuer row, before makeSale adds sales for that device. The certificate and
 * password fetched on the way stay in the fixture, and TearDown uses them to check the documents
 * in the main container's database. Further terminals follow the same path through the methods
 * that take a `target`, after useOwnFolder.
 */
#pragma once

// Tax documents end to end: the development server's services in-process over loopback TLS, the
// real database in a temporary folder, the built signer library, and a registered terminal of the
// demo organisation whose issuer row holds the server's certificate sealed with this terminal's key.

#include "../in_process_server.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/app_config.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/clients/all_clients.h"
#include "core/providers/container.h"
#include "core/security/device_key_store.h"
#include "core/security/signing_material_vault.h"
#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/daos/local_sales_dao.h"
#include "database/tables/manual_invoices_local_table.h"
#include "database/tables/sii_dte_local_table.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "dev_server.h"
#include "features/auth/data/stored_session_token_store.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"
#include "features/sii/data/ffi/sii_dte_signer.h"
#include "platform/data_protection.h"
#include "services/sii_material.h"
#include "support/test_env.h"
#include "support/xmlsec1_verify.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

namespace palvenor::test {

class DteFixture : public ::testing::Test {
protected:
    // Handed both to the server at start and to pointAtServer for further containers, so the two
    // sides have to keep using the same constant.
    static constexpr const char* kDteApiKey = "dte-test-key";
    // The session, the sealing call and the issuer row share this id; changing it in one place
    // would leave a row or a sealed text belonging to another organisation.
    static inline const QString kDteOrgId = QStringLiteral("1280f160-5797-43c2-8e00-e572178f3196");
    static inline const QString kDteStoreId = QStringLiteral("0f9ee7de-8df8-4ba8-90f1-47414ca21aea");

    DteFixture() {
        // Runs in the body because it needs `root` and `c` already constructed. The signer
        // override below is likewise in place before a test reads anything from the container.
        server = startInProcessServer(c, root, kDteApiKey);
        c.overrideWith(siiDteSignerProvider,
                       [](Container&) { return SiiDteSigner::open(QStringLiteral(PALVENOR_SIIDTE_LIBRARY)); });
    }

    // Every document a test got signed stands on its own before the command-line verifier.
    void TearDown() override {
        // Without signing material there is no certificate to verify against, and without a
        // database in the container there are no documents to read.
        if (certPfxB64.isEmpty() || !c.has(appDatabaseProvider)) return;
        const QByteArray pem = pkcs12CertificatePem(QByteArray::fromBase64(certPfxB64.toLatin1()), certPassword.toUtf8());
        QStringList documents;
        // Rows without XML contribute an empty text, which the `<TED` check below drops. Documents
        // in the database of another container are not collected here.
        for (const auto& row : run(db().select(siiDteLocalTable(), {}))) documents << row.dteXml.value_or(QString());
        for (const auto& row : run(db().select(manualInvoicesLocalTable(), {}))) documents << row.dteXml.value_or(QString());
        for (const QString& xml : documents) {
            if (!xml.contains(QStringLiteral("<TED"))) continue;  // a row a test wrote by hand
            // Latin-1 bytes go to the verifier, so a letter such as ñ takes one byte. A signature
            // covers bytes, so a different encoding here could make a good document fail.
            const QString problem = xmlsec1Refusal(xml.toLatin1(), pem);
            // EXPECT rather than ASSERT: one refused document does not hide the result for those
            // after it.
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        }
    }

    ~DteFixture() override {
        // The container goes first, while the server its clients talk to is still running.
        // GoogleTest calls TearDown before this destructor, so the database can still be read
        // there.
        c.dispose();
        server->shutdown();
    }

    AppDatabase& db() { return c.read(appDatabaseProvider); }

    // Makes `target` another installation against the same server: its own database, key file and
    // preferences in the folder `name` of the test's root, and the built signer.
    void useOwnFolder(Container& target, const QString& name) {
        // The folder has to exist before the database and key file are opened in it.
        QDir(root.path()).mkpath(name);
        const QString folder = root.file(name);
        pointAtServer(target, folder, *server, kDteApiKey);
        // `folder` is captured by value because the factory can run after this method has returned
        // and its local is gone.
        target.overrideWith(appDatabaseProvider, [folder](Container&) {
            return std::make_shared<AppDatabase>(QDir(folder).filePath(QStringLiteral("palvenor.db")));
        });
        // Data protection comes from `own`, the container that asks for the key store, so that
        // each installation resolves its own dependencies.
        target.overrideWith(deviceKeyStoreProvider, [folder](Container& own) {
            return std::shared_ptr<DeviceKeyStore>(
                std::make_shared<DpapiDeviceKeyStore>(own.readShared(dataProtectionProvider), folder));
        });
        target.overrideWith(siiDteSignerProvider,
                            [](Container&) { return SiiDteSigner::open(QStringLiteral(PALVENOR_SIIDTE_LIBRARY)); });
    }

    // A factura afecta without a sale for a company: `quantity` of one line at a net price.
    static FacturaDraft manualFacturaDraft(const QString& item, qint64 pesos, qint64 quantity = 2,
                                           const QString& razonSocial = QStringLiteral("Ferretería El Roble SpA"),
                                           const QString& giro = QStringLiteral("Ferretería")) {
        FacturaDraft draft;
        draft.tipoDte = 33;
        draft.rut = QStringLiteral("76123456-0");
        draft.razonSocial = razonSocial;
        draft.giro = giro;
        FacturaDetalle line;
        line.nombre = item;
        // Quantity and price are whole numbers in pesos, not cents: the default 2 at 1000 makes a
        // line of 2000 net.
        line.cantidad = DteNumber::integer(quantity);
        line.precio = DteNumber::integer(pesos);
        draft.detalle = {line};
        // Runs parallel to `detalle`, one entry for its one line; a further line needs a further
        // entry.
        draft.detalleProductIds = {QString()};
        return draft;
    }

    // Signs in as the demo admin, registers this terminal and stores the issuer row with the
    // server's signing material sealed for the organisation.
    void registerTerminal(const QString& environment = QStringLiteral("production")) {
        // makeSale stamps its sales with this id, so registration has to come before the first
        // sale.
        deviceId = registerTerminalIn(c, environment);
    }

    // The same for the terminal of `target` (another data folder against the same server); its
    // device id.
    QString registerTerminalIn(Container& target, const QString& environment = QStringLiteral("production")) {
        // The session is saved before the interceptor for the registration call is created from
        // the same container.
        signInIn(target);
        auto& channel = target.read(api::grpcChannelProvider);
        auto interceptor = api::ApiKeyInterceptor::create(target);
        device::RegisterDeviceRequest reg;
        reg.set_storeid(kDteStoreId.toStdString());
        reg.set_name("Caja DTE");
        // A fresh fingerprint per call keeps two terminals of the same store distinct on the
        // server.
        reg.set_certfingerprint(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
        reg.set_os("linux");
        const auto registered = run(api::DeviceServiceClient(channel, interceptor).registerDevice(reg));
        // The local copy takes its id, fingerprint and creation time from the server's answer; the
        // environment exists only on this side and is not part of the request.
        DeviceInfoEntity device;
        device.id = QString::fromStdString(registered.id());
        device.storeId = kDteStoreId;
        device.name = QStringLiteral("Caja DTE");
        device.certFingerprint = QString::fromStdString(registered.certfingerprint());
        device.createdAt = QString::fromStdString(registered.createdat());
        device.environment = environment;
        run(target.read(deviceInfoProvider).save(device));
        // Comes last because the signing material is requested by the id the server has just
        // assigned.
        installSigningIn(target, device.id);
        return device.id;
    }

    // Signs the demo admin in on the terminal of `target`.
    void signInIn(Container& target) {
        auth::SignInRequest signIn;
        signIn.set_username("admin");
        signIn.set_password("aromos-admin-2026");
        auto& channel = target.read(api::grpcChannelProvider);
        auto interceptor = api::ApiKeyInterceptor::create(target);
        const auto session = run(api::AuthServiceClient(channel, interceptor).signIn(signIn));
        // Just the token comes from the answer. The organisation is the fixture's constant, which
        // keeps the session in step with the issuer row written later.
        run(target.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(kDteOrgId, QString::fromStdString(session.sessiontoken()),
                                                          QStringLiteral("u1"), QStringLiteral("Admin"),
                                                          QStringLiteral("admin@losaromos.cl"), QStringLiteral("admin"),
                                                          QStringList{}, QStringList{})));
    }

    // The issuer row of the terminal of `target`, registered as `terminalId`, with the server's
    // signing material sealed for the organisation.
    void installSigningIn(Container& target, const QString& terminalId) {
        auto& channel = target.read(api::grpcChannelProvider);
        auto interceptor = api::ApiKeyInterceptor::create(target);
        sii::GetSigningMaterialRequest materialRequest;
        materialRequest.set_deviceid(terminalId.toStdString());
        const auto material =
            run(api::SiiServiceClient(channel, interceptor).getSigningMaterial(materialRequest));
        // Plain copies are kept for TearDown. A later call for another terminal overwrites them,
        // so verification uses the certificate fetched last.
        certPassword = QString::fromStdString(material.certpassword());
        certPfxB64 = QString::fromStdString(material.certpfxb64());
        // Sealing goes through the vault of `target`, so a sealed text made for one terminal is
        // not reused for another; each gets its own row.
        const QString sealed = run(target.read(signingMaterialVaultProvider)
                                       .seal(kDteOrgId, SigningMaterial{certPfxB64, certPassword}));
        setIssuerIn(target, devserver::devCompactRut(QStringLiteral("76.543.210-3")), sealed);
    }

    void setIssuer(const QString& rut, std::optional<QString> sealed = std::nullopt) { setIssuerIn(c, rut, sealed); }

    // Writes the issuer row for the fixture's organisation. With a `sealed` text the row can carry
    // signing material; without it a test controls just the tax id and the fixed company data.
    void setIssuerIn(Container& target, const QString& rut, std::optional<QString> sealed = std::nullopt) {
        SiiEmisorConfigCompanion row{.orgId = kDteOrgId,
                                     .rutEmisor = rut,
                                     .razonSocial = QStringLiteral("Comercial Los Aromos SpA"),
                                     .giroEmis = QStringLiteral("Almacén y panadería"),
                                     .actecoCode = QStringLiteral("472101"),
                                     .dirOrigen = QStringLiteral("Av. Ñuble 1234"),
                                     .cmnaOrigen = QStringLiteral("Ñuñoa"),
                                     .ciudadOrigen = QStringLiteral("Santiago")};
        // Assigned only when given, so that leaving the argument out differs from passing an empty
        // text.
        if (sealed) row.certMaterialEnc = *sealed;
        row.updatedAt = QDateTime::currentDateTime();
        run(target.read(appDatabaseProvider).dao<SiiEmisorConfigDao>().upsert(row));
    }

    // A completed boleta sale with the given lines (name, unit price in cents, quantity or weight).
    struct DteLine {
        // Prices and discounts are in cents, a hundred to the peso: 1500 pesos is 150000. For
        // goods sold by weight `weightQty` is set and `quantity` normally stays at 1.
        QString name;
        qint64 unitPriceCents = 0;
        qint64 quantity = 1;
        std::optional<double> weightQty;
        std::optional<QString> weightUnit;
        qint64 discountCents = 0;
    };
    QString makeSale(const QList<DteLine>& lines) { return makeSaleIn(c, deviceId, lines); }
    // The same on the terminal of `target`, registered as `terminalId`.
    QString makeSaleIn(Container& target, const QString& terminalId, const QList<DteLine>& lines) {
        AppDatabase& database = target.read(appDatabaseProvider);
        const QString saleId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QDateTime now = QDateTime::currentDateTime();
        // The sale row is written before its items, which refer to it by `saleId`.
        run(database.dao<LocalSalesDao>().createSale(LocalSalesCompanion{.id = saleId,
                                                                     .storeId = kDteStoreId,
                                                                     .deviceId = terminalId,
                                                                     .status = QStringLiteral("completed"),
                                                                     .docType = QStringLiteral("boleta_afecta"),
                                                                     .soldAt = now,
                                                                     .syncStatus = QStringLiteral("pending"),
                                                                     .createdAt = now,
                                                                     .updatedAt = now}));
        // Numbers the lines from 0, giving p0, p1 and SKU0, SKU1, and moves each creation time one
        // second on, so that the order of the list can be recovered from the times.
        int n = 0;
        for (const DteLine& l : lines) {
            // The total is unit price times quantity, 150000 × 2 = 300000 cents; the discount is
            // stored beside it and not subtracted.
            LocalSaleItemsCompanion item{.id = QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         .saleId = saleId,
                                         .productId = QStringLiteral("p%1").arg(n),
                                         .productName = l.name,
                                         .productSku = QStringLiteral("SKU%1").arg(n),
                                         .unitPriceCents = l.unitPriceCents,
                                         .quantity = l.quantity,
                                         .manualDiscountCents = l.discountCents,
                                         .lineTotalCents = l.unitPriceCents * l.quantity,
                                         .createdAt = now.addSecs(n)};
            // Left unset for goods sold by the piece, which is how the two kinds of line are told
            // apart.
            if (l.weightQty) item.weightQty = *l.weightQty;
            if (l.weightUnit) item.weightUnit = *l.weightUnit;
            run(database.dao<LocalSalesDao>().upsertSaleItem(item));
            ++n;
        }
        return saleId;
    }

    // Declared first and therefore destroyed last: the folder outlives the container and the
    // server that keep files in it.
    TempRoot root;
    std::unique_ptr<devserver::DevServer> server;
    Container c;
    QString deviceId;
    QString certPassword;
    QString certPfxB64;
};

}  // namespace palvenor::test
