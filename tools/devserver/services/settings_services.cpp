// The organisation's settings side: company data and settings ("organization.OrganizationService"),
// parameters, economic activity codes and payment kinds. Values come from seed_settings.json next
// to the seed file; changes live in memory until the server stops.

#include "services/settings_services.h"

#include "acteco.pb.h"
#include "organization.pb.h"
#include "parameters.pb.h"
#include "paymentkind.pb.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace palvenor::devserver {

namespace {

// Serves four settings services from one SettingsState, built from the seed once and shared
// between them. makeSettingsServices reads the seed, publishes the payment kinds through the host
// and makes the services, whose constructors bind their methods to the router. Reads copy the
// state into a reply; writes check the request and then replace values. The state has no mutex of
// its own, so each handler locks the demo state's. An accepted change to the company or its
// settings also renews a stamp, which getOrgConfigSync compares with the one the caller sends.
std::string wire(const QString& s) {
    return s.toStdString();
}

// A missing key, or a value that is not a string, gives an empty string rather than an error.
QString text(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

// A Chilean RUT with a correct check character (dots and hyphen optional).
bool validRut(const QString& rut) {
    // Brings the accepted spellings to one form: "12.345.678-5" becomes "123456785", and a
    // lower-case k becomes the K compared below.
    QString clean = rut.trimmed().toUpper();
    clean.remove(QLatin1Char('.'));
    clean.remove(QLatin1Char('-'));
    clean.remove(QLatin1Char(' '));
    // There must be at least one body digit and the check character; this also keeps back() off an
    // empty string.
    if (clean.size() < 2) return false;
    const QString body = clean.left(clean.size() - 1);
    const QChar check = clean.back();
    bool digits = false;
    // The number itself is thrown away; the conversion only tells whether the body is numeric, and
    // it also fails for a body too long for 64 bits.
    body.toLongLong(&digits);
    if (!digits) return false;
    int sum = 0;
    int factor = 2;
    // Weights run 2 to 7 from the rightmost digit and then start again at 2. For 12345678 the sum
    // is 8*2 + 7*3 + 6*4 + 5*5 + 4*6 + 3*7 + 2*2 + 1*3 = 138.
    for (int i = body.size() - 1; i >= 0; --i) {
        sum += body[i].digitValue() * factor;
        factor = factor == 7 ? 2 : factor + 1;
    }
    // The result lies between 1 and 11, and the two values that are not single digits get 0 and K.
    // With the sum 138 the remainder is 6, so the expected character is 5; a sum divisible by 11
    // gives 11 and so 0.
    const int rest = 11 - sum % 11;
    const QChar expected = rest == 11 ? QLatin1Char('0') : rest == 10 ? QLatin1Char('K') : QChar('0' + rest);
    return check == expected;
}

}  // namespace

// Only builds the path, in the folder of the default seed file; it does not look whether the file
// is there.
QString settingsSeedFile() {
    return QFileInfo(defaultSeedFile()).absoluteDir().filePath(QStringLiteral("seed_settings.json"));
}

QJsonObject readSettingsSeed(const QString& path) {
    return readSeedObject(path, "settings seed");
}

namespace {

// What the settings services change, shared by them; guarded by the demo state's mutex.
struct SettingsState {
    QString avatarPath;
    organization::OrgSettingsData settings;
    // An opaque mark for getOrgConfigSync, which tests it for equality only. Changes to the
    // parameters or the payment kinds leave it as it is.
    QString settingsUpdatedAt;
    parameters::GetParametersResponse parameters;
    std::vector<acteco::ActecoItem> acteco;
    std::vector<paymentkind::PaymentKindItem> paymentKinds;  // the catalogue
    QStringList orgPaymentKinds;                              // the codes the organisation accepts
};

// Fills a new state without validating it: seed values do not pass through checkSettings. Keys
// that are missing become empty text, 0 or false, except where a default is given. No lock is
// needed, since nobody else has the state yet.
std::shared_ptr<SettingsState> stateFromSeed(const QJsonObject& seed) {
    auto s = std::make_shared<SettingsState>();
    const QJsonObject org = seed.value(QLatin1String("organization")).toObject();
    s->avatarPath = text(org, "avatarPath");
    const QJsonObject os = seed.value(QLatin1String("organizationSettings")).toObject();
    auto& d = s->settings;
    // A percentage, not a fraction: 19.0 means 19 %, the same scale checkSettings tests against 0
    // to 100.
    d.set_taxratepct(os.value(QLatin1String("taxRatePct")).toDouble(19.0));
    d.set_scaleencoding(wire(text(os, "scaleEncoding")));
    d.set_razonsocial(wire(text(os, "razonSocial")));
    d.set_dirorigen(wire(text(os, "dirOrigen")));
    d.set_cmnaorigen(wire(text(os, "cmnaOrigen")));
    d.set_ciudadorigen(wire(text(os, "ciudadOrigen")));
    d.set_cdgsiisucur(wire(text(os, "cdgSiiSucur")));
    d.set_fono(wire(text(os, "fono")));
    d.set_email(wire(text(os, "email")));
    d.set_fchresol(wire(text(os, "fchResol")));
    d.set_nroresol(os.value(QLatin1String("nroResol")).toInt());
    d.set_actecocode(wire(text(os, "actecoCode")));
    d.set_actecodesc(wire(text(os, "actecoDesc")));
    d.set_sells(wire(text(os, "sells")));
    d.set_poslayout(wire(text(os, "posLayout")));
    s->settingsUpdatedAt = text(os, "updatedAt");
    // The stamp must not stay empty: getOrgConfigSync takes an empty stamp from the caller as "has
    // nothing yet", so a caller handing an empty one back would get the full configuration each
    // time.
    if (s->settingsUpdatedAt.isEmpty()) s->settingsUpdatedAt = DemoState::nowIso();

    const QJsonObject p = seed.value(QLatin1String("parameters")).toObject();
    // The defaults here serve a seed without parameters; 100 and 3 lie inside the ranges
    // updateParameters accepts.
    s->parameters.set_defaultleasesize(p.value(QLatin1String("defaultLeaseSize")).toInt(100));
    s->parameters.set_blindcashcount(p.value(QLatin1String("blindCashCount")).toBool(true));
    s->parameters.set_requireopenshift(p.value(QLatin1String("requireOpenShift")).toBool(false));
    s->parameters.set_commitmentnotifydaysbefore(p.value(QLatin1String("commitmentNotifyDaysBefore")).toInt(3));

    for (const auto& v : seed.value(QLatin1String("acteco")).toArray()) {
        // Each entry is an array of code and description, in that order; one that is too short
        // gives empty text for what it lacks.
        const QJsonArray pair = v.toArray();
        acteco::ActecoItem item;
        item.set_codigo(wire(pair.at(0).toString()));
        item.set_descripcion(wire(pair.at(1).toString()));
        s->acteco.push_back(std::move(item));
    }
    for (const auto& v : seed.value(QLatin1String("paymentKinds")).toArray()) {
        const QJsonObject k = v.toObject();
        paymentkind::PaymentKindItem item;
        item.set_code(wire(text(k, "code")));
        item.set_label(wire(text(k, "label")));
        item.set_description(wire(text(k, "description")));
        item.set_requiresreference(k.value(QLatin1String("requiresReference")).toBool());
        item.set_requireschange(k.value(QLatin1String("requiresChange")).toBool());
        item.set_allowspartial(k.value(QLatin1String("allowsPartial")).toBool());
        item.set_iscashequivalent(k.value(QLatin1String("isCashEquivalent")).toBool());
        s->paymentKinds.push_back(std::move(item));
    }
    // Codes are taken as written, without a look at the catalogue; updateOrgPaymentKinds does make
    // that check for later changes.
    for (const auto& v : seed.value(QLatin1String("orgPaymentKinds")).toArray()) s->orgPaymentKinds << v.toString();
    return s;
}

// Throws status 3 at the first field that breaks a rule and returns quietly otherwise. It reads
// nothing but its argument, so it can run before the lock is taken.
void checkSettings(const organization::OrgSettingsData& d) {
    if (d.taxratepct() < 0 || d.taxratepct() > 100) {
        throw CallError(3, QStringLiteral("La tasa de IVA debe estar entre 0 y 100."));
    }
    // This field is required: an empty value is refused, unlike the sales type and the layout
    // below.
    const QString scale = str(d.scaleencoding());
    if (scale != QLatin1String("price") && scale != QLatin1String("weight")) {
        throw CallError(3, QStringLiteral("Codificación de balanza inválida."));
    }
    // The empty string in the list, here and in the layouts, lets the field be left unset.
    static const QStringList sells = {QString(), QStringLiteral("products"), QStringLiteral("services"),
                                      QStringLiteral("both")};
    if (!sells.contains(str(d.sells()))) throw CallError(3, QStringLiteral("Tipo de venta inválido."));
    static const QStringList layouts = {QString(), QStringLiteral("cafe"), QStringLiteral("market")};
    if (!layouts.contains(str(d.poslayout()))) throw CallError(3, QStringLiteral("Diseño de punto de venta inválido."));
    const QString resolution = str(d.fchresol());
    // No date at all is accepted, but a given one must exist in the calendar: 2023-02-30 is
    // refused although its form is right.
    if (!resolution.isEmpty() && !QDate::fromString(resolution, Qt::ISODate).isValid()) {
        throw CallError(3, QStringLiteral("Fecha de resolución inválida."));
    }
    if (d.nroresol() < 0) throw CallError(3, QStringLiteral("Número de resolución inválido."));
}

// Its data sits in two places: the id, name, tax id, country and currency in the demo state's
// organization, the avatar path, settings and stamp in SettingsState. One mutex guards both, so a
// reply built from the two under a single lock is consistent.
class OrganizationService : public Service {
public:
    OrganizationService(ServiceHost& host, MethodRouter& router, std::shared_ptr<SettingsState> settings)
        : m_host(host), m_s(std::move(settings)) {
        router.bind("/organization.OrganizationService/GetOrganization", this, &OrganizationService::getOrganization);
        router.bind("/organization.OrganizationService/UpdateOrganization", this,
                    &OrganizationService::updateOrganization);
        router.bind("/organization.OrganizationService/GetOrgSettings", this, &OrganizationService::getOrgSettings);
        router.bind("/organization.OrganizationService/UpdateOrgSettings", this,
                    &OrganizationService::updateOrgSettings);
        router.bind("/organization.OrganizationService/GetOrgConfigSync", this,
                    &OrganizationService::getOrgConfigSync);
    }

