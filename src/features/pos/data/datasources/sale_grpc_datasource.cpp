/*
 * Sends one stored sale to the sale service and returns the id the server gives it. createSale
 * copies the SaleUpload field by field into a protobuf request, builds a client for that single
 * call with the datasource's timeout in its options, and awaits the reply. A GrpcError from the
 * call leaves as one of the sale exceptions, and which one decides what the sync service does next
 * with the sale.
 */
#include "features/pos/data/datasources/sale_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/checked_int.h"
#include "core/grpc/clients/sale_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"

namespace palvenor {

namespace {

// The numbers are gRPC status codes. Deadline exceeded (4), unavailable (14) and unauthenticated
// (16) say nothing against the sale itself, so they share one exception. Already exists (6) gets
// its own because the caller counts it as success.
[[noreturn]] void throwSaleUploadError(const api::GrpcError& error) {
    switch (error.code()) {
    case 4:
    case 14:
    case 16:
        throw SaleUnavailableException(error.code());
    case 6:
        throw SaleConflictException();
    default:
        throw UnknownSaleException(error.code(), error.message());
    }
}

::sale::CreateSaleRequest saleUploadRequest(const SaleUpload& sale) {
    ::sale::CreateSaleRequest request;
    request.set_localid(sale.localId.toStdString());
    request.set_deviceid(sale.deviceId.toStdString());
    request.set_totalcents(sale.totalCents);
    request.set_taxcents(sale.taxCents);
    request.set_discountcents(sale.discountCents);
    request.set_soldat(saleWireTime(sale.soldAt).toStdString());
    for (const SaleUploadItem& i : sale.items) {
        auto* item = request.add_items();
        item->set_productid(i.productId.toStdString());
        // A count beyond int32 is refused, never cut to another number: the sale stays failed.
        item->set_quantity(api::checkedInt32(i.quantity, "quantity"));
        item->set_unitpricecents(i.unitPriceCents);
        item->set_manualdiscountcents(i.manualDiscountCents);
        item->set_manualdiscountreason(i.manualDiscountReason.toStdString());
        item->set_weightqty(i.weightQty);
        item->set_weightunit(i.weightUnit.toStdString());
        item->set_serviceid(i.serviceId.toStdString());
        item->set_promodiscountcents(i.promoDiscountCents);
    }
    request.set_totalnetcents(sale.totalNetCents);
    for (const SaleUploadPayment& p : sale.payments) {
        auto* payment = request.add_payments();
        payment->set_method(p.method.toStdString());
        payment->set_amountcents(p.amountCents);
        payment->set_reference(p.reference.toStdString());
    }
    request.set_totalexemptcents(sale.totalExemptCents);
    request.set_shiftlocalid(sale.shiftLocalId.toStdString());
    request.set_customerid(sale.customerId.toStdString());
    for (const AppliedSalePromotion& p : sale.promotions) {
        auto* promo = request.add_promotions();
        promo->set_promotionid(p.promotionId.toStdString());
        promo->set_name(p.name.toStdString());
        promo->set_rewardtype(p.rewardType.toStdString());
        promo->set_discountcents(p.discountCents);
        for (const AppliedSalePromotionLine& l : p.lines) {
            auto* line = promo->add_items();
            // The index counts within sale.items, so the loop above must add the items in that
            // same order and skip none.
            line->set_itemindex(l.itemIndex);
            line->set_discountcents(l.discountCents);
            line->set_freeqty(l.freeQty);
        }
    }
    return request;
}

}  // namespace

// A sale at 14:05:09.120 in a zone two hours ahead of UTC ends in "T12:05:09.120Z". An invalid
// time gives an empty string.
QString saleWireTime(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QCoro::Task<QString> SaleGrpcDatasource::createSale(SaleUpload sale) {
    // Built before the try, so a refused quantity reaches the awaiting caller as its own exception
    // and not as a sale exception.
    auto request = saleUploadRequest(sale);
    api::CallOptions defaults;
    defaults.timeout = m_timeout;
    api::SaleServiceClient client(m_container.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(m_container),
                                  std::move(defaults));
    ::sale::CreateSaleResponse reply;
    try {
        auto call = client.createSale(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSaleUploadError(error);
    }
    // Reached only after a successful call, since throwSaleUploadError never returns.
    co_return QString::fromStdString(reply.id());
}

Provider<SaleGrpcDatasource> saleGrpcDatasourceProvider(
    "saleGrpcDatasourceProvider", [](Container& c) { return std::make_shared<SaleGrpcDatasource>(c); });

}  // namespace palvenor
