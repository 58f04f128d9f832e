#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace palvenor {

// What one pull did: how many items the server sent, and the user-facing reason when it failed.
struct SyncOutcome {
    int count = 0;
    std::optional<QString> error;

    bool ok() const { return !error.has_value(); }
    bool operator==(const SyncOutcome&) const = default;
};

// One pulled entity. A pull reports server and data failures in its outcome; only failures of the
// local stores before it reaches the server escape as exceptions.
class Syncable {
public:
    virtual ~Syncable() = default;
    virtual QString entity() const = 0;
    virtual QCoro::Task<SyncOutcome> pull(QString orgId) = 0;
};
using SyncablePtr = std::shared_ptr<Syncable>;

// The ordered pulls of a full pass.
using SyncRegistry = QList<SyncablePtr>;
extern Provider<SyncRegistry> syncRegistryProvider;

// Entities that are announced but not pulled into tables: name -> effect(org) answering "applied".
using EntityEffect = std::function<QCoro::Task<bool>(QString orgId)>;
using EntityEffects = QHash<QString, EntityEffect>;
extern Provider<EntityEffects> entityEffectsProvider;

// The newest server update time a pull applied, per organisation, under prefix + org id.
class WatermarkStore {
public:
    explicit WatermarkStore(QString prefix) : m_prefix(std::move(prefix)) {}
    // None when the key is absent or holds an empty text.
    std::optional<QString> read(Container& c, const QString& orgId) const;
    void write(Container& c, const QString& orgId, const QString& value) const;
    void reset(Container& c, const QString& orgId) const;
    QString key(const QString& orgId) const { return m_prefix + orgId; }

private:
    QString m_prefix;
};

// ISO-8601 in UTC with milliseconds ("2026-03-01T12:00:00.000Z"); the watermark form.
QString watermarkText(const QDateTime& t);

// The last server version of an entity applied for an organisation ("sync_version_<entity>_<org>").
struct EntityVersionsStore {
    static QString key(const QString& entity, const QString& orgId);
    static void write(Container& c, const QString& entity, const QString& orgId, qint64 version);
    // Only the entities that hold a stored version.
    static QHash<QString, qint64> readAll(Container& c, const QStringList& entities, const QString& orgId);
};

// Raised by one after each products pull that stored at least one row.
class ProductsReplicaVersion : public StateHolder<qint64> {
public:
    using StateHolder::StateHolder;
    void bump() { setState(state() + 1); }
};
extern Provider<ProductsReplicaVersion> productsReplicaVersionProvider;

// The organisation the terminal works for now (the session's); empty without a session. Work
// started for another organisation stops before its next write.
using ActiveOrgProvider = std::function<QString()>;
extern Provider<ActiveOrgProvider> activeOrgProvider;

// Thrown (and turned into a failed outcome) when the organisation changed under a pull.
class OrgSwitchedError : public std::runtime_error {
public:
    OrgSwitchedError() : std::runtime_error("organisation switched") {}
};

// Throws OrgSwitchedError when orgId is no longer the active organisation.
void ensureActiveOrg(Container& c, const QString& orgId);

}  // namespace palvenor