    organization::GetOrganizationResponse getOrganization(const CallContext&,
                                                          const organization::GetOrganizationRequest&) {
        std::lock_guard lock(m_host.state.mutex);
        const DemoOrganization& o = m_host.state.organization;
        organization::GetOrganizationResponse reply;
        reply.set_id(wire(o.id));
        reply.set_name(wire(o.name));
        reply.set_taxid(wire(o.taxId));
        reply.set_countrycode(wire(o.countryCode));
        reply.set_currency(wire(o.currency));
        reply.set_avatarpath(wire(m_s->avatarPath));
        return reply;
    }

    // A partial update: only the fields present in the request are changed. Both checks come
    // before the first assignment, so a good name sent with a bad RUT leaves the old name in
    // place. The stamp is renewed even when the request carries no field.
    organization::UpdateOrganizationResponse updateOrganization(const CallContext&,
                                                                const organization::UpdateOrganizationRequest& request) {
        std::lock_guard lock(m_host.state.mutex);
        DemoOrganization& o = m_host.state.organization;
        const QString name = str(request.name());
        const QString taxId = str(request.taxid());
        if (request.has_name() && name.isEmpty()) throw CallError(3, QStringLiteral("La empresa necesita un nombre."));
        if (request.has_taxid() && !validRut(taxId)) throw CallError(3, QStringLiteral("RUT de la empresa inválido."));
        if (request.has_name()) o.name = name;
        // Stored as typed apart from the trim, dots and hyphen included; the cleaning in validRut
        // serves its check only.
        if (request.has_taxid()) o.taxId = taxId;
        // An empty path is accepted when the field is present, which clears the avatar.
        if (request.has_avatarpath()) m_s->avatarPath = str(request.avatarpath());
        m_s->settingsUpdatedAt = DemoState::nowIso();  // the tax id travels with the configuration
        organization::UpdateOrganizationResponse reply;
        reply.set_id(wire(o.id));
        reply.set_name(wire(o.name));
        reply.set_taxid(wire(o.taxId));
        reply.set_avatarpath(wire(m_s->avatarPath));
        return reply;
    }

