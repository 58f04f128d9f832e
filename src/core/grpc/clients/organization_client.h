/*
 * Declares the typed calls to read and update company data and organisation settings, plus one
 * config sync call. Reading and updating have different reply types, so code that handles a read
 * result cannot take an update's reply as it stands.
 */
#pragma once

#include "core/grpc/service_client.h"

#include "organization.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "organization.OrganizationService": company data and organisation settings.
class OrganizationServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::organization::GetOrganizationResponse> getOrganization(::organization::GetOrganizationRequest request);
    QCoro::Task<::organization::UpdateOrganizationResponse> updateOrganization(::organization::UpdateOrganizationRequest request);
    QCoro::Task<::organization::GetOrgSettingsResponse> getOrgSettings(::organization::GetOrgSettingsRequest request);
    QCoro::Task<::organization::UpdateOrgSettingsResponse> updateOrgSettings(::organization::UpdateOrgSettingsRequest request);
    QCoro::Task<::organization::GetOrgConfigSyncResponse> getOrgConfigSync(::organization::GetOrgConfigSyncRequest request);
};

}  // namespace palvenor::api
