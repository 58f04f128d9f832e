/*
 * Sends the payment-kind calls to the server and turns the replies into Qt types. Each method
 * builds its request, opens a client on the shared channel with the API key interceptor, awaits
 * the reply and converts it. A GrpcError goes through throwPaymentKindError, so callers see the
 * PaymentKindException family for it, while other exceptions pass through unchanged.
 */
#include "features/payments/data/payment_kind_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/paymentkind_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/reply_checks.h"
#include "features/payments/domain/payment_kind_exceptions.h"

namespace palvenor {

void throwPaymentKindError(const api::GrpcError& error) {
    if (error.code() == 14) throw PaymentKindUnavailableException();
    // The server's text wins when there is one. Code 4 with an empty message gives "Error
    // desconocido (4)".
    throw UnknownPaymentKindException(error.message().isEmpty()
                                          ? QStringLiteral("Error desconocido (%1)").arg(error.code())
                                          : error.message());
}

QCoro::Task<QList<PaymentKindEntity>> PaymentKindGrpcDatasource::listPaymentKinds(bool onlyEnabled) {
    ::paymentkind::ListPaymentKindsRequest request;
    request.set_onlyenabled(onlyEnabled);
    api::PaymentKindServiceClient client(m_container.read(api::grpcChannelProvider),
                                         api::ApiKeyInterceptor::create(m_container));
    ::paymentkind::ListPaymentKindsResponse reply;
    try {
        auto call = client.listPaymentKinds(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        // This call does not return, so the conversion below runs only on a reply that arrived
        // whole.
        throwPaymentKindError(error);
    }
    QList<PaymentKindEntity> kinds;
    kinds.reserve(reply.paymentkinds_size());
    for (const auto& item : reply.paymentkinds()) {
        // The values are matched to PaymentKindEntity by position. Four neighbouring fields are
        // bool, so a change of order there would still compile and silently swap their meaning.
        kinds.append({QString::fromStdString(item.code()), QString::fromStdString(item.label()),
                      QString::fromStdString(item.description()), item.requiresreference(), item.requireschange(),
                      item.allowspartial(), item.iscashequivalent()});
    }
    co_return kinds;
}

QCoro::Task<QStringList> PaymentKindGrpcDatasource::listOrgPaymentKinds() {
    api::PaymentKindServiceClient client(m_container.read(api::grpcChannelProvider),
                                         api::ApiKeyInterceptor::create(m_container));
    ::paymentkind::ListOrgPaymentKindsResponse reply;
    try {
        auto call = client.listOrgPaymentKinds({});
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwPaymentKindError(error);
    }
    QStringList codes;
    for (const auto& code : reply.codes()) codes.append(QString::fromStdString(code));
    co_return codes;
}

QCoro::Task<void> PaymentKindGrpcDatasource::updateOrgPaymentKinds(QStringList codes) {
    ::paymentkind::UpdateOrgPaymentKindsRequest request;
    // The request carries the complete selection and not a difference, so a code left out of the
    // list is dropped from the accepted ones.
    for (const QString& code : codes) request.add_codes(code.toStdString());
    api::PaymentKindServiceClient client(m_container.read(api::grpcChannelProvider),
                                         api::ApiKeyInterceptor::create(m_container));
    try {
        auto call = client.updateOrgPaymentKinds(std::move(request));
        const ::paymentkind::UpdateOrgPaymentKindsResponse reply = co_await call;
        // "Not saved" must not show as saved.
        api::requireSuccess(reply);
    } catch (const api::GrpcError& error) {
        // requireSuccess runs inside the try as well, so a GrpcError raised for a refused save is
        // translated like a failed call.
        throwPaymentKindError(error);
    }
}

Provider<PaymentKindGrpcDatasource> paymentKindGrpcDatasourceProvider(
    "paymentKindGrpcDatasourceProvider", [](Container& c) { return std::make_shared<PaymentKindGrpcDatasource>(c); });

}  // namespace palvenor
