/*
 * Fetches the sales reports over gRPC and turns the replies into the app's own entities. Each
 * method follows the same path: fill a request from the period and shop, await the call, then copy
 * the reply field by field. A failed call goes through throwReportError(), which turns the gRPC
 * status into a report exception with a text for the user. Conversion happens after that step, so
 * an unreadable time surfaces as a ReportFormatError instead. Totals are taken from the server and
 * not added up here.
 */
#include "features/reports/data/report_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/report_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"
#include "features/reports/domain/report_exceptions.h"
#include "report.pb.h"

namespace palvenor {

// Leaves by an exception on every path, and the callers rely on it: the code after their catch
// block reads the reply as if the call had succeeded.
void throwReportError(const api::GrpcError& error) {
    switch (error.code()) {
    // Standard gRPC status codes: 4 is deadline exceeded, 5 not found and 14 unavailable.
    case 4:
        throw ReportTimeoutException(QStringLiteral("La consulta tardó demasiado. Intenta con un período más corto."));
    case 5: throw ReportNotFoundException(QStringLiteral("La venta no existe."));
    case 14:
        throw ReportOfflineException(QStringLiteral(
            "Sin conexión. Los reportes necesitan el servidor porque suman las ventas de todos los terminales."));
    default: break;
    }
    // Other codes show the server's own message, or the generic text when it sent none.
    throw UnknownReportException(error.message().isEmpty() ? QString::fromUtf8(kReportGenericMessage)
                                                           : error.message());
}

// The exception is thrown again just to learn its type. Only a ReportException's message is used;
// a null pointer or another type gives the fallback, so no technical text reaches the user.
QString reportErrorText(const std::exception_ptr& error, const QString& fallback) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ReportException& e) {
        return e.message();
    } catch (...) {
    }
    return fallback;
}

// Returns local time. A text ending in T15:30:00Z gives 12:30 on a machine at UTC-3, while one
// without an offset is taken as local already and keeps its hour. Blank text is an error here; use
// reportOptionalWireTime() where a time may be missing.
QDateTime reportWireTime(const std::string& text) {
    const QString s = QString::fromStdString(text).trimmed();
    QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(s, Qt::ISODate);
    if (!t.isValid()) throw ReportFormatError("unreadable report time: " + text);
    return t.toLocalTime();
}

// Only blank text counts as missing. Text that is present but malformed still throws, so a bad
// time is not mistaken for an absent one.
std::optional<QDateTime> reportOptionalWireTime(const std::string& text) {
    if (QString::fromStdString(text).trimmed().isEmpty()) return std::nullopt;
    return reportWireTime(text);
}

// Shared by the sales list and the sale detail. The sale time is required: one item with an
// unreadable time throws and fails the whole reply.
SaleListItemEntity saleListItemFromWire(const ::report::SaleListItem& item) {
    SaleListItemEntity s;
    s.id = QString::fromStdString(item.id());
    s.soldAt = reportWireTime(item.soldat());
    s.dteCode = item.dtecode();
    s.folio = item.folio();
    s.totalCents = item.totalcents();
    s.itemCount = item.itemcount();
    s.discountCents = item.discountcents();
    s.manualDiscountCents = item.manualdiscountcents();
    s.cashierName = QString::fromStdString(item.cashiername());
    s.storeName = QString::fromStdString(item.storename());
    s.siiStatus = QString::fromStdString(item.siistatus());
    s.docStatus = QString::fromStdString(item.docstatus());
    for (const auto& m : item.paymentmethods()) s.paymentMethods.append(QString::fromStdString(m));
    s.customerName = QString::fromStdString(item.customername());
    s.customerRut = QString::fromStdString(item.customerrut());
    return s;
}

namespace {

// Built anew for each call, so the channel and the interceptor come from what the container holds
// at that moment.
api::ReportServiceClient reportClient(Container& c) {
    return api::ReportServiceClient(c.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(c));
}

// The scope's fields every request shares; the empty shop filter is left unset.
template <class Request>
void fillReportScope(Request& r, const SalesPeriod& period, const QString& storeId) {
    if (!storeId.isEmpty()) r.set_storeid(storeId.toStdString());
    // Only the period's own range goes in here; getSummary() adds the comparison range itself.
    r.set_from(salesWireDate(period.from()).toStdString());
    r.set_to(salesWireDate(period.to()).toStdString());
}

// The average ticket is copied, not computed from total and count, so a period without sales needs
// no guard against dividing by zero.
SalesKpis kpisFromWire(const ::report::SalesKpis& k) {
    SalesKpis out;
    out.totalCents = k.totalcents();
    out.saleCount = k.salecount();
    out.avgTicketCents = k.avgticketcents();
    out.units = k.units();
    out.marginCents = k.margincents();
    out.marginBaseCents = k.marginbasecents();
    return out;
}

// Serves both the summary's top products and the product sales list, so a change here reaches
// both.
TopProductEntity topProductFromWire(const ::report::TopProduct& p) {
    TopProductEntity out;
    out.productId = QString::fromStdString(p.productid());
    out.name = QString::fromStdString(p.name());
    out.sku = QString::fromStdString(p.sku());
    out.units = p.units();
    out.totalCents = p.totalcents();
    out.marginCents = p.margincents();
    out.hasCost = p.hascost();
    return out;
}

// Points are filled by position, label first and then total, so this depends on the member order
// of SeriesPointEntity. The reply's order is kept.
QList<SeriesPointEntity> seriesFromWire(const google::protobuf::RepeatedPtrField<::report::SeriesPoint>& points) {
    QList<SeriesPointEntity> out;
    for (const auto& p : points) out.append({QString::fromStdString(p.label()), p.totalcents()});
    return out;
}

}  // namespace