    organization::GetOrgSettingsResponse getOrgSettings(const CallContext&, const organization::GetOrgSettingsRequest&) {
        std::lock_guard lock(m_host.state.mutex);
        organization::GetOrgSettingsResponse reply;
        reply.set_orgid(wire(m_host.state.organization.id));
        *reply.mutable_settings() = m_s->settings;
        return reply;
    }

    // Replaces the settings as a whole instead of merging them, so a field the caller leaves out
    // loses its stored value. A caller changing one setting has to send the others along with it.
    // The checks run first, so a refused request leaves both settings and stamp untouched.
    organization::UpdateOrgSettingsResponse updateOrgSettings(const CallContext&,
                                                              const organization::UpdateOrgSettingsRequest& request) {
        if (!request.has_settings()) throw CallError(3, QStringLiteral("Faltan los datos de configuración."));
        checkSettings(request.settings());
        std::lock_guard lock(m_host.state.mutex);
        m_s->settings = request.settings();
        m_s->settingsUpdatedAt = DemoState::nowIso();
        organization::UpdateOrgSettingsResponse reply;
        *reply.mutable_settings() = m_s->settings;
        return reply;
    }

    // Lets a caller avoid fetching a configuration it already has: it sends the stamp of its copy
    // and gets either "not changed" or the full data. The data joins the company's fields with the
    // settings, which is why writes to either must renew the stamp.
    organization::GetOrgConfigSyncResponse getOrgConfigSync(const CallContext&,
                                                            const organization::GetOrgConfigSyncRequest& request) {
        std::lock_guard lock(m_host.state.mutex);
        organization::GetOrgConfigSyncResponse reply;
        const QString since = str(request.lastupdatedat());
        // Compared for equality, not for age: a stamp that differs in any way, even a later one,
        // brings the full configuration.
        if (!since.isEmpty() && since == m_s->settingsUpdatedAt) {
            reply.set_changed(false);
            return reply;
        }
        const DemoOrganization& o = m_host.state.organization;
        reply.set_changed(true);
        auto* config = reply.mutable_config();
        config->set_id(wire(o.id));
        config->set_name(wire(o.name));
        config->set_taxid(wire(o.taxId));
        config->set_countrycode(wire(o.countryCode));
        config->set_currency(wire(o.currency));
        config->set_avatarpath(wire(m_s->avatarPath));
        *config->mutable_settings() = m_s->settings;
        // The value the caller hands back as lastUpdatedAt next time. It is read under the same
        // lock as the data, so it belongs to exactly this configuration.
        config->set_updatedat(wire(m_s->settingsUpdatedAt));
        return reply;
    }

private:
    ServiceHost& m_host;
    // The services' copies of this pointer are what keeps the state alive; the function in
    // host.paymentKinds holds only a weak one.
    std::shared_ptr<SettingsState> m_s;
};

// Keeps its values directly as the response message of GetParameters, so both methods answer with
// a plain copy of it.
class ParametersService : public Service {
public:
    ParametersService(ServiceHost& host, MethodRouter& router, std::shared_ptr<SettingsState> settings)
        : m_host(host), m_s(std::move(settings)) {
        router.bind("/parameters.ParametersService/GetParameters", this, &ParametersService::getParameters);
        router.bind("/parameters.ParametersService/UpdateParameters", this, &ParametersService::updateParameters);
    }

