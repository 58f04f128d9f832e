/*
 * Builds the development server's in-memory state from a JSON seed and looks things up in it.
 * Loading is strict: an unreadable file or a record that fails its checks throws, so a caller gets
 * either a complete state or an exception. The find methods scan linearly and return a pointer
 * into the state's own containers, or null, so a caller can edit the record in place but must not
 * keep the pointer once that container changes. Ids, tokens and timestamps for new records are
 * made here too.
 */
#include "demo_state.h"

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUuid>

#include <atomic>
#include <stdexcept>

namespace palvenor::devserver {

namespace {
// A missing key and a value that is not a string both give an empty string, so the isEmpty checks
// of the loader cover both.
QString text(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

QStringList texts(const QJsonObject& o, const char* key) {
    QStringList out;
    for (const auto& v : o.value(QLatin1String(key)).toArray()) out << v.toString();
    return out;
}

void require(bool ok, const QString& what) {
    if (!ok) throw std::runtime_error("seed: " + what.toStdString());
}
}  // namespace

QString defaultSeedFile() {
    return QStringLiteral(PALVENOR_DEVSERVER_SEED_FILE);
}

// Members are moved one by one, so a field added to the class must be added here as well, or a
// moved state would hold that field's default value.
DemoState::DemoState(DemoState&& other) noexcept
    : seed(std::move(other.seed)),
      organization(std::move(other.organization)),
      priceLists(std::move(other.priceLists)),
      stores(std::move(other.stores)),
      roles(std::move(other.roles)),
      users(std::move(other.users)),
      devices(std::move(other.devices)),
      sessions(std::move(other.sessions)),
      resetCodes(std::move(other.resetCodes)) {}

QJsonObject readSeedObject(const QString& path, const char* what) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("cannot read the ") + what + " " + path.toStdString());
    }
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON whose root is an array is refused too; the message then carries the parser's "no
    // error" text.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        throw std::runtime_error(std::string(what) + ": not a JSON object (" + error.errorString().toStdString() + ")");
    }
    return doc.object();
}

DemoState DemoState::fromSeedFile(const QString& path) {
    return fromSeed(readSeedObject(path, "seed file"));
}

DemoState DemoState::fromSeed(const QJsonObject& seed) {
    DemoState state;
    state.seed = seed;
    const QJsonObject org = seed.value(QLatin1String("organization")).toObject();
    state.organization = {text(org, "id"), text(org, "name"), text(org, "taxId"), text(org, "countryCode"),
                          text(org, "currency"), org.value(QLatin1String("suspended")).toBool()};
    require(!state.organization.id.isEmpty(), QStringLiteral("organization.id is missing"));
    state.priceLists = seed.value(QLatin1String("priceLists")).toArray();
    for (const auto& v : seed.value(QLatin1String("stores")).toArray()) {
        const QJsonObject s = v.toObject();
        state.stores.push_back({text(s, "id"), text(s, "name"), text(s, "address"), text(s, "commune"),
                                text(s, "city"), text(s, "priceListId")});
        require(!state.stores.back().id.isEmpty(), QStringLiteral("a store without id"));
    }
    // Roles are loaded before users because each user's roleId is looked up among them below.
    for (const auto& v : seed.value(QLatin1String("roles")).toArray()) {
        const QJsonObject r = v.toObject();
        // A role or user that does not say whether it is active counts as active.
        state.roles.push_back({text(r, "id"), text(r, "name"), text(r, "description"),
                               r.value(QLatin1String("active")).toBool(true), texts(r, "permissions")});
        require(!state.roles.back().id.isEmpty(), QStringLiteral("a role without id"));
    }
    for (const auto& v : seed.value(QLatin1String("users")).toArray()) {
        const QJsonObject u = v.toObject();
        DemoUser user{text(u, "id"), text(u, "username"), text(u, "email"), text(u, "name"), text(u, "lastName"),
                      text(u, "roleId"), texts(u, "storeIds"), u.value(QLatin1String("forceChangePassword")).toBool(),
                      text(u, "passwordHash"), u.value(QLatin1String("active")).toBool(true)};
        // An empty roleId is allowed and means a user without a role; any other must name a role
        // already loaded.
        require(user.roleId.isEmpty() || state.findRole(user.roleId),
                QStringLiteral("user %1 names an unknown role").arg(user.username));
        require(!user.id.isEmpty() && !user.username.isEmpty(), QStringLiteral("a user without id or username"));
        // Only the scheme prefix is checked here, which is enough to refuse a seed with a missing
        // hash or a plain password.
        require(user.passwordHash.startsWith(QLatin1String("pbkdf2-sha256$")),
                QStringLiteral("user %1 has no password hash").arg(user.username));
        state.users.push_back(std::move(user));
    }
    return state;
}

// Matches the username or the email, ignoring case and surrounding spaces: " ANA " finds the user
// "ana". The first match in list order wins.
DemoUser* DemoState::findUserByLogin(const QString& login) {
    const QString key = login.trimmed();
    if (key.isEmpty()) return nullptr;
    for (auto& u : users) {
        if (u.username.compare(key, Qt::CaseInsensitive) == 0 || u.email.compare(key, Qt::CaseInsensitive) == 0) {
            return &u;
        }
    }
    return nullptr;
}

DemoUser* DemoState::findUserByEmail(const QString& email) {
    const QString key = email.trimmed();
    // The seed may hold users without an email; an empty key would match the first of them.
    if (key.isEmpty()) return nullptr;
    for (auto& u : users) {
        if (u.email.compare(key, Qt::CaseInsensitive) == 0) return &u;
    }
    return nullptr;
}

DemoUser* DemoState::findUser(const QString& id) {
    for (auto& u : users) {
        if (u.id == id) return &u;
    }
    return nullptr;
}

DemoStore* DemoState::findStore(const QString& id) {
    for (auto& s : stores) {
        // An empty id means "none" and finds nothing, even if a record had an empty id.
        if (!id.isEmpty() && s.id == id) return &s;
    }
    return nullptr;
}

DemoRole* DemoState::findRole(const QString& id) {
    for (auto& r : roles) {
        if (!id.isEmpty() && r.id == id) return &r;
    }
    return nullptr;
}

// Loading a seed adds no devices, so this returns null until one has been registered in the
// running state.
DemoDevice* DemoState::findDevice(const QString& id) {
    for (auto& d : devices) {
        if (!id.isEmpty() && d.id == id) return &d;
    }
    return nullptr;
}

QString DemoState::newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// 32 bytes from the system's random generator, written as 64 hexadecimal characters.
std::string DemoState::newToken() {
    QByteArray bytes(32, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toHex().toStdString();
}

// The last stamp is shared by the whole process, not held per state, and is atomic so that
// concurrent callers each get a different one.
QString DemoState::nowIso() {
    // Pulls return what changed strictly after a cursor: two changes in one millisecond would share
    // a stamp and the second would never reach a terminal, so every stamp moves forward.
    static std::atomic<qint64> last{0};
    qint64 ms = QDateTime::currentMSecsSinceEpoch();
    qint64 prev = last.load();
    while (true) {
        // With 1000 as the last stamp, a clock at 1005 gives 1005, while a clock at 1000, or set
        // back to 998, gives 1001.
        const qint64 next = ms > prev ? ms : prev + 1;
        // When another thread got in first, the exchange fails and loads the newer value into
        // prev, so the next turn computes from that; a spurious failure just repeats the turn.
        if (last.compare_exchange_weak(prev, next)) {
            ms = next;
            break;
        }
    }
    // Always UTC with three decimals, so stamps have one width and sort as text in time order.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

}  // namespace palvenor::devserver