// The arguments are taken by value because the coroutine may outlive the caller's variables while
// it waits.
QCoro::Task<SalesSummaryEntity> ReportGrpcDatasource::getSummary(SalesPeriod period, QString storeId) {
    ::report::GetSalesSummaryRequest request;
    fillReportScope(request, period, storeId);
    request.set_comparefrom(salesWireDate(period.compareFrom()).toStdString());
    request.set_compareto(salesWireDate(period.compareTo()).toStdString());
    ::report::SalesSummaryResponse reply;
    // The client and the call are named locals, so they live in the coroutine's frame until the
    // reply arrives. The reply is declared outside the block because the conversion below needs
    // it.
    try {
        auto c = reportClient(m_container);
        auto call = c.getSalesSummary(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwReportError(e);
    }
    SalesSummaryEntity s;
    s.current = kpisFromWire(reply.current());
    s.previous = kpisFromWire(reply.previous());
    s.granularity = QString::fromStdString(reply.granularity());
    s.series = seriesFromWire(reply.series());
    s.previousSeries = seriesFromWire(reply.previousseries());
    for (const auto& h : reply.hours()) s.hours.append({h.hour(), h.totalcents()});
    for (const auto& p : reply.payments()) {
        s.payments.append({QString::fromStdString(p.label()), p.amountcents(), p.iscashequivalent()});
    }
    for (const auto& p : reply.topproducts()) s.topProducts.append(topProductFromWire(p));
    for (const auto& st : reply.stores()) {
        // Filled by position as well: name, total, count, previous total. Swapping two of the
        // numbers could still compile, so check the entity when changing this.
        s.stores.append({QString::fromStdString(st.storename()), st.totalcents(), st.salecount(), st.previoustotalcents()});
    }
    for (const auto& a : reply.alerts()) {
        // An alert kind this app does not know is skipped, so a server that sends a new kind does
        // not break the summary.
        if (auto kind = salesAlertKindFromWire(QString::fromStdString(a.kind()))) {
            s.alerts.append({*kind, a.count(), a.amountcents()});
        }
    }
    co_return s;
}

QCoro::Task<SalesListResult> ReportGrpcDatasource::listSales(SalesPeriod period, QString storeId, QString search,
                                                             QString paymentMethod, bool onlyDiscounted, int page) {
    ::report::ListSalesRequest request;
    fillReportScope(request, period, storeId);
    // Unlike the shop, search and payment method are set even when empty. The page number is
    // passed on as the caller gave it.
    request.set_search(search.toStdString());
    request.set_paymentmethod(paymentMethod.toStdString());
    request.set_onlydiscounted(onlyDiscounted);
    request.set_page(page);
    request.set_pagesize(kPageSize);
    ::report::ListSalesResponse reply;
    try {
        auto c = reportClient(m_container);
        auto call = c.listSales(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwReportError(e);
    }
    SalesListResult out;
    for (const auto& item : reply.sales()) out.sales.append(saleListItemFromWire(item));
    // Total and amount come from the reply, since the list holds just the requested page and its
    // size would not give the full count.
    out.total = reply.total();
    out.totalCents = reply.totalcents();
    co_return out;
}

QCoro::Task<SaleDetailEntity> ReportGrpcDatasource::getSaleDetail(QString id) {
    ::report::GetSaleDetailRequest request;
    request.set_id(id.toStdString());
    ::report::SaleDetailResponse reply;
    try {
        auto c = reportClient(m_container);
        auto call = c.getSaleDetail(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwReportError(e);
    }
    SaleDetailEntity d;
    // A reply without a summary yields an empty protobuf message whose sale time is blank, so this
    // line throws instead of returning a detail without its sale.
    d.summary = saleListItemFromWire(reply.summary());
    for (const auto& l : reply.lines()) {
        SaleDetailLineEntity line;
        line.name = QString::fromStdString(l.name());
        line.sku = QString::fromStdString(l.sku());
        line.isService = l.isservice();
        line.quantity = l.quantity();
        line.weightQty = l.weightqty();
        line.weightUnit = QString::fromStdString(l.weightunit());
        line.unitPriceCents = l.unitpricecents();
        line.manualDiscountReason = QString::fromStdString(l.manualdiscountreason());
        line.lineTotalCents = l.linetotalcents();
        line.grossCents = l.grosscents();
        // Each line keeps its own discounts with label and amount, apart from the reason for a
        // manual discount.
        for (const auto& disc : l.discounts()) line.discounts.append({QString::fromStdString(disc.label()), disc.amountcents()});
        d.lines.append(line);
    }
    for (const auto& p : reply.payments()) {
        d.payments.append({QString::fromStdString(p.label()), p.amountcents(), QString::fromStdString(p.reference())});
    }
    d.netCents = reply.netcents();
    d.taxCents = reply.taxcents();
    d.exemptCents = reply.exemptcents();
    co_return d;
}

QCoro::Task<ProductSalesResult> ReportGrpcDatasource::listProductSales(SalesPeriod period, ProductSort sort,
                                                                       QString storeId) {
    ::report::ListProductSalesRequest request;
    fillReportScope(request, period, storeId);
    // The sort is sent by name and left to the server; the rows are kept in the order they arrive.
    request.set_sortby(productSortName(sort).toStdString());
    request.set_limit(kRowLimit);
    ::report::ListProductSalesResponse reply;
    try {
        auto c = reportClient(m_container);
        auto call = c.listProductSales(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwReportError(e);
    }
    ProductSalesResult out;
    for (const auto& p : reply.products()) out.products.append(topProductFromWire(p));
    // Can be larger than the number of rows, because the request asks for at most kRowLimit of
    // them.
    out.total = reply.total();
    out.periodTotalCents = reply.periodtotalcents();
    out.withoutCost = reply.withoutcost();
    co_return out;
}

QCoro::Task<UnsoldProductsResult> ReportGrpcDatasource::listUnsoldProducts(SalesPeriod period, QString storeId) {
    ::report::ListUnsoldProductsRequest request;
    fillReportScope(request, period, storeId);
    request.set_limit(kRowLimit);
    ::report::ListUnsoldProductsResponse reply;
    try {
        auto c = reportClient(m_container);
        auto call = c.listUnsoldProducts(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwReportError(e);
    }
    UnsoldProductsResult out;
    for (const auto& p : reply.products()) {
        UnsoldProductEntity u;
        u.productId = QString::fromStdString(p.productid());
        u.name = QString::fromStdString(p.name());
        u.stock = p.stock();
        u.costCents = p.costcents();
        // Stays unset when the server sends no last sale, while malformed text fails the whole
        // report.
        u.lastSoldAt = reportOptionalWireTime(p.lastsoldat());
        u.stockValueCents = p.stockvaluecents();
        out.products.append(u);
    }
    out.total = reply.total();
    out.stockValueCents = reply.stockvaluecents();
    out.withoutCost = reply.withoutcost();
    co_return out;
}

QCoro::Task<CashSessionsResult> ReportGrpcDatasource::listCashSessions(SalesPeriod period, QString storeId) {
    ::report::ListCashSessionsRequest request;
    fillReportScope(request, period, storeId);
    // With the offset fixed at 0 this asks for the first kRowLimit sessions; there is no further
    // page.
    request.set_limit(kRowLimit);
    request.set_offset(0);
    ::report::ListCashSessionsResponse reply;
    try {
        auto c = reportClient(m_container);
        auto call = c.listCashSessions(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwReportError(e);
    }
    CashSessionsResult out;
    for (const auto& s : reply.sessions()) {
        CashSessionReportEntity e;
        e.storeName = QString::fromStdString(s.storename());
        e.deviceName = QString::fromStdString(s.devicename());
        e.cashierName = QString::fromStdString(s.cashiername());
        e.closedByName = QString::fromStdString(s.closedbyname());
        e.openingCashCents = s.openingcashcents();
        e.expectedCashCents = s.expectedcashcents();
        e.countedCashCents = s.countedcashcents();
        e.differenceCents = s.differencecents();
        e.hasCount = s.hascount();
        // Compared exactly: any status other than "open" counts as not open.
        e.isOpen = s.status() == "open";
        e.openedAt = reportWireTime(s.openedat());
        // May be blank, unlike the opening time above, which throws when it is missing.
        e.closedAt = reportOptionalWireTime(s.closedat());
        e.saleCount = s.salecount();
        e.salesTotalCents = s.salestotalcents();
        e.closingNotes = QString::fromStdString(s.closingnotes());
        out.sessions.append(e);
    }
    // The totals are the server's own figures. Adding up the rows instead could fall short, since
    // the request limits them.
    out.totals.total = reply.total();
    out.totals.differenceTotalCents = reply.differencetotalcents();
    out.totals.countedCount = reply.countedcount();
    out.totals.shortCount = reply.shortcount();
    out.totals.shortTotalCents = reply.shorttotalcents();
    out.totals.overCount = reply.overcount();
    out.totals.overTotalCents = reply.overtotalcents();
    out.totals.openCount = reply.opencount();
    out.totals.uncountedCount = reply.uncountedcount();
    co_return out;
}

// The datasource is given the container itself, not a finished client, because its methods build
// the client at each call.
Provider<ReportGrpcDatasource> reportGrpcDatasourceProvider(
    "reportGrpcDatasourceProvider", [](Container& c) { return std::make_shared<ReportGrpcDatasource>(c); });

}  // namespace palvenor