    parameters::GetParametersResponse getParameters(const CallContext&, const parameters::GetParametersRequest&) {
        std::lock_guard lock(m_host.state.mutex);
        return m_s->parameters;
    }

    // Overwrites all four parameters on each call; a false or a zero in the request counts as a
    // value, not as "leave it". The ranges are tested before the lock and before any assignment,
    // so a refused request changes nothing.
    parameters::GetParametersResponse updateParameters(const CallContext&,
                                                       const parameters::UpdateParametersRequest& request) {
        // Both ends are allowed: 1 and 1000 pass, 0 and 1001 do not.
        if (request.defaultleasesize() < 1 || request.defaultleasesize() > 1000) {
            throw CallError(3, QStringLiteral("El tamaño del bloque de folios debe estar entre 1 y 1000."));
        }
        if (request.commitmentnotifydaysbefore() < 0 || request.commitmentnotifydaysbefore() > 60) {
            throw CallError(3, QStringLiteral("Los días de aviso deben estar entre 0 y 60."));
        }
        std::lock_guard lock(m_host.state.mutex);
        m_s->parameters.set_defaultleasesize(request.defaultleasesize());
        m_s->parameters.set_blindcashcount(request.blindcashcount());
        m_s->parameters.set_requireopenshift(request.requireopenshift());
        m_s->parameters.set_commitmentnotifydaysbefore(request.commitmentnotifydaysbefore());
        return m_s->parameters;
    }

private:
    ServiceHost& m_host;
    std::shared_ptr<SettingsState> m_s;
};

// Read-only: the list is filled from the seed and no method here changes it. It is served whole,
// in seed order.
class ActecoService : public Service {
public:
    ActecoService(ServiceHost& host, MethodRouter& router, std::shared_ptr<SettingsState> settings)
        : m_host(host), m_s(std::move(settings)) {
        router.bind("/acteco.ActecoService/ListActeco", this, &ActecoService::listActeco);
    }

