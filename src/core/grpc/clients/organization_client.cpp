/*
 * Sends company data, settings and config sync requests as unary calls. Unlike clients whose
 * methods share messages, here the five methods have five distinct reply types, so a result cannot
 * be taken for that of another call.
 */
#include "core/grpc/clients/organization_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::organization::GetOrganizationResponse> OrganizationServiceClient::getOrganization(::organization::GetOrganizationRequest request) {
    return unary<::organization::GetOrganizationResponse>("/organization.OrganizationService/GetOrganization", std::move(request));
}

QCoro::Task<::organization::UpdateOrganizationResponse> OrganizationServiceClient::updateOrganization(::organization::UpdateOrganizationRequest request) {
    return unary<::organization::UpdateOrganizationResponse>("/organization.OrganizationService/UpdateOrganization", std::move(request));
}

// Settings travel by their own pair of methods; getOrganization is a separate call with a separate
// reply.
QCoro::Task<::organization::GetOrgSettingsResponse> OrganizationServiceClient::getOrgSettings(::organization::GetOrgSettingsRequest request) {
    return unary<::organization::GetOrgSettingsResponse>("/organization.OrganizationService/GetOrgSettings", std::move(request));
}

QCoro::Task<::organization::UpdateOrgSettingsResponse> OrganizationServiceClient::updateOrgSettings(::organization::UpdateOrgSettingsRequest request) {
    return unary<::organization::UpdateOrgSettingsResponse>("/organization.OrganizationService/UpdateOrgSettings", std::move(request));
}

// A single request of its own, not a combination of the two getters above made on this side.
QCoro::Task<::organization::GetOrgConfigSyncResponse> OrganizationServiceClient::getOrgConfigSync(::organization::GetOrgConfigSyncRequest request) {
    return unary<::organization::GetOrgConfigSyncResponse>("/organization.OrganizationService/GetOrgConfigSync", std::move(request));
}

}  // namespace palvenor::api
