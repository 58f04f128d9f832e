#include "core/grpc/clients/sii_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::sii::SiiCertResponse> SiiServiceClient::createCert(::sii::CreateSiiCertRequest request) {
    return unary<::sii::SiiCertResponse>("/sii.SiiService/CreateCert", std::move(request));
}

QCoro::Task<::sii::DeleteSiiResponse> SiiServiceClient::deleteCert(::sii::DeleteSiiCertRequest request) {
    return unary<::sii::DeleteSiiResponse>("/sii.SiiService/DeleteCert", std::move(request));
}

QCoro::Task<::sii::ListSiiCertsResponse> SiiServiceClient::listCerts(::sii::ListSiiCertsRequest request) {
    return unary<::sii::ListSiiCertsResponse>("/sii.SiiService/ListCerts", std::move(request));
}

QCoro::Task<::sii::ListSiiCertsResponse> SiiServiceClient::listCertsSync(::sii::ListSiiCertsSyncRequest request) {
    return unary<::sii::ListSiiCertsResponse>("/sii.SiiService/ListCertsSync", std::move(request));
}

QCoro::Task<::sii::GetSigningMaterialResponse> SiiServiceClient::getSigningMaterial(::sii::GetSigningMaterialRequest request) {
    return unary<::sii::GetSigningMaterialResponse>("/sii.SiiService/GetSigningMaterial", std::move(request));
}

QCoro::Task<::sii::SiiFolioResponse> SiiServiceClient::createFolio(::sii::CreateSiiFolioRequest request) {
    return unary<::sii::SiiFolioResponse>("/sii.SiiService/CreateFolio", std::move(request));
}

QCoro::Task<::sii::ListSiiFoliosResponse> SiiServiceClient::listFolios(::sii::ListSiiFoliosRequest request) {
    return unary<::sii::ListSiiFoliosResponse>("/sii.SiiService/ListFolios", std::move(request));
}

QCoro::Task<::sii::LeaseFoliosResponse> SiiServiceClient::leaseFolios(::sii::LeaseFoliosRequest request) {
    return unary<::sii::LeaseFoliosResponse>("/sii.SiiService/LeaseFolios", std::move(request));
}

QCoro::Task<::sii::ListDeviceLeasesResponse> SiiServiceClient::listDeviceLeases(::sii::ListDeviceLeasesRequest request) {
    return unary<::sii::ListDeviceLeasesResponse>("/sii.SiiService/ListDeviceLeases", std::move(request));
}

QCoro::Task<::sii::ListTerminalLeasesResponse> SiiServiceClient::listTerminalLeases(::sii::ListTerminalLeasesRequest request) {
    return unary<::sii::ListTerminalLeasesResponse>("/sii.SiiService/ListTerminalLeases", std::move(request));
}

QCoro::Task<::sii::IssueBoletaOnlineResponse> SiiServiceClient::issueBoletaOnline(::sii::IssueBoletaOnlineRequest request) {
    return unary<::sii::IssueBoletaOnlineResponse>("/sii.SiiService/IssueBoletaOnline", std::move(request));
}

QCoro::Task<::sii::GetBoletaTimbreResponse> SiiServiceClient::getBoletaTimbre(::sii::GetBoletaTimbreRequest request) {
    return unary<::sii::GetBoletaTimbreResponse>("/sii.SiiService/GetBoletaTimbre", std::move(request));
}

QCoro::Task<::sii::RenderBoletaPdfResponse> SiiServiceClient::renderBoletaPdf(::sii::RenderBoletaPdfRequest request) {
    return unary<::sii::RenderBoletaPdfResponse>("/sii.SiiService/RenderBoletaPdf", std::move(request));
}

QCoro::Task<::sii::GetDteByInternalCodeResponse> SiiServiceClient::getDteByInternalCode(::sii::GetDteByInternalCodeRequest request) {
    return unary<::sii::GetDteByInternalCodeResponse>("/sii.SiiService/GetDteByInternalCode", std::move(request));
}

QCoro::Task<::sii::ReportFolioConsumptionResponse> SiiServiceClient::reportFolioConsumption(::sii::ReportFolioConsumptionRequest request) {
    return unary<::sii::ReportFolioConsumptionResponse>("/sii.SiiService/ReportFolioConsumption", std::move(request));
}

}  // namespace palvenor::api
