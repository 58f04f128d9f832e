// The signing-certificate pull over loopback: the material sealed for the organisation and never
// kept in the clear, the certificate chosen, the columns cleared when the terminal gets no
// material, full pulls when the stored material cannot be opened, and the watermark.

#include "catalog_fixture.h"

#include "core/security/signing_material_vault.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "features/device/domain/device_info_provider.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_services.h"
#include "sii.pb.h"

#include <QDirIterator>
#include <QFile>

using namespace palvenor;
using namespace palvenor::test;

namespace sync_cert_test {

// Checks what a pull of the "sii_cert" entity leaves on the terminal. Tests give the fake server a
// reply per method path, run the entity through the sync engine and then inspect the
// organisation's stored row, the watermark preference and the recorded calls. A pull first asks
// for the changed certificates, which supply the count and the new watermark; the list of current
// certificates supplies the holder's details, and the signing material is sealed by the vault for
// one organisation. A reply stays in force until it is replaced, so later pulls in a test reuse
// the earlier ones.
const std::string kCertsSync = "/sii.SiiService/ListCertsSync";
const std::string kCerts = "/sii.SiiService/ListCerts";
const std::string kMaterial = "/sii.SiiService/GetSigningMaterial";
// The key ends in the organisation's id, so each organisation has its own watermark. This one
// belongs to org-1, the organisation the pulls use by default.
const QString kCertWatermark = QStringLiteral("sii_cert_last_update_at_org-1");
// Stand-ins for the secret material; the pull treats both as opaque texts.
const std::string kPfx = "TUlJQ2VyZGVtbw==";
const std::string kPassword = "clave-secreta-1234";

// Holds what differs between test certificates; certsOf gives the rest fixed values, among them
// the validity dates that the tests expect to find in the row.
struct CertSpec {
    std::string id;
    std::string holder;
    std::string rut;
    std::string updatedAt;
};

::sii::ListSiiCertsResponse certsOf(const std::vector<CertSpec>& specs) {
    ::sii::ListSiiCertsResponse r;
    for (const CertSpec& s : specs) {
        auto* c = r.add_certs();
        c->set_id(s.id);
        c->set_orgid("org-1");
        c->set_holdername(s.holder);
        c->set_holderrut(s.rut);
        c->set_validfrom("2026-01-01");
        c->set_validuntil("2027-01-01");
        c->set_active(true);
        c->set_updatedat(s.updatedAt);
    }
    r.set_total(r.certs_size());
    return r;
}

::sii::GetSigningMaterialResponse materialFor(const std::string& certId) {
    ::sii::GetSigningMaterialResponse r;
    // This id links the material to a listed certificate, and so decides whose holder and dates
    // are stored beside it.
    r.set_certid(certId);
    r.set_certpfxb64(kPfx);
    r.set_certpassword(kPassword);
    return r;
}

const CertSpec kFirst{"c1", "Ana Pérez", "11111111-1", "2026-05-01T10:00:00.000Z"};
// Changed one day after kFirst, so it sets the watermark when both are listed. Its RUT comes
// without the hyphen, which lets a test see that the pull stores it as 12345678-5.
const CertSpec kSecond{"c2", "Carolina Muñoz", "123456785", "2026-05-02T10:00:00.000Z"};

class CertPullTest : public CatalogTest {
protected:
    CertPullTest() {
        registerSyncFeature(c);
        signIn();
    }

    // The record supplies the device id sent with the request for the material. Without it a pull
    // ends in an error and leaves the stored row alone.
    void registerDevice() {
        DeviceInfoEntity record;
        record.id = QStringLiteral("dev-1");
        record.storeId = QStringLiteral("s1");
        record.name = QStringLiteral("Caja 1");
        run(c.read(deviceInfoProvider).save(record));
    }

    // Runs the entity without an announced version; the change-stream test calls the engine itself
    // to pass one.
    SyncOutcome pull(const QString& orgId = QString::fromLatin1(kOrg)) {
        return run(syncEngine(c).runEntity(QStringLiteral("sii_cert"), orgId)).value();
    }
    QString org() const { return QString::fromLatin1(kOrg); }
    Preferences& prefs() { return c.read(preferencesProvider); }
    SigningMaterialVault& vault() { return c.read(signingMaterialVaultProvider); }
    std::optional<SiiEmisorConfigData> row(const QString& orgId = QString::fromLatin1(kOrg)) {
        return run(db().dao<SiiEmisorConfigDao>().get(orgId));
    }
    // Reads the latest request for changes, so a pull must have reached the server before. An
    // empty text means that everything was asked for.
    std::string watermarkSent() {
        return server.calls(kCertsSync).back().as<::sii::ListSiiCertsSyncRequest>().lastupdatedat();
    }

