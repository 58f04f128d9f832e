#pragma once

#include "core/providers/container.h"
#include "features/sii/domain/entities/sii_records.h"
#include "features/sii/domain/sii_exceptions.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace sii {
class GetBoletaTimbreResponse;
class IssueBoletaOnlineResponse;
class LeaseFoliosResponse;
class ReportFolioConsumptionResponse;
class OnlineBoletaLine;
class SiiDteItem;
}  // namespace sii

namespace palvenor {

namespace api {
class GrpcError;
}

// Which table of status codes turns a failed call into an exception.
enum class SiiErrorMap { common, online, lease, signingMaterial };

// The exception of a failed tax-document call (only gRPC failures reach here).
[[noreturn]] void throwSiiError(const api::GrpcError& error, SiiErrorMap map);

// Parses an ISO-8601 date or date-time; the empty text or one that does not parse gives none.
std::optional<QDateTime> parseSiiDate(const QString& text);

// How long a folio call (a lease, the terminal's leases) waits for the server: the folio check
// before a charge makes two of them at most.
inline constexpr std::chrono::milliseconds kSiiFolioCallTimeout{5000};

// "/sii.SiiService/*" on the core channel: one unary call per operation, with a client built
// for each call with the call interceptor over the stored session. Keeps no state.
class SiiGrpcDatasource {
public:
    explicit SiiGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~SiiGrpcDatasource() = default;

    virtual QCoro::Task<::sii::GetBoletaTimbreResponse> getBoletaTimbre(QString saleLocalId, int dteCode,
                                                                        int columns);
    virtual QCoro::Task<QByteArray> renderBoletaPdf(QString saleLocalId, int dteCode);
    virtual QCoro::Task<::sii::IssueBoletaOnlineResponse> issueBoletaOnline(QString deviceId, QString saleLocalId,
                                                                            QString environment,
                                                                            QList<::sii::OnlineBoletaLine> lines);
    virtual QCoro::Task<::sii::LeaseFoliosResponse> leaseFolios(QString deviceId, int dteCode, QString environment,
                                                                int wantCount);
    virtual QCoro::Task<QList<DeviceLeaseDto>> listDeviceLeases(QString deviceId, QString environment);
    virtual QCoro::Task<::sii::ReportFolioConsumptionResponse> reportFolioConsumption(
        QList<::sii::SiiDteItem> items);
    virtual QCoro::Task<std::optional<SigningMaterialDto>> getSigningMaterial(QString deviceId);
    virtual QCoro::Task<QList<SiiCertEntity>> listCerts();
    virtual QCoro::Task<QList<SiiCertEntity>> listCertsSync(QString lastUpdatedAt);
    virtual QCoro::Task<SiiCertEntity> createCert(QString certPfxB64, QString certPassword, QString holderName,
                                                  QString holderRut, QString validFrom, QString validUntil);
    virtual QCoro::Task<void> deactivateCert(QString certId);
    virtual QCoro::Task<QList<SiiFolioEntity>> listFolios(QString environment);
    virtual QCoro::Task<SiiFolioEntity> createFolio(QString authDate, QString cafB64, int dteCode, qint64 startNum,
                                                    qint64 endNum, qint64 initialFolio, QString environment);
    virtual QCoro::Task<std::optional<DteLookupResult>> getDteByInternalCode(qint64 internalCode);

private:
    Container& m_container;
};

extern Provider<SiiGrpcDatasource> siiGrpcDatasourceProvider;

}  // namespace palvenor
