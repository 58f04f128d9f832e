/*
 * Sends commitment, calendar and payables requests as unary calls. The type argument of unary
 * names the reply message, the string names the remote method, and the request is moved in because
 * it is not needed here afterwards.
 */
#include "core/grpc/clients/commitment_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::commitment::ListCommitmentsResponse> CommitmentServiceClient::listCommitments(::commitment::ListCommitmentsRequest request) {
    return unary<::commitment::ListCommitmentsResponse>("/commitment.CommitmentService/ListCommitments", std::move(request));
}

QCoro::Task<::commitment::CommitmentResponse> CommitmentServiceClient::createCommitment(::commitment::CreateCommitmentRequest request) {
    return unary<::commitment::CommitmentResponse>("/commitment.CommitmentService/CreateCommitment", std::move(request));
}

// Answers with the same CommitmentResponse as createCommitment; the path alone decides on the wire
// which of the two operations runs.
QCoro::Task<::commitment::CommitmentResponse> CommitmentServiceClient::updateCommitment(::commitment::UpdateCommitmentRequest request) {
    return unary<::commitment::CommitmentResponse>("/commitment.CommitmentService/UpdateCommitment", std::move(request));
}

QCoro::Task<::commitment::DeleteCommitmentResponse> CommitmentServiceClient::deleteCommitment(::commitment::DeleteCommitmentRequest request) {
    return unary<::commitment::DeleteCommitmentResponse>("/commitment.CommitmentService/DeleteCommitment", std::move(request));
}

// Has its own reply type, so a caller does not get a CommitmentResponse back from resolving an
// occurrence.
QCoro::Task<::commitment::ResolveOccurrenceResponse> CommitmentServiceClient::resolveOccurrence(::commitment::ResolveOccurrenceRequest request) {
    return unary<::commitment::ResolveOccurrenceResponse>("/commitment.CommitmentService/ResolveOccurrence", std::move(request));
}

// A separate remote method from ListCommitments, with its own request and reply messages; the two
// results are not interchangeable.
QCoro::Task<::commitment::ListCalendarEntriesResponse> CommitmentServiceClient::listCalendarEntries(::commitment::ListCalendarEntriesRequest request) {
    return unary<::commitment::ListCalendarEntriesResponse>("/commitment.CommitmentService/ListCalendarEntries", std::move(request));
}

QCoro::Task<::commitment::ListPayablesResponse> CommitmentServiceClient::listPayables(::commitment::ListPayablesRequest request) {
    return unary<::commitment::ListPayablesResponse>("/commitment.CommitmentService/ListPayables", std::move(request));
}

}  // namespace palvenor::api
