#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace palvenor::devserver {

struct DemoOrganization {
    QString id;
    QString name;
    QString taxId;
    QString countryCode;
    QString currency;
    bool suspended = false;
};

struct DemoStore {
    QString id;
    QString name;
    QString address;
    QString commune;
    QString city;
    QString priceListId;
};

// A role: the module and section keys it grants (empty: every module).
struct DemoRole {
    QString id;
    QString name;
    QString description;
    bool active = true;
    QStringList permissions;
};

struct DemoUser {
    QString id;
    QString username;
    QString email;
    QString name;
    QString lastName;
    QString roleId;        // empty: no role (cannot sign in)
    QStringList storeIds;  // empty: every shop
    bool forceChangePassword = false;
    QString passwordHash;  // see password_hash.h
    bool active = true;    // an inactive user cannot sign in
};

struct DemoDevice {
    QString id;
    QString storeId;
    QString name;
    QString fingerprint;
    QString os;
    QString createdAt;
    QString lastSeenAt;
    bool active = true;
};

struct ResetCode {
    QString code;
    QDateTime sentAt;
    QDateTime expiresAt;
    int attemptsLeft = 5;
};

// The demo organisation as the seed file gives it, plus what the session has changed (in memory
// only: a restart goes back to the seed). Handlers hold `mutex` while they read or change it.
struct DemoState {
    // Reads a seed file; throws std::runtime_error naming what is wrong.
    static DemoState fromSeedFile(const QString& path);
    static DemoState fromSeed(const QJsonObject& seed);

    // Case-insensitive match on user name or e-mail.
    DemoUser* findUserByLogin(const QString& login);
    DemoUser* findUserByEmail(const QString& email);
    DemoUser* findUser(const QString& id);
    DemoStore* findStore(const QString& id);
    DemoRole* findRole(const QString& id);
    DemoDevice* findDevice(const QString& id);

    // A new random id (UUID form) and a new random secret token (hex).
    static QString newId();
    static std::string newToken();
    static QString nowIso();

    std::mutex mutex;
    QJsonObject seed;  // the whole seed, for services that read more of it (products, customers, ...)
    DemoOrganization organization;
    QJsonArray priceLists;
    std::vector<DemoStore> stores;
    std::vector<DemoRole> roles;
    std::vector<DemoUser> users;
    std::vector<DemoDevice> devices;
    std::map<std::string, QString> sessions;  // session token -> user id
    std::map<QString, ResetCode> resetCodes;  // user id -> pending e-mailed code

    DemoState() = default;
    DemoState(DemoState&& other) noexcept;
    DemoState& operator=(DemoState&&) = delete;
};

// The seed file next to the sources.
QString defaultSeedFile();

// Reads one seed file as a JSON object; throws std::runtime_error naming `what` and the fault.
QJsonObject readSeedObject(const QString& path, const char* what);

}  // namespace palvenor::devserver
