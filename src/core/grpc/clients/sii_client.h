#pragma once

#include "core/grpc/service_client.h"

#include "sii.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "sii.SiiService": tax documents: certificates, CAF folio ranges, leases, documents, seals and reports.
class SiiServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::sii::SiiCertResponse> createCert(::sii::CreateSiiCertRequest request);
    QCoro::Task<::sii::DeleteSiiResponse> deleteCert(::sii::DeleteSiiCertRequest request);
    QCoro::Task<::sii::ListSiiCertsResponse> listCerts(::sii::ListSiiCertsRequest request);
    QCoro::Task<::sii::ListSiiCertsResponse> listCertsSync(::sii::ListSiiCertsSyncRequest request);
    QCoro::Task<::sii::GetSigningMaterialResponse> getSigningMaterial(::sii::GetSigningMaterialRequest request);
    QCoro::Task<::sii::SiiFolioResponse> createFolio(::sii::CreateSiiFolioRequest request);
    QCoro::Task<::sii::ListSiiFoliosResponse> listFolios(::sii::ListSiiFoliosRequest request);
    QCoro::Task<::sii::LeaseFoliosResponse> leaseFolios(::sii::LeaseFoliosRequest request);
    QCoro::Task<::sii::ListDeviceLeasesResponse> listDeviceLeases(::sii::ListDeviceLeasesRequest request);
    QCoro::Task<::sii::ListTerminalLeasesResponse> listTerminalLeases(::sii::ListTerminalLeasesRequest request);
    QCoro::Task<::sii::IssueBoletaOnlineResponse> issueBoletaOnline(::sii::IssueBoletaOnlineRequest request);
    QCoro::Task<::sii::GetBoletaTimbreResponse> getBoletaTimbre(::sii::GetBoletaTimbreRequest request);
    QCoro::Task<::sii::RenderBoletaPdfResponse> renderBoletaPdf(::sii::RenderBoletaPdfRequest request);
    QCoro::Task<::sii::GetDteByInternalCodeResponse> getDteByInternalCode(::sii::GetDteByInternalCodeRequest request);
    QCoro::Task<::sii::ReportFolioConsumptionResponse> reportFolioConsumption(::sii::ReportFolioConsumptionRequest request);
};

}  // namespace palvenor::api