    // Everything the terminal wrote under its folder: database, journal, preferences, key files.
    bool anyFileHolds(const QByteArray& needle) {
        // Hidden files and subfolders are included, so that a copy in a less obvious place is
        // found too. The contents are compared as raw bytes.
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) return true;
        }
        return false;
    }

    // A row already holding the first certificate, sealed, as an earlier pull left it.
    void storeSealedFirst() {
        registerDevice();
        server.on(kCertsSync, Reply::message(certsOf({kFirst})));
        server.on(kCerts, Reply::message(certsOf({kFirst})));
        server.on(kMaterial, Reply::message(materialFor("c1")));
        // A failed ASSERT leaves this helper but not the test that called it, and it requires the
        // helper to return void.
        ASSERT_EQ(pull(), (SyncOutcome{1, std::nullopt}));
        ASSERT_TRUE(row()->certMaterialEnc.startsWith(QLatin1String("v1:")));
    }
};

TEST_F(CertPullTest, TheMaterialIsSealedForTheOrganisationWithTheMatchingCertificate) {
    registerDevice();
    server.on(kCertsSync, Reply::message(certsOf({kFirst, kSecond})));
    server.on(kCerts, Reply::message(certsOf({kFirst, kSecond})));
    server.on(kMaterial, Reply::message(materialFor("c2")));

    // The 2 counts the changed certificates received, although the material of just one of them is
    // stored.
    EXPECT_EQ(pull(), (SyncOutcome{2, std::nullopt}));
    EXPECT_EQ(server.calls(kMaterial).back().as<::sii::GetSigningMaterialRequest>().deviceid(), "dev-1");
    const auto stored = row();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->certHolderName, QStringLiteral("Carolina Muñoz"));
    EXPECT_EQ(stored->certHolderRut, QStringLiteral("12345678-5"));
    ASSERT_TRUE(stored->certValidFrom.has_value());
    EXPECT_EQ(stored->certValidFrom->date(), QDate(2026, 1, 1));
    ASSERT_TRUE(stored->certValidUntil.has_value());
    EXPECT_EQ(stored->certValidUntil->date(), QDate(2027, 1, 1));
    EXPECT_EQ(prefs().getString(kCertWatermark), QStringLiteral("2026-05-02T10:00:00.000Z"));

    // Sealed for this organisation only, and nowhere on disk in the clear.
    const SigningMaterial opened = run(vault().open(org(), stored->certMaterialEnc));
    EXPECT_EQ(opened.pfxB64, QString::fromStdString(kPfx));
    EXPECT_EQ(opened.password, QString::fromStdString(kPassword));
    EXPECT_FALSE(run(vault().canOpen(QStringLiteral("org-2"), stored->certMaterialEnc)));
    EXPECT_FALSE(anyFileHolds(QByteArray::fromStdString(kPassword)));
    EXPECT_FALSE(anyFileHolds(QByteArray::fromStdString(kPfx)));

    // Nothing changed since: the next pull asks from the watermark and writes nothing.
    server.on(kCertsSync, Reply::message(certsOf({})));
    EXPECT_EQ(pull(), (SyncOutcome{0, std::nullopt}));
    EXPECT_EQ(watermarkSent(), "2026-05-02T10:00:00.000Z");
    EXPECT_EQ(server.calls(kMaterial).size(), 1u);
    EXPECT_EQ(row()->certMaterialEnc, stored->certMaterialEnc);

    // A material naming no listed certificate takes the first one's details.
    server.on(kCertsSync, Reply::message(certsOf({kFirst})));
    // The list of current certificates still holds both, and neither is called "gone", so the
    // details come from the first in that list, Ana Pérez.
    server.on(kMaterial, Reply::message(materialFor("gone")));
    EXPECT_EQ(pull(), (SyncOutcome{1, std::nullopt}));
    EXPECT_EQ(row()->certHolderName, QStringLiteral("Ana Pérez"));
}