    acteco::ListActecoResponse listActeco(const CallContext&, const acteco::ListActecoRequest&) {
        std::lock_guard lock(m_host.state.mutex);
        acteco::ListActecoResponse reply;
        for (const auto& item : m_s->acteco) *reply.add_items() = item;
        return reply;
    }

private:
    ServiceHost& m_host;
    std::shared_ptr<SettingsState> m_s;
};

// Works with two lists: the catalogue, fixed once the seed is read, and the codes the organisation
// accepts, which can be replaced. A kind's details exist only in the catalogue; the second list
// holds bare codes.
class PaymentKindService : public Service {
public:
    PaymentKindService(ServiceHost& host, MethodRouter& router, std::shared_ptr<SettingsState> settings)
        : m_host(host), m_s(std::move(settings)) {
        router.bind("/paymentkind.PaymentKindService/ListPaymentKinds", this, &PaymentKindService::listPaymentKinds);
        router.bind("/paymentkind.PaymentKindService/ListOrgPaymentKinds", this,
                    &PaymentKindService::listOrgPaymentKinds);
        router.bind("/paymentkind.PaymentKindService/UpdateOrgPaymentKinds", this,
                    &PaymentKindService::updateOrgPaymentKinds);
    }

    paymentkind::ListPaymentKindsResponse listPaymentKinds(const CallContext&,
                                                           const paymentkind::ListPaymentKindsRequest& request) {
        std::lock_guard lock(m_host.state.mutex);
        paymentkind::ListPaymentKindsResponse reply;
        for (const auto& kind : m_s->paymentKinds) {
            // The filter walks the catalogue, so enabled kinds come in catalogue order, not in the
            // order the organisation listed them, and an accepted code missing from the catalogue
            // does not appear.
            if (request.onlyenabled() && !m_s->orgPaymentKinds.contains(str(kind.code()))) continue;
            *reply.add_paymentkinds() = kind;
        }
        return reply;
    }

    paymentkind::ListOrgPaymentKindsResponse listOrgPaymentKinds(const CallContext&,
                                                                 const paymentkind::ListOrgPaymentKindsRequest&) {
        std::lock_guard lock(m_host.state.mutex);
        paymentkind::ListOrgPaymentKindsResponse reply;
        for (const QString& code : m_s->orgPaymentKinds) reply.add_codes(wire(code));
        return reply;
    }

    // Replaces the accepted codes with those of the request; an empty request therefore leaves
    // none accepted. The new list is built aside and assigned only after the last code has passed,
    // so one unknown code keeps the old list whole.
    paymentkind::UpdateOrgPaymentKindsResponse updateOrgPaymentKinds(
        const CallContext&, const paymentkind::UpdateOrgPaymentKindsRequest& request) {
        std::lock_guard lock(m_host.state.mutex);
        QStringList codes;
        for (const auto& c : request.codes()) {
            const QString code = str(c);
            // Both sides are trimmed before comparing, but upper and lower case still count as
            // different.
            const bool known = std::any_of(m_s->paymentKinds.begin(), m_s->paymentKinds.end(),
                                           [&](const auto& k) { return str(k.code()) == code; });
            if (!known) throw CallError(3, QStringLiteral("Medio de pago desconocido: %1").arg(code));
            // Drops repeats and keeps the first position: codes A, B, A are stored as A, B.
            if (!codes.contains(code)) codes << code;
        }
        m_s->orgPaymentKinds = codes;
        paymentkind::UpdateOrgPaymentKindsResponse reply;
        reply.set_success(true);
        return reply;
    }

private:
    ServiceHost& m_host;
    std::shared_ptr<SettingsState> m_s;
};

}  // namespace

// The state is built before anything that refers to it. After the return the local pointer is gone
// and the services in the result own the state together.
std::vector<std::unique_ptr<Service>> makeSettingsServices(ServiceHost& host, MethodRouter& router) {
    auto state = stateFromSeed(readSettingsSeed(settingsSeedFile()));
    // Lists the whole catalogue, whether or not the organisation accepts a kind. The weak pointer
    // keeps this function from extending the state's life, while host is captured by reference and
    // must outlive any call.
    host.paymentKinds = [&host, weak = std::weak_ptr<SettingsState>(state)] {
        std::vector<std::tuple<QString, QString, bool>> out;
        // Holds the state for the length of the call; once the services are gone there is nothing
        // to lock and the answer is an empty list.
        const auto s = weak.lock();
        if (!s) return out;
        std::lock_guard lock(host.state.mutex);
        for (const auto& kind : s->paymentKinds) {
            out.emplace_back(str(kind.code()), str(kind.label()), kind.iscashequivalent());
        }
        return out;
    };
    std::vector<std::unique_ptr<Service>> services;
    services.push_back(std::make_unique<OrganizationService>(host, router, state));
    services.push_back(std::make_unique<ParametersService>(host, router, state));
    services.push_back(std::make_unique<ActecoService>(host, router, state));
    services.push_back(std::make_unique<PaymentKindService>(host, router, state));
    return services;
}

}  // namespace palvenor::devserver
