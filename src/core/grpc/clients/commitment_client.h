/*
 * Declares the typed calls for keeping commitments, resolving their occurrences and reading
 * calendar entries and payables. Requests are passed by value and replies come from awaiting the
 * returned task.
 */
#pragma once

#include "core/grpc/service_client.h"

#include "commitment.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "commitment.CommitmentService": payment commitments and payables.
class CommitmentServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::commitment::ListCommitmentsResponse> listCommitments(::commitment::ListCommitmentsRequest request);
    QCoro::Task<::commitment::CommitmentResponse> createCommitment(::commitment::CreateCommitmentRequest request);
    QCoro::Task<::commitment::CommitmentResponse> updateCommitment(::commitment::UpdateCommitmentRequest request);
    QCoro::Task<::commitment::DeleteCommitmentResponse> deleteCommitment(::commitment::DeleteCommitmentRequest request);
    // Takes neither the create nor the update message: resolving an occurrence is a remote method
    // of its own.
    QCoro::Task<::commitment::ResolveOccurrenceResponse> resolveOccurrence(::commitment::ResolveOccurrenceRequest request);
    QCoro::Task<::commitment::ListCalendarEntriesResponse> listCalendarEntries(::commitment::ListCalendarEntriesRequest request);
    // Calendar entries and payables come as distinct reply types, so they need separate handling
    // from listed commitments.
    QCoro::Task<::commitment::ListPayablesResponse> listPayables(::commitment::ListPayablesRequest request);
};

}  // namespace palvenor::api
