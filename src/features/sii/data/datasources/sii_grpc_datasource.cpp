/*
 * Each operation fills a protobuf request from Qt values, builds its own client, awaits one unary
 * call and hands back the reply, raw or converted to the feature's entities and DTOs. A gRPC
 * failure is caught inside the coroutine and goes to throwSiiError, which picks an exception from
 * the operation's table and falls back to throwCommon. Two answers mean "nothing there" instead of
 * failure and come back as an empty optional: no signing material and no matching document.
 * Nothing is kept between calls except the reference to the container.
 */
#include "features/sii/data/datasources/sii_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/checked_int.h"
#include "core/grpc/clients/sii_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/wire_text.h"

namespace palvenor {

namespace {

using api::wire;
using api::text;

// Two tables, online and signingMaterial, answer code 7 with this same text.
const QString kNotAllowed = QStringLiteral("Este terminal no está autorizado para firmar documentos.");
const QString kExhausted = QStringLiteral("No hay folios disponibles. Carga un nuevo CAF.");


// The last step for every table. In gRPC 14 is UNAVAILABLE and 4 is DEADLINE_EXCEEDED; any other
// code becomes an UnknownSiiException with the server's text. When that text is empty the number
// is shown instead, so code 13 reads "Error desconocido (13)".
[[noreturn]] void throwCommon(const api::GrpcError& error) {
    switch (error.code()) {
    case 14:
        throw SiiUnavailableException(QStringLiteral("No se pudo conectar con el servidor."));
    case 4:
        throw SiiTimeoutException(QStringLiteral("La solicitud tardó demasiado. Intenta de nuevo."));
    default:
        throw UnknownSiiException(error.message().isEmpty()
                                      ? QStringLiteral("Error desconocido (%1)").arg(error.code())
                                      : error.message());
    }
}

// The channel is read from the container on each call and the interceptor is created anew. Callers
// that pass no defaults get a plain CallOptions, without the folio timeout.
api::SiiServiceClient makeClient(Container& container, api::CallOptions defaults = {}) {
    return api::SiiServiceClient(container.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(container),
                                 std::move(defaults));
}

// The folio calls a cashier waits for before a charge ("Obteniendo folios…"): a server that takes
// the connection but never answers is given up in time to offer charging without folios.
api::CallOptions folioCallOptions() {
    api::CallOptions options;
    // At 5000 ms a call, a folio check that makes both of its calls waits about 10 seconds at
    // worst.
    options.timeout = kSiiFolioCallTimeout;
    return options;
}

SiiCertEntity toCertEntity(const ::sii::SiiCertItem& item) {
    SiiCertEntity cert;
    cert.id = text(item.id());
    cert.orgId = text(item.orgid());
    cert.holderName = text(item.holdername());
    cert.holderRut = text(item.holderrut());
    // A missing or unreadable date gives no value here, so one bad date does not make the whole
    // list fail.
    cert.validFrom = parseSiiDate(text(item.validfrom()));
    cert.validUntil = parseSiiDate(text(item.validuntil()));
    cert.active = item.active();
    cert.updatedAt = parseSiiDate(text(item.updatedat()));
    return cert;
}

SiiFolioEntity toFolioEntity(const ::sii::SiiFolioItem& item) {
    SiiFolioEntity folio;
    folio.authDate = parseSiiDate(text(item.authdate()));
    folio.dteCode = item.dtecode();
    folio.startNum = item.startnum();
    folio.endNum = item.endnum();
    folio.leasedCount = item.leasedcount();
    folio.preSystemCount = item.presystemcount();
    return folio;
}

QList<SiiCertEntity> toCerts(const ::sii::ListSiiCertsResponse& reply) {
    QList<SiiCertEntity> certs;
    certs.reserve(reply.certs_size());
    for (const auto& item : reply.certs()) certs.append(toCertEntity(item));
    return certs;
}

}  // namespace

// The table is tried first, and a code it does not name leaves the switch for throwCommon. Code 8,
// for example, means exhausted folios under online and lease, but under common it ends as an
// UnknownSiiException.
void throwSiiError(const api::GrpcError& error, SiiErrorMap map) {
    const int code = error.code();
    switch (map) {
    case SiiErrorMap::online:
        if (code == 5) throw SiiDocumentNotFoundException(QStringLiteral("La venta aún no tiene boleta emitida."));
        if (code == 7) throw SiiDeviceNotAllowedException(kNotAllowed);
        if (code == 8) throw SiiFoliosExhaustedException(kExhausted);
        // FAILED_PRECONDITION: the server's own reason is preferred, and the fixed text only fills
        // in for an empty one.
        if (code == 9) {
            throw SiiRejectedException(error.message().isEmpty() ? QStringLiteral("El servidor rechazó la boleta.")
                                                                 : error.message());
        }
        break;
    case SiiErrorMap::lease:
        // Code 7 has no entry here, so a refused terminal surfaces as an UnknownSiiException with
        // the server's text.
        if (code == 8) throw SiiFoliosExhaustedException(kExhausted);
        break;
    case SiiErrorMap::signingMaterial:
        // 5 is no failure: the caller handles it before coming here.
        if (code == 7) throw SiiDeviceNotAllowedException(kNotAllowed);
        break;
    case SiiErrorMap::common:
        break;
    }
    // Reached by every break above. It throws in all cases, which is what lets this function be
    // [[noreturn]] too.
    throwCommon(error);
}

std::optional<QDateTime> parseSiiDate(const QString& value) {
    // Text made only of spaces counts as empty after this.
    const QString s = value.trimmed();
    if (s.isEmpty()) return std::nullopt;
    // The formats are tried in turn, and each later one runs only while the result is still
    // invalid.
    QDateTime parsed = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(s, Qt::ISODate);
    if (!parsed.isValid()) {
        // The day's first moment in local time, which is not 00:00 where a clock change skips
        // midnight.
        const QDate date = QDate::fromString(s, Qt::ISODate);
        if (date.isValid()) parsed = date.startOfDay();
    }
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

// The parameters of these coroutines are taken by value on purpose: they are then stored in the
// coroutine frame and stay valid after a suspension, when a reference to a caller's temporary
// would dangle.
QCoro::Task<::sii::GetBoletaTimbreResponse> SiiGrpcDatasource::getBoletaTimbre(QString saleLocalId, int dteCode,
                                                                              int columns) {
    ::sii::GetBoletaTimbreRequest request;
    request.set_salelocalid(wire(saleLocalId));
    request.set_dtecode(dteCode);
    request.set_columns(columns);
    // Both module values are the same for every caller; only columns varies.
    request.set_modulepxx(2);
    request.set_modulepxy(6);
    // A local of the coroutine, so the client stays alive while the call is suspended.
    auto client = makeClient(m_container);
    ::sii::GetBoletaTimbreResponse reply;
    try {
        auto call = client.getBoletaTimbre(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        // Since this never returns, the co_return below is reached only after a successful call.
        // Exceptions other than GrpcError pass through unmapped.
        throwSiiError(error, SiiErrorMap::online);
    }
    co_return reply;
}

QCoro::Task<QByteArray> SiiGrpcDatasource::renderBoletaPdf(QString saleLocalId, int dteCode) {
    ::sii::RenderBoletaPdfRequest request;
    request.set_salelocalid(wire(saleLocalId));
    request.set_dtecode(dteCode);
    // The format is fixed; callers cannot choose another.
    request.set_format("80mm");
    auto client = makeClient(m_container);
    ::sii::RenderBoletaPdfResponse reply;
    try {
        auto call = client.renderBoletaPdf(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSiiError(error, SiiErrorMap::online);
    }
    // Copies the bytes out before the reply is destroyed with the coroutine. The explicit length
    // matters because a PDF may contain zero bytes, at which a plain C string would end.
    co_return QByteArray(reply.pdf().data(), qsizetype(reply.pdf().size()));
}

QCoro::Task<::sii::IssueBoletaOnlineResponse> SiiGrpcDatasource::issueBoletaOnline(
    QString deviceId, QString saleLocalId, QString environment, QList<::sii::OnlineBoletaLine> lines) {
    ::sii::IssueBoletaOnlineRequest request;
    request.set_deviceid(wire(deviceId));
    request.set_salelocalid(wire(saleLocalId));
    // The document code is fixed here, whereas leaseFolios and getBoletaTimbre take it from the
    // caller.
    request.set_dtecode(39);
    request.set_environment(wire(environment));
    // The lines are copied in the order given; an empty list still makes the call.
    for (const auto& line : lines) *request.add_lines() = line;
    auto client = makeClient(m_container);
    ::sii::IssueBoletaOnlineResponse reply;
    try {
        auto call = client.issueBoletaOnline(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSiiError(error, SiiErrorMap::online);
    }
    co_return reply;
}

// The reply is handed back as it came and is not compared with wantCount, so a caller that needs a
// minimum has to check it.
QCoro::Task<::sii::LeaseFoliosResponse> SiiGrpcDatasource::leaseFolios(QString deviceId, int dteCode,
                                                                      QString environment, int wantCount) {
    ::sii::LeaseFoliosRequest request;
    request.set_deviceid(wire(deviceId));
    request.set_dtecode(dteCode);
    request.set_wantcount(wantCount);
    request.set_environment(wire(environment));
    auto client = makeClient(m_container, folioCallOptions());
    ::sii::LeaseFoliosResponse reply;
    try {
        auto call = client.leaseFolios(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        // With this table the caller can tell "no folios left" (code 8) from "no answer in time"
        // (code 4), which arrive as different exception types.
        throwSiiError(error, SiiErrorMap::lease);
    }
    co_return reply;
}

QCoro::Task<QList<DeviceLeaseDto>> SiiGrpcDatasource::listDeviceLeases(QString deviceId, QString environment) {
    ::sii::ListDeviceLeasesRequest request;
    request.set_deviceid(wire(deviceId));
    request.set_dtecode(0);  // every document code; narrowing is the caller's
    request.set_environment(wire(environment));
    auto client = makeClient(m_container, folioCallOptions());
    ::sii::ListDeviceLeasesResponse reply;
    try {
        auto call = client.listDeviceLeases(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSiiError(error, SiiErrorMap::common);
    }
    QList<DeviceLeaseDto> leases;
    leases.reserve(reply.leases_size());
    for (const auto& item : reply.leases()) {
        // The values fill DeviceLeaseDto by position. Several neighbours are plain numbers, so a
        // changed order here or in the struct could compile and still mix up the lease's start,
        // end and next folio.
        leases.append({text(item.leaseid()), item.dtecode(), item.leasestart(), item.leaseend(), item.nextfolio(),
                       text(item.cafb64()), text(item.status())});
    }
    co_return leases;
}

QCoro::Task<::sii::ReportFolioConsumptionResponse> SiiGrpcDatasource::reportFolioConsumption(
    QList<::sii::SiiDteItem> items) {
    ::sii::ReportFolioConsumptionRequest request;
    // All items travel in one request, so a gRPC failure is reported for the whole batch and not
    // for a single item.
    for (const auto& item : items) *request.add_items() = item;
    auto client = makeClient(m_container);
    ::sii::ReportFolioConsumptionResponse reply;
    try {
        auto call = client.reportFolioConsumption(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSiiError(error, SiiErrorMap::common);
    }
    co_return reply;
}

// Having no material is an ordinary outcome, given as an empty optional. Every other failure
// throws, with code 7 saying that the terminal is not allowed.
QCoro::Task<std::optional<SigningMaterialDto>> SiiGrpcDatasource::getSigningMaterial(QString deviceId) {
    ::sii::GetSigningMaterialRequest request;
    request.set_deviceid(wire(deviceId));
    auto client = makeClient(m_container);
    ::sii::GetSigningMaterialResponse reply;
    // Keeps "no material" apart from a reply whose fields happen to be empty.
    bool none = false;
    try {
        auto call = client.getSigningMaterial(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        if (error.code() != 5) throwSiiError(error, SiiErrorMap::signingMaterial);
        none = true;  // this terminal has no signing material
    }
    if (none) co_return std::nullopt;
    // Three texts filled by position: swapping two would compile and pass the password off as
    // another field.
    co_return SigningMaterialDto{text(reply.certid()), text(reply.certpfxb64()), text(reply.certpassword())};
}

QCoro::Task<QList<SiiCertEntity>> SiiGrpcDatasource::listCerts() {
    auto client = makeClient(m_container);
    ::sii::ListSiiCertsResponse reply;
    try {
        auto call = client.listCerts(::sii::ListSiiCertsRequest());
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSiiError(error, SiiErrorMap::common);
    }
    co_return toCerts(reply);
}

// The marker goes out as the caller gave it, without being parsed. The reply has the same type as
// in listCerts, so both share toCerts; combining the result with what is already stored is up to
// the caller.
QCoro::Task<QList<SiiCertEntity>> SiiGrpcDatasource::listCertsSync(QString lastUpdatedAt) {
    ::sii::ListSiiCertsSyncRequest request;
    request.set_lastupdatedat(wire(lastUpdatedAt));
    auto client = makeClient(m_container);
    ::sii::ListSiiCertsResponse reply;
    try {
        auto call = client.listCertsSync(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSiiError(error, SiiErrorMap::common);
    }
    co_return toCerts(reply);
}

// Six texts in a row, so the compiler cannot catch swapped arguments. The two dates are sent
// unparsed, while the returned entity is built from the server's reply and not from these
// arguments.
QCoro::Task<SiiCertEntity> SiiGrpcDatasource::createCert(QString certPfxB64, QString certPassword, QString holderName,
                                                         QString holderRut, QString validFrom, QString validUntil) {
    ::sii::CreateSiiCertRequest request;
    request.set_holdername(wire(holderName));
    request.set_holderrut(wire(holderRut));
    request.set_validfrom(wire(validFrom));
    request.set_validuntil(wire(validUntil));
    request.set_certpfxb64(wire(certPfxB64));
    request.set_certpassword(wire(certPassword));
    auto client = makeClient(m_container);
    ::sii::SiiCertResponse reply;
    try {
        auto call = client.createCert(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSiiError(error, SiiErrorMap::common);
    }
    co_return toCertEntity(reply.cert());
}

QCoro::Task<void> SiiGrpcDatasource::deactivateCert(QString certId) {
    ::sii::DeleteSiiCertRequest request;
    request.set_id(wire(certId));
    auto client = makeClient(m_container);
    client.leaveReplyFlagToCaller();  // the answer's success flag is not read
    try {
        auto call = client.deleteCert(std::move(request));
        // The reply is dropped, so a normal return says only that the call itself did not fail.
        co_await call;
    } catch (const api::GrpcError& error) {
        throwSiiError(error, SiiErrorMap::common);
    }
}

QCoro::Task<QList<SiiFolioEntity>> SiiGrpcDatasource::listFolios(QString environment) {
    ::sii::ListSiiFoliosRequest request;
    request.set_environment(wire(environment));  // no document code: every one
    auto client = makeClient(m_container);
    ::sii::ListSiiFoliosResponse reply;
    try {
        auto call = client.listFolios(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSiiError(error, SiiErrorMap::common);
    }
    QList<SiiFolioEntity> folios;
    folios.reserve(reply.folios_size());
    for (const auto& item : reply.folios()) folios.append(toFolioEntity(item));
    co_return folios;
}

QCoro::Task<SiiFolioEntity> SiiGrpcDatasource::createFolio(QString authDate, QString cafB64, int dteCode,
                                                           qint64 startNum, qint64 endNum, qint64 initialFolio,
                                                           QString environment) {
    ::sii::CreateSiiFolioRequest request;
    request.set_authdate(wire(authDate));
    request.set_dtecode(dteCode);
    // A plain narrowing would wrap silently, turning 4294967297 into 1. These conversions run
    // outside the try block, so an exception from one of them would not go through throwSiiError.
    request.set_startnum(api::checkedInt32(startNum, "startNum"));
    request.set_endnum(api::checkedInt32(endNum, "endNum"));
    request.set_cafb64(wire(cafB64));
    request.set_initialfolio(api::checkedInt32(initialFolio, "initialFolio"));
    request.set_environment(wire(environment));
    auto client = makeClient(m_container);
    ::sii::SiiFolioResponse reply;
    try {
        auto call = client.createFolio(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSiiError(error, SiiErrorMap::common);
    }
    co_return toFolioEntity(reply.folio());
}

// "Not found" is read from the reply's found flag. Unlike in getSigningMaterial, status code 5 is
// not turned into an empty result but thrown as an UnknownSiiException.
QCoro::Task<std::optional<DteLookupResult>> SiiGrpcDatasource::getDteByInternalCode(qint64 internalCode) {
    ::sii::GetDteByInternalCodeRequest request;
    request.set_internalcode(internalCode);
    auto client = makeClient(m_container);
    ::sii::GetDteByInternalCodeResponse reply;
    try {
        auto call = client.getDteByInternalCode(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSiiError(error, SiiErrorMap::common);
    }
    if (!reply.found()) co_return std::nullopt;  // whatever else the answer carries
    DteLookupResult result;
    result.dteCode = reply.dtecode();
    result.folio = reply.folio();
    result.status = text(reply.status());
    // Stays text, unlike the certificate and folio dates, which go through parseSiiDate.
    result.issuedAt = text(reply.issuedat());
    result.receptorRut = text(reply.receptorrut());
    result.receptorRazonSocial = text(reply.receptorrazonsocial());
    result.receptorGiro = text(reply.receptorgiro());
    result.receptorDireccion = text(reply.receptordireccion());
    result.receptorComuna = text(reply.receptorcomuna());
    result.receptorCiudad = text(reply.receptorciudad());
    for (const auto& item : reply.detalle()) {
        // Filled by position as well, so the order has to follow the members of the detail type.
        result.detalle.append({text(item.nombre()), item.cantidad(), item.precio(), item.descuentopct(),
                               item.descuentomonto(), text(item.unidadmedida()), item.exento(),
                               text(item.productid())});
        // Presence is tested, not the value: a returned quantity of 0 that was sent is stored,
        // while an absent one leaves the member as it was built. last() is the line appended just
        // above.
        if (item.has_cantidaddevuelta()) result.detalle.last().cantidadDevuelta = item.cantidaddevuelta();
        if (item.has_montodevuelto()) result.detalle.last().montoDevuelto = item.montodevuelto();
    }
    result.totalCents = reply.totalcents();
    // The tax and the net are what a note is kept within: without both the server says nothing.
    if (reply.has_montonetoacreditado() && reply.has_ivaacreditado()) {
        // The exempt amount and the total are not part of the test, so if they are absent
        // protobuf's default value is stored for them.
        result.acreditado = DteCreditedTotals{reply.montonetoacreditado(), reply.montoexentoacreditado(),
                                              reply.ivaacreditado(), reply.montototalacreditado()};
    }
    co_return result;
}

// The datasource keeps a reference to the container, which therefore has to outlive it.
Provider<SiiGrpcDatasource> siiGrpcDatasourceProvider(
    "siiGrpcDatasourceProvider", [](Container& c) { return std::make_shared<SiiGrpcDatasource>(c); });

}  // namespace palvenor