TEST_F(CertPullTest, WhatEachServerAnswerLeavesOnTheTerminal) {
    const QString unregistered = QStringLiteral("Terminal sin registrar: no se pudo obtener el certificado.");
    const QString refused = QStringLiteral("Este terminal no está autorizado para firmar documentos.");
    // Each case starts from kFirst sealed and its watermark. Status 5 (not found) empties the
    // columns, counts as success and moves the watermark. Status 7 (permission denied) empties
    // them too but is an error, so the watermark stays and the change is asked for again. If the
    // request for changes itself fails, with 13 or 14, the row and the watermark are left as they
    // were.
    struct Case {
        const char* name;
        bool dropDevice;
        bool noCurrent;
        Reply material;
        Reply changedReply;
        SyncOutcome outcome;
        bool cleared;          // the certificate columns emptied
        bool watermarkMoved;   // to the changed certificate's time
        size_t materialCalls;  // GetSigningMaterial calls made by this pull
    } cases[] = {
        {"no device record", true, false, Reply::message(materialFor("c2")), Reply::message(certsOf({kSecond})),
         {0, unregistered}, false, false, 0},
        {"no material for this terminal", false, false, Reply::status(5, "sin material"),
         Reply::message(certsOf({kSecond})), {1, std::nullopt}, true, true, 1},
        {"terminal refused", false, false, Reply::status(7, "no"), Reply::message(certsOf({kSecond})),
         {0, refused}, true, false, 1},
        {"no current certificate", false, true, Reply::message(materialFor("c2")),
         Reply::message(certsOf({kSecond})), {1, std::nullopt}, true, true, 0},
        {"server down", false, false, Reply::message(materialFor("c2")), Reply::status(14, "down"),
         {0, QStringLiteral("No se pudo conectar con el servidor.")}, false, false, 0},
        {"server error with its message", false, false, Reply::message(materialFor("c2")),
         Reply::status(13, "falla interna"), {0, QStringLiteral("falla interna")}, false, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The cases share one terminal, so the row, the watermark and the device record of the
        // previous one are removed. Otherwise storeSealedFirst would not start from a first pull.
        run(db().transaction([](Db& tx) { tx.execute(QStringLiteral("DELETE FROM sii_emisor_config"), {}, {QStringLiteral("sii_emisor_config")}); }));
        prefs().remove(kCertWatermark);
        run(c.read(deviceInfoProvider).clear());
        storeSealedFirst();
        const QString before = row()->certMaterialEnc;
        // The server's record of calls grows across the cases and storeSealedFirst adds to it, so
        // the pull under test is measured by the difference.
        const size_t callsBefore = server.calls(kMaterial).size();
        // Has to come after storeSealedFirst, which registers the device again and needs it to
        // obtain the material.
        if (k.dropDevice) run(c.read(deviceInfoProvider).clear());
        server.on(kCertsSync, k.changedReply);
        // In the case without a current certificate, c2 is still reported as changed while the
        // current list is empty. The pull then clears the columns without asking for material.
        server.on(kCerts, Reply::message(certsOf(k.noCurrent ? std::vector<CertSpec>{} : std::vector<CertSpec>{kSecond})));
        server.on(kMaterial, k.material);

        EXPECT_EQ(pull(), k.outcome);
        const auto after = row();
        ASSERT_TRUE(after.has_value());
        if (k.cleared) {
            EXPECT_EQ(after->certMaterialEnc, QString());
            EXPECT_EQ(after->certHolderName, QString());
            EXPECT_EQ(after->certHolderRut, QString());
            EXPECT_FALSE(after->certValidFrom.has_value());
            EXPECT_FALSE(after->certValidUntil.has_value());
        } else {
            EXPECT_EQ(after->certMaterialEnc, before);
            EXPECT_EQ(after->certHolderName, QStringLiteral("Ana Pérez"));
        }
        EXPECT_EQ(prefs().getString(kCertWatermark),
                  k.watermarkMoved ? QStringLiteral("2026-05-02T10:00:00.000Z") : QStringLiteral("2026-05-01T10:00:00.000Z"));
        EXPECT_EQ(server.calls(kMaterial).size() - callsBefore, k.materialCalls);
    }
}

TEST_F(CertPullTest, MaterialThisTerminalCannotOpenIsPulledAgainInFull) {
    storeSealedFirst();
    // The same text under another organisation's binding: the vault cannot open it for org-1.
    const QString foreign = run(vault().seal(QStringLiteral("org-9"), SigningMaterial{QStringLiteral("x"), QStringLiteral("y")}));
    SiiEmisorConfigCompanion damaged;
    damaged.orgId = org();
    damaged.certMaterialEnc = foreign;
    damaged.updatedAt = QDateTime::currentDateTime();
    run(db().dao<SiiEmisorConfigDao>().upsert(damaged));
    server.on(kCertsSync, Reply::message(certsOf({kFirst})));

    EXPECT_EQ(pull(), (SyncOutcome{1, std::nullopt}));
    EXPECT_EQ(watermarkSent(), "");  // full, though a watermark is stored
    EXPECT_EQ(run(vault().open(org(), row()->certMaterialEnc)).password, QString::fromStdString(kPassword));

    // With good material the same stored watermark is used.
    EXPECT_EQ(pull(), (SyncOutcome{1, std::nullopt}));
    EXPECT_EQ(watermarkSent(), "2026-05-01T10:00:00.000Z");
}

TEST_F(CertPullTest, OnlyTheOrganisationBeingSyncedKeepsSealedMaterial) {
    storeSealedFirst();
    signIn(QStringLiteral("org-2"));
    EXPECT_EQ(pull(QStringLiteral("org-2")), (SyncOutcome{1, std::nullopt}));
    // Pulling for org-2 empties the material sealed for org-1, so after a change of organisation
    // the terminal holds signing material for the current one alone.
    EXPECT_EQ(row()->certMaterialEnc, QString());
    EXPECT_EQ(row()->certHolderName, QStringLiteral("Ana Pérez"));  // only the material goes
    EXPECT_TRUE(run(vault().canOpen(QStringLiteral("org-2"), row(QStringLiteral("org-2"))->certMaterialEnc)));

    // A late pull of the organisation signed out meanwhile touches nobody's material.
    const QString current = row(QStringLiteral("org-2"))->certMaterialEnc;
    // org-2 is signed in here, so a pull for org-1 has to fail before it clears other
    // organisations' material; otherwise it would wipe the row that org-2 is using.
    EXPECT_FALSE(pull(org()).ok());
    EXPECT_EQ(row(QStringLiteral("org-2"))->certMaterialEnc, current);
}

TEST_F(CertPullTest, WithoutASecureKeyStoreOnlyTheMetadataIsStored) {
    // A null key store leaves the vault unable to seal. The override is put in place before the
    // first pull, which is where the vault comes into use.
    c.overrideWithValue(signingMaterialVaultProvider, std::make_shared<SigningMaterialVault>(nullptr));
    registerDevice();
    server.on(kCertsSync, Reply::message(certsOf({kFirst})));
    server.on(kCerts, Reply::message(certsOf({kFirst})));
    server.on(kMaterial, Reply::message(materialFor("c1")));
    EXPECT_EQ(pull(), (SyncOutcome{1, std::nullopt}));
    // The material is not even requested when it could not be sealed, so the secret does not reach
    // a terminal that has no way to store it encrypted.
    EXPECT_TRUE(server.calls(kMaterial).empty());
    EXPECT_EQ(row()->certMaterialEnc, QString());
    EXPECT_EQ(row()->certHolderName, QStringLiteral("Ana Pérez"));
    EXPECT_EQ(prefs().getString(kCertWatermark), QStringLiteral("2026-05-01T10:00:00.000Z"));
    // An empty material column is no reason for a full pull here: nothing could be sealed anyway.
    server.on(kCertsSync, Reply::message(certsOf({})));
    EXPECT_EQ(pull(), (SyncOutcome{0, std::nullopt}));
    EXPECT_EQ(watermarkSent(), "2026-05-01T10:00:00.000Z");
}

// What the change stream does with an announced "sii_cert" version.
TEST_F(CertPullTest, AnAnnouncedChangeIsPulledAndItsVersionKeptOnlyOnSuccess) {
    registerDevice();
    server.on(kCertsSync, Reply::message(certsOf({kFirst})));
    server.on(kCerts, Reply::message(certsOf({kFirst})));
    server.on(kMaterial, Reply::message(materialFor("c1")));
    const QString versionKey = EntityVersionsStore::key(QStringLiteral("sii_cert"), org());
    // The last argument is the announced version. It is stored under versionKey once the pull has
    // succeeded.
    EXPECT_EQ(run(syncEngine(c).runEntity(QStringLiteral("sii_cert"), org(), 5)).value(), (SyncOutcome{1, std::nullopt}));
    EXPECT_EQ(prefs().getInt(versionKey), 5);
    EXPECT_TRUE(row()->certMaterialEnc.startsWith(QLatin1String("v1:")));
    server.on(kCertsSync, Reply::status(14, "down"));
    EXPECT_FALSE(run(syncEngine(c).runEntity(QStringLiteral("sii_cert"), org(), 6))->ok());
    // The failed pull leaves 5 in place although 6 was announced, so the stored version does not
    // claim a change that never arrived.
    EXPECT_EQ(prefs().getInt(versionKey), 5);
}

TEST_F(CertPullTest, TheCertificateIsPartOfEveryFullPassInLastPlace) {
    QStringList names;
    for (const SyncablePtr& s : syncEngine(c).syncables()) names.append(s->entity());
    // The comparison covers the names and their order, so registering another entity or moving one
    // means updating this list, with the certificate kept at the end.
    EXPECT_EQ(names, (QStringList{QStringLiteral("brands"), QStringLiteral("products"), QStringLiteral("services"),
                                  QStringLiteral("customers"), QStringLiteral("promotions"), QStringLiteral("price_lists"),
                                  QStringLiteral("org_config"), QStringLiteral("sii_cert")}));
}

}  // namespace
