/*
 * Pulls one organisation's signing certificate into its issuer row: holder and validity as plain
 * columns, the certificate file and password only in sealed form. A pull first clears the other
 * organisations' material, then asks the server what changed since the stored watermark, and only
 * on a change lists the current certificates and fetches the signing material. The watermark moves
 * last, after the row is written, so a pull that fails earlier gets the same changes listed again.
 * Because the signed-in organisation can change while a call is awaited, it is checked again
 * before the row and the watermark are written.
 */
#include "features/sync/cert_syncable.h"

#include "core/security/signing_material_vault.h"
#include "core/utils/rut.h"
#include "database/app_database.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "features/device/domain/device_info_provider.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"

namespace palvenor {

namespace {

const QString kCertWatermarkPrefix = QStringLiteral("sii_cert_last_update_at_");
const QString kCertSwitched = QStringLiteral("Sincronización interrumpida: cambió la organización.");

// Holder and validity of one certificate; the material column is set by the caller.
SiiEmisorConfigCompanion certMetadataRow(const QString& orgId, const SiiCertEntity& cert) {
    SiiEmisorConfigCompanion row;
    row.orgId = orgId;
    row.certHolderName = cert.holderName;
    row.certHolderRut = normalizeRut(cert.holderRut);
    row.certValidFrom = cert.validFrom;
    row.certValidUntil = cert.validUntil;
    row.updatedAt = QDateTime::currentDateTime();
    return row;
}

// No usable material here: the certificate columns go back to empty.
QCoro::Task<void> clearCertMaterial(Container* c, QString orgId) {
    // This check sits right before the write because callers reach it after awaiting the server.
    // Inside the main try of pullCert, a switch ends as the kCertSwitched outcome.
    ensureActiveOrg(*c, orgId);
    SiiEmisorConfigCompanion row;
    row.orgId = orgId;
    row.certMaterialEnc = QString();
    row.certHolderName = QString();
    row.certHolderRut = QString();
    row.certValidFrom = db::Value<QDateTime>::null();
    row.certValidUntil = db::Value<QDateTime>::null();
    row.updatedAt = QDateTime::currentDateTime();
    auto write = c->read(appDatabaseProvider).dao<SiiEmisorConfigDao>().upsert(std::move(row));
    co_await write;
}

// The newest update time among the changed certificates becomes the watermark.
void advanceCertWatermark(Container& c, const QString& orgId, const QList<SiiCertEntity>& changed) {
    // Missing and invalid times are skipped: for 10:00, none and 12:00 the result is 12:00. If no
    // certificate has a usable time, the stored watermark stays as it was.
    std::optional<QDateTime> newest;
    for (const SiiCertEntity& cert : changed) {
        if (cert.updatedAt && cert.updatedAt->isValid() && (!newest || *cert.updatedAt > *newest)) {
            newest = cert.updatedAt;
        }
    }
    if (newest) WatermarkStore(kCertWatermarkPrefix).write(c, orgId, watermarkText(*newest));
}

// The work runs in a static coroutine that takes the container pointer and its own copy of the
// organisation id, so it does not touch the syncable object after a suspension.
class CertSyncable : public Syncable {
public:
    explicit CertSyncable(Container& c) : m_c(&c) {}
    QString entity() const override { return QStringLiteral("sii_cert"); }
    QCoro::Task<SyncOutcome> pull(QString orgId) override { return pullCert(m_c, orgId); }

private:
    static QCoro::Task<SyncOutcome> pullCert(Container* c, QString orgId) {
        // The token is checked after the awaited server calls, before the container or anything
        // read from it is used again.
        const LifeToken alive = c->lifeToken();
        const WatermarkStore watermarks(kCertWatermarkPrefix);
        SiiEmisorConfigDao& dao = c->read(appDatabaseProvider).dao<SiiEmisorConfigDao>();
        SigningMaterialVault& vault = c->read(signingMaterialVaultProvider);
        // Blanking the others on behalf of an organisation that is no longer signed in would blank
        // the current one's material.
        if (c->read(activeOrgProvider)() != orgId) co_return SyncOutcome{0, kCertSwitched};
        // Only the organisation being synced keeps sealed material on this terminal.
        auto clearing = dao.clearMaterialExcept(orgId);
        co_await clearing;
        const std::optional<QString> watermark = watermarks.read(*c, orgId);
        auto reading = dao.get(orgId);
        const std::optional<SiiEmisorConfigData> row = co_await reading;
        // A full pull ignores the watermark. It is needed when there is no row yet, or when a
        // terminal with a key store has empty or unopenable material, since an unchanged
        // certificate would not be listed again. Without a key store empty material is the normal
        // state, so it does not force a full pull.
        bool full = !row;
        if (row && vault.hasKeyStore()) {
            if (row->certMaterialEnc.isEmpty()) {
                full = true;
            } else {
                // Material this terminal can no longer open (a new device key) is fetched again.
                auto checking = vault.canOpen(orgId, row->certMaterialEnc);
                full = !co_await checking;
            }
        }
        std::optional<QString> notAllowed;
        try {
            SiiGrpcDatasource& source = c->read(siiGrpcDatasourceProvider);
            auto listingChanged = source.listCertsSync(full ? QString() : watermark.value_or(QString()));
            const QList<SiiCertEntity> changed = co_await listingChanged;
            alive.ensureAlive();
            // Nothing changed, so the row and the watermark stay and no signing material is
            // requested.
            if (changed.isEmpty()) co_return SyncOutcome{0, std::nullopt};
            const int count = int(changed.size());
            // The changed list only tells that something moved and supplies the count and
            // watermark; what gets stored comes from the current list. If that one is empty, the
            // material is cleared further down.
            auto listingCurrent = source.listCerts();
            const QList<SiiCertEntity> current = co_await listingCurrent;
            alive.ensureAlive();
            if (!current.isEmpty() && !vault.hasKeyStore()) {
                // Nothing could be sealed here: the metadata alone.
                SiiEmisorConfigCompanion meta = certMetadataRow(orgId, current.first());
                meta.certMaterialEnc = QString();
                ensureActiveOrg(*c, orgId);
                auto write = dao.upsert(std::move(meta));
                co_await write;
                ensureActiveOrg(*c, orgId);
                advanceCertWatermark(*c, orgId, changed);
                co_return SyncOutcome{count, std::nullopt};
            }
            std::optional<SigningMaterialDto> material;
            if (!current.isEmpty()) {
                auto loading = c->read(deviceInfoProvider).loaded();
                const std::optional<DeviceInfoEntity> device = co_await loading;
                alive.ensureAlive();
                // Returning here leaves the watermark alone, so the same changes are listed again
                // once the terminal has an id.
                if (!device || device->id.isEmpty()) {
                    co_return SyncOutcome{0, QStringLiteral("Terminal sin registrar: no se pudo obtener el certificado.")};
                }
                auto fetching = source.getSigningMaterial(device->id);
                material = co_await fetching;
                alive.ensureAlive();
            }
            // Reached with no material either because no certificate is current or because the
            // server returned none for this device.
            if (!material) {
                auto clear = clearCertMaterial(c, orgId);
                co_await clear;
            } else {
                // The metadata must describe the certificate the material belongs to. With current
                // certificates A and B and material for B, B is chosen; if the id matches neither,
                // A stays as the fallback.
                const SiiCertEntity* chosen = &current.first();
                for (const SiiCertEntity& cert : current) {
                    if (cert.id == material->certId) {
                        chosen = &cert;
                        break;
                    }
                }
                auto sealing = vault.seal(orgId, SigningMaterial{std::move(material->certPfxB64),
                                                                 std::move(material->certPassword)});
                // Destroys the unsealed reply before suspending, so this coroutine does not hold
                // it while the sealing runs.
                material.reset();
                QString sealed = co_await sealing;
                SiiEmisorConfigCompanion meta = certMetadataRow(orgId, *chosen);
                meta.certMaterialEnc = std::move(sealed);
                ensureActiveOrg(*c, orgId);
                auto write = dao.upsert(std::move(meta));
                co_await write;
            }
            ensureActiveOrg(*c, orgId);
            advanceCertWatermark(*c, orgId, changed);
            co_return SyncOutcome{count, std::nullopt};
        } catch (const OwnerGoneError&) {
            // Must come before the catch-all, which would otherwise turn the container's end into
            // an ordinary sync error.
            throw;
        } catch (const SiiDeviceNotAllowedException& e) {
            // C++ does not allow co_await inside a catch handler, so the refusal is only noted
            // here and the clearing happens after the try block.
            notAllowed = e.message();
        } catch (const SigningMaterialUnavailable& e) {
            co_return SyncOutcome{0, QStringLiteral("No se pudo guardar el certificado en este equipo: ") + e.reason()};
        } catch (const SiiException& e) {
            co_return SyncOutcome{0, e.message()};
        } catch (const OrgSwitchedError&) {
            co_return SyncOutcome{0, kCertSwitched};
        } catch (...) {
            co_return SyncOutcome{0, QStringLiteral("Error inesperado al sincronizar el certificado.")};
        }
        // Only a terminal refused by the server gets here: it keeps no material, and a failure to
        // clear it does not hide the refusal.
        try {
            auto clear = clearCertMaterial(c, orgId);
            co_await clear;
        } catch (const OwnerGoneError&) {
            throw;
        } catch (...) {
        }
        co_return SyncOutcome{0, *notAllowed};
    }

    Container* m_c;
};

}  // namespace

SyncablePtr makeCertSyncable(Container& c) { return std::make_shared<CertSyncable>(c); }

}  // namespace palvenor
