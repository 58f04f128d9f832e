#pragma once

#include "core/providers/container.h"
#include "features/reports/domain/report_entities.h"
#include "features/reports/domain/sales_period.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace report {
class SaleListItem;
}

namespace palvenor {

// An ISO-8601 wire time in local time; throws ReportFormatError when it does not read.
QDateTime reportWireTime(const std::string& text);
// None for the empty text, else as reportWireTime.
std::optional<QDateTime> reportOptionalWireTime(const std::string& text);
SaleListItemEntity saleListItemFromWire(const ::report::SaleListItem& item);

// "/report.ReportService/*": six calls, a fresh client per call on the core channel, no deadline.
// gRPC failures become the ReportException family; a bad time fails the call as ReportFormatError.
class ReportGrpcDatasource {
public:
    static constexpr int kPageSize = 50;
    static constexpr int kRowLimit = 50;

    explicit ReportGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~ReportGrpcDatasource() = default;

    virtual QCoro::Task<SalesSummaryEntity> getSummary(SalesPeriod period, QString storeId);
    virtual QCoro::Task<SalesListResult> listSales(SalesPeriod period, QString storeId, QString search,
                                                   QString paymentMethod, bool onlyDiscounted, int page);
    virtual QCoro::Task<SaleDetailEntity> getSaleDetail(QString id);
    virtual QCoro::Task<ProductSalesResult> listProductSales(SalesPeriod period, ProductSort sort, QString storeId);
    virtual QCoro::Task<UnsoldProductsResult> listUnsoldProducts(SalesPeriod period, QString storeId);
    virtual QCoro::Task<CashSessionsResult> listCashSessions(SalesPeriod period, QString storeId);

private:
    Container& m_container;
};

extern Provider<ReportGrpcDatasource> reportGrpcDatasourceProvider;

}  // namespace palvenor
