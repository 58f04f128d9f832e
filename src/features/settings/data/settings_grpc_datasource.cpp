/*
 * Carries the organisation, its settings and its shops between the domain entities and the gRPC
 * services. A call awaits its reply inside a try block and converts it with text() and the helpers
 * below. A GrpcError is handed to throwSettingsError, which leaves by an exception in every case,
 * so code after the try runs only with a received reply. getOrgConfigSync differs from the
 * settings pair: it can answer none and keeps some texts unparsed.
 */
#include "features/settings/data/settings_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/organization_client.h"
#include "core/grpc/clients/store_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/reply_checks.h"
#include "features/settings/domain/settings_exceptions.h"
#include "core/grpc/wire_text.h"

namespace palvenor {

// The numbers are standard gRPC status codes: 5 is NOT_FOUND, 14 UNAVAILABLE and 4
// DEADLINE_EXCEEDED. Every branch must throw, because callers go on to read their reply after the
// catch block. Code 13 with an empty message becomes "Error desconocido (13)"; with a message,
// that text is used as it is.
void throwSettingsError(const api::GrpcError& error) {
    switch (error.code()) {
    case 5:
        throw SettingsNotFoundException();
    case 14:
        throw SettingsUnavailableException();
    case 4:
        throw SettingsTimeoutException();
    default:
        throw UnknownSettingsException(error.message().isEmpty()
                                           ? QStringLiteral("Error desconocido (%1)").arg(error.code())
                                           : error.message());
    }
}

namespace {

using api::wire;
using api::text;

// The id is an argument because the callers get it from different places: getOrgSettings from the
// reply, updateOrgSettings from the settings it was given. A field added to the entity has to be
// read here and written in fillSettings, or it is lost on a save.
OrgSettingsEntity settingsFrom(const ::organization::OrgSettingsData& d, QString orgId) {
    OrgSettingsEntity s;
    s.orgId = std::move(orgId);
    s.taxRatePct = d.taxratepct();
    s.scaleEncoding = parseScaleEncoding(text(d.scaleencoding()));
    s.razonSocial = text(d.razonsocial());
    s.actecoCode = text(d.actecocode());
    s.actecoDesc = text(d.actecodesc());
    s.dirOrigen = text(d.dirorigen());
    s.cmnaOrigen = text(d.cmnaorigen());
    s.ciudadOrigen = text(d.ciudadorigen());
    s.cdgSiiSucur = text(d.cdgsiisucur());
    s.fono = text(d.fono());
    s.email = text(d.email());
    s.fchResol = text(d.fchresol());
    s.nroResol = d.nroresol();
    // Unrecognised texts become none rather than a default, so "Market" with a capital reads as no
    // layout; the scale encoding above has no such state and falls back to price.
    s.sells = tryParseOrgSells(text(d.sells()));
    s.posLayout = tryParsePosLayout(text(d.poslayout()));
    return s;
}

// Counterpart of settingsFrom, without the organisation id. The whole entity is written, so a
// caller changing one setting must start from the current settings; a default-constructed entity
// would send a VAT rate of 0 and empty issuer texts.
void fillSettings(::organization::OrgSettingsData& d, const OrgSettingsEntity& s) {
    d.set_taxratepct(s.taxRatePct);
    d.set_scaleencoding(wire(scaleEncodingName(s.scaleEncoding)));
    d.set_razonsocial(wire(s.razonSocial));
    d.set_dirorigen(wire(s.dirOrigen));
    d.set_cmnaorigen(wire(s.cmnaOrigen));
    d.set_ciudadorigen(wire(s.ciudadOrigen));
    d.set_cdgsiisucur(wire(s.cdgSiiSucur));
    d.set_fono(wire(s.fono));
    d.set_email(wire(s.email));
    d.set_fchresol(wire(s.fchResol));
    d.set_nroresol(s.nroResol);
    d.set_actecocode(wire(s.actecoCode));
    d.set_actecodesc(wire(s.actecoDesc));
    d.set_sells(wire(orgSellsName(s.sells)));
    d.set_poslayout(wire(posLayoutName(s.posLayout)));
}

// Positional initialisation: the order id, name, address, commune, city, price list must match
// StoreEntity's members. All six are texts, so a swap would still compile.
StoreEntity storeFrom(const ::store::StoreItem& item) {
    return {text(item.id()),      text(item.name()), text(item.address()),
            text(item.commune()), text(item.city()), text(item.pricelistid())};
}

// An empty or unreadable stamp gives none instead of an invalid QDateTime. The format with
// milliseconds is tried first, then the one without; a text such as "yesterday" fails both.
std::optional<QDateTime> parseStamp(const QString& stamp) {
    if (stamp.isEmpty()) return std::nullopt;
    QDateTime parsed = QDateTime::fromString(stamp, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(stamp, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

}  // namespace

QCoro::Task<OrgEntity> SettingsGrpcDatasource::getOrganization() {
    api::OrganizationServiceClient client(m_container.read(api::grpcChannelProvider),
                                          api::ApiKeyInterceptor::create(m_container));
    ::organization::GetOrganizationResponse reply;
    try {
        auto call = client.getOrganization({});
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSettingsError(error);
    }
    co_return OrgEntity{text(reply.id()), text(reply.name()), text(reply.taxid()), text(reply.avatarpath())};
}

QCoro::Task<OrgEntity> SettingsGrpcDatasource::updateOrganization(OrgEntity org) {
    ::organization::UpdateOrganizationRequest request;
    request.set_name(wire(org.name));
    request.set_taxid(wire(org.taxId));
    request.set_avatarpath(wire(org.avatarPath));
    api::OrganizationServiceClient client(m_container.read(api::grpcChannelProvider),
                                          api::ApiKeyInterceptor::create(m_container));
    ::organization::UpdateOrganizationResponse reply;
    try {
        auto call = client.updateOrganization(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSettingsError(error);
    }
    co_return OrgEntity{text(reply.id()), text(reply.name()), text(reply.taxid()), text(reply.avatarpath())};
}

QCoro::Task<OrgSettingsEntity> SettingsGrpcDatasource::getOrgSettings() {
    api::OrganizationServiceClient client(m_container.read(api::grpcChannelProvider),
                                          api::ApiKeyInterceptor::create(m_container));
    ::organization::GetOrgSettingsResponse reply;
    try {
        auto call = client.getOrgSettings({});
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSettingsError(error);
    }
    co_return settingsFrom(reply.settings(), text(reply.orgid()));
}

QCoro::Task<OrgSettingsEntity> SettingsGrpcDatasource::updateOrgSettings(OrgSettingsEntity settings) {
    ::organization::UpdateOrgSettingsRequest request;
    // mutable_settings() creates the nested message inside the request and fillSettings writes
    // into it in place. The entity is not moved from, since its orgId is needed again after the
    // reply.
    fillSettings(*request.mutable_settings(), settings);
    api::OrganizationServiceClient client(m_container.read(api::grpcChannelProvider),
                                          api::ApiKeyInterceptor::create(m_container));
    ::organization::UpdateOrgSettingsResponse reply;
    try {
        auto call = client.updateOrgSettings(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSettingsError(error);
    }
    co_return settingsFrom(reply.settings(), settings.orgId);
}

QCoro::Task<std::optional<OrgConfigSync>> SettingsGrpcDatasource::getOrgConfigSync(QString lastUpdatedAt) {
    ::organization::GetOrgConfigSyncRequest request;
    request.set_lastupdatedat(wire(lastUpdatedAt));
    api::OrganizationServiceClient client(m_container.read(api::grpcChannelProvider),
                                          api::ApiKeyInterceptor::create(m_container));
    ::organization::GetOrgConfigSyncResponse reply;
    try {
        auto call = client.getOrgConfigSync(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSettingsError(error);
    }
    // Tested before the configuration is looked at: protobuf gives a default message for an unset
    // field, so an answer without a configuration would otherwise turn into one with empty texts
    // and zero numbers.
    if (!reply.changed()) co_return std::nullopt;
    const auto& config = reply.config();
    const auto& d = config.settings();
    OrgConfigSync sync;
    // Parsing and naming again leaves just two possible texts: "weight" stays "weight", while "",
    // "Weight" or an unknown word becomes "price".
    sync.scaleEncoding = scaleEncodingName(parseScaleEncoding(text(d.scaleencoding())));
    sync.taxId = text(config.taxid());
    sync.taxRatePct = d.taxratepct();
    sync.razonSocial = text(d.razonsocial());
    sync.actecoCode = text(d.actecocode());
    sync.actecoDesc = text(d.actecodesc());
    sync.dirOrigen = text(d.dirorigen());
    sync.cmnaOrigen = text(d.cmnaorigen());
    sync.ciudadOrigen = text(d.ciudadorigen());
    sync.cdgSiiSucur = text(d.cdgsiisucur());
    sync.fono = text(d.fono());
    sync.email = text(d.email());
    sync.nroResol = d.nroresol();
    // Kept as sent, unlike in settingsFrom, so an unrecognised value still reaches the receiver of
    // the configuration.
    sync.sells = text(d.sells());
    sync.posLayout = text(d.poslayout());
    sync.fchResol = text(d.fchresol());
    // Stays none when the server's stamp is empty or unreadable, so whoever keeps the watermark
    // must cope with a change that brings no new one.
    sync.updatedAt = parseStamp(text(config.updatedat()));
    co_return std::optional<OrgConfigSync>(std::move(sync));
}

QCoro::Task<QList<StoreEntity>> SettingsGrpcDatasource::listStores() {
    api::StoreServiceClient client(m_container.read(api::grpcChannelProvider),
                                   api::ApiKeyInterceptor::create(m_container));
    ::store::GetStoresByOrgResponse reply;
    try {
        auto call = client.getStoresByOrg({});
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSettingsError(error);
    }
    QList<StoreEntity> stores;
    stores.reserve(reply.stores_size());
    for (const auto& item : reply.stores()) stores.append(storeFrom(item));
    co_return stores;
}

// The given id and price list are not sent. The returned entity is built from the reply and
// carries the id the server answered, so use it in place of the argument.
QCoro::Task<StoreEntity> SettingsGrpcDatasource::createStore(StoreEntity store) {
    ::store::CreateStoreRequest request;
    request.set_name(wire(store.name));
    request.set_address(wire(store.address));
    request.set_commune(wire(store.commune));
    request.set_city(wire(store.city));
    api::StoreServiceClient client(m_container.read(api::grpcChannelProvider),
                                   api::ApiKeyInterceptor::create(m_container));
    ::store::StoreResponse reply;
    try {
        auto call = client.createStore(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSettingsError(error);
    }
    co_return storeFrom(reply.store());
}

QCoro::Task<StoreEntity> SettingsGrpcDatasource::updateStore(StoreEntity store) {
    ::store::UpdateStoreRequest request;
    // The id selects the shop to change. The price list is left out of the request, so a different
    // one in the argument has no effect.
    request.set_id(wire(store.id));
    request.set_name(wire(store.name));
    request.set_address(wire(store.address));
    request.set_commune(wire(store.commune));
    request.set_city(wire(store.city));
    api::StoreServiceClient client(m_container.read(api::grpcChannelProvider),
                                   api::ApiKeyInterceptor::create(m_container));
    ::store::StoreResponse reply;
    try {
        auto call = client.updateStore(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSettingsError(error);
    }
    co_return storeFrom(reply.store());
}

QCoro::Task<void> SettingsGrpcDatasource::deleteStore(QString id) {
    ::store::DeleteStoreRequest request;
    request.set_id(wire(id));
    api::StoreServiceClient client(m_container.read(api::grpcChannelProvider),
                                   api::ApiKeyInterceptor::create(m_container));
    // The reply check sits inside the try, so a GrpcError raised by it would be translated like
    // one from the call. The task carries no value: finishing without an exception is the sign of
    // success.
    try {
        auto call = client.deleteStore(std::move(request));
        const ::store::DeleteStoreResponse reply = co_await call;
        // A server that answers "not deleted" must not look like a deletion to the page.
        api::requireSuccess(reply);
    } catch (const api::GrpcError& error) {
        throwSettingsError(error);
    }
}

Provider<SettingsGrpcDatasource> settingsGrpcDatasourceProvider(
    "settingsGrpcDatasourceProvider", [](Container& c) { return std::make_shared<SettingsGrpcDatasource>(c); });

}  // namespace palvenor
