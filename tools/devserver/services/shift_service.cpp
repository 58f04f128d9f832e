// "shift.ShiftService": the cash shifts terminals push from their outbox, kept in memory by the
// terminal's local ids. Every method is idempotent for a retry of the same record (a lost reply
// sends it again), so only a real disagreement is refused.

#include "services/services.h"

#include "shift.pb.h"

#include <map>
#include <mutex>

namespace palvenor::devserver {

namespace {

// Ids and the movement kind pass through here before they are compared or used as map keys, so "
// a1 " and "a1" name the same record and an id of only spaces counts as empty.
QString shiftText(const std::string& s) {
    return QString::fromStdString(s).trimmed();
}

// Amounts are in cents and times are kept as the text the terminal sent. The closing fields hold
// their defaults until closeShift sets closed, so they mean nothing while it is false.
struct DevShift {
    QString id;       // the server's id
    QString localId;  // the terminal's id, by which the terminal names it
    QString deviceId;
    QString storeId;
    QString cashierId;
    qint64 openingCashCents = 0;
    QString openingNotes;
    QString openedAt;
    bool closed = false;
    qint64 closingCashCents = 0;
    // Expected cash and difference are stored as the terminal reports them; nothing here
    // recomputes them from the movements.
    qint64 expectedCashCents = 0;
    qint64 differenceCents = 0;
    QString closingNotes;
    QString closedAt;
    QString closedById;
};

// A movement points to its shift by the terminal's local id, which is the key of m_shifts, and not
// by the server's id.
struct DevMovement {
    QString id;
    QString localId;
    QString shiftLocalId;
    QString kind;
    qint64 amountCents = 0;
    QString reason;
    QString notes;
    QString createdBy;
    QString createdAt;
};

// Both first answers and answers to a retry are built here from the stored record, so a resent
// request gets the same server id back.
void fillShiftItem(shift::ShiftItem& item, const DevShift& s) {
    item.set_id(s.id.toStdString());
    item.set_deviceid(s.deviceId.toStdString());
    item.set_storeid(s.storeId.toStdString());
    item.set_cashierid(s.cashierId.toStdString());
    item.set_openingcashcents(s.openingCashCents);
    item.set_notes(s.openingNotes.toStdString());
    item.set_openedat(s.openedAt.toStdString());
    item.set_status(s.closed ? "closed" : "open");
    item.set_localid(s.localId.toStdString());
    // The closing fields are sent only for a closed shift. hascount tells a drawer counted at 0
    // cents from a shift that has no count yet.
    if (s.closed) {
        item.set_closingcashcents(s.closingCashCents);
        item.set_closedat(s.closedAt.toStdString());
        item.set_expectedcashcents(s.expectedCashCents);
        item.set_differencecents(s.differenceCents);
        item.set_closingnotes(s.closingNotes.toStdString());
        item.set_closedbyid(s.closedById.toStdString());
        item.set_hascount(true);
    }
}

void fillMovementItem(shift::CashMovementItem& item, const DevMovement& m) {
    item.set_id(m.id.toStdString());
    item.set_localid(m.localId.toStdString());
    // This is the terminal's local id of the shift, unlike the shift item's own id, which is the
    // server's.
    item.set_shiftid(m.shiftLocalId.toStdString());
    item.set_kind(m.kind.toStdString());
    item.set_amountcents(m.amountCents);
    item.set_reason(m.reason.toStdString());
    item.set_notes(m.notes.toStdString());
    item.set_createdby(m.createdBy.toStdString());
    item.set_createdat(m.createdAt.toStdString());
}

class ShiftService : public Service {
public:
    ShiftService(ServiceHost& host, MethodRouter& router) : m_host(host) {
        router.bind("/shift.ShiftService/OpenShift", this, &ShiftService::openShift);
        router.bind("/shift.ShiftService/CloseShift", this, &ShiftService::closeShift);
        router.bind("/shift.ShiftService/RegisterCashMovement", this, &ShiftService::registerCashMovement);
    }

    // The checks run in a fixed order: the request's fields, the terminal, a retry of the same
    // shift, then another open shift on that terminal. Nothing is stored until all have passed.
    shift::ShiftResponse openShift(const CallContext& context, const shift::OpenShiftRequest& request) {
        const QString localId = shiftText(request.localid());
        const QString deviceId = shiftText(request.deviceid());
        if (localId.isEmpty()) throw CallError(3, QStringLiteral("La caja necesita su id local."));
        if (deviceId.isEmpty()) throw CallError(3, QStringLiteral("La caja necesita su terminal."));
        if (request.openingcashcents() < 0) throw CallError(3, QStringLiteral("El fondo inicial no puede ser negativo."));
        QString storeId;
        {
            // The device belongs to the shared state, so its store id is copied out under that
            // state's mutex. The block ends before m_mutex is taken, so this method doesn't hold
            // both locks at once.
            std::lock_guard lock(m_host.state.mutex);
            const DemoDevice* device = m_host.state.findDevice(deviceId);
            if (!device || !device->active) throw CallError(7, QStringLiteral("El terminal no está registrado."));
            storeId = device->storeId;
        }
        std::lock_guard lock(m_mutex);
        shift::ShiftResponse reply;
        // This lookup must come before the scan for open shifts: a resent opening would otherwise
        // find its own shift and be refused. If the shift has been closed meanwhile, the retry is
        // answered with status "closed".
        if (auto it = m_shifts.find(localId); it != m_shifts.end()) {
            // The same opening sent again: the shift as it stands.
            if (it->second.deviceId != deviceId) {
                throw CallError(6, QStringLiteral("Otra caja tiene ese id local."));
            }
            fillShiftItem(*reply.mutable_shift(), it->second);
            return reply;
        }
        // The map is keyed by local id, so finding a terminal's open shift means walking the
        // entries. Closed shifts don't block a new one.
        for (const auto& [id, other] : m_shifts) {
            if (other.deviceId == deviceId && !other.closed) {
                throw CallError(6, QStringLiteral("El terminal ya tiene una caja abierta."));
            }
        }
        DevShift s;
        s.id = DemoState::newId();
        s.localId = localId;
        s.deviceId = deviceId;
        s.storeId = storeId;
        // The cashier comes from the call's context, not from the request's fields.
        s.cashierId = context.userId;
        s.openingCashCents = request.openingcashcents();
        s.openingNotes = QString::fromStdString(request.notes());
        // The opening time is the terminal's own, because a shift may wait in the outbox before it
        // reaches the server.
        s.openedAt = QString::fromStdString(request.openedat());
        m_shifts.emplace(localId, s);
        m_host.console(QStringLiteral("caja abierta %1 en el terminal %2").arg(localId, deviceId));
        fillShiftItem(*reply.mutable_shift(), s);
        return reply;
    }

    shift::CashMovementResponse registerCashMovement(const CallContext& context,
                                                     const shift::RegisterCashMovementRequest& request) {
        const QString localId = shiftText(request.localid());
        const QString shiftLocalId = shiftText(request.shiftlocalid());
        const QString kind = shiftText(request.kind());
        if (localId.isEmpty()) throw CallError(3, QStringLiteral("El movimiento necesita su id local."));
        // The kind carries the direction and the amount stays positive: taking out 5000 cents is
        // "out" with 5000, not "in" with -5000.
        if (kind != QLatin1String("in") && kind != QLatin1String("out")) {
            throw CallError(3, QStringLiteral("Tipo de movimiento desconocido."));
        }
        if (request.amountcents() < 1) throw CallError(3, QStringLiteral("El monto del movimiento debe ser mayor a 0."));
        std::lock_guard lock(m_mutex);
        // The terminal sends a movement only after its shift's opening; a shift unknown here has
        // not arrived yet (or was refused), so the movement must wait.
        if (m_shifts.find(shiftLocalId) == m_shifts.end()) {
            throw CallError(9, QStringLiteral("La caja del movimiento no está en el servidor."));
        }
        shift::CashMovementResponse reply;
        if (auto it = m_movements.find(localId); it != m_movements.end()) {
            // Shift, amount and kind decide whether this is the same movement. Resending an id
            // with 7000 instead of the stored 5000 is refused, while a different reason or note is
            // ignored and the stored text is returned.
            if (it->second.shiftLocalId != shiftLocalId || it->second.amountCents != request.amountcents() ||
                it->second.kind != kind) {
                throw CallError(6, QStringLiteral("Otro movimiento tiene ese id local."));
            }
            fillMovementItem(*reply.mutable_movement(), it->second);
            return reply;
        }
        DevMovement m;
        m.id = DemoState::newId();
        m.localId = localId;
        m.shiftLocalId = shiftLocalId;
        m.kind = kind;
        m.amountCents = request.amountcents();
        m.reason = QString::fromStdString(request.reason());
        m.notes = QString::fromStdString(request.notes());
        m.createdBy = context.userId;
        m.createdAt = QString::fromStdString(request.createdat());
        m_movements.emplace(localId, m);
        fillMovementItem(*reply.mutable_movement(), m);
        return reply;
    }

    // An empty local id needs no check of its own: openShift refuses to store one, so the lookup
    // fails and the shift is reported as missing.
    shift::ShiftResponse closeShift(const CallContext& context, const shift::CloseShiftRequest& request) {
        const QString localId = shiftText(request.localid());
        std::lock_guard lock(m_mutex);
        auto it = m_shifts.find(localId);
        if (it == m_shifts.end()) throw CallError(5, QStringLiteral("La caja no existe."));
        // A reference into the map, so the assignments below change the stored shift itself; the
        // lock is held until the method returns.
        DevShift& s = it->second;
        const QString closedAt = QString::fromStdString(request.closedat());
        shift::ShiftResponse reply;
        if (s.closed) {
            // The same close sent again is answered; another count for a closed shift is not taken.
            if (s.closedAt != closedAt || s.closingCashCents != request.closingcashcents()) {
                throw CallError(6, QStringLiteral("La caja ya está cerrada con otro conteo."));
            }
            fillShiftItem(*reply.mutable_shift(), s);
            return reply;
        }
        s.closed = true;
        s.closingCashCents = request.closingcashcents();
        s.expectedCashCents = request.expectedcashcents();
        s.differenceCents = request.differencecents();
        s.closingNotes = QString::fromStdString(request.notes());
        s.closedAt = closedAt;
        // The user who closes is recorded apart from cashierId, since another user may close the
        // shift.
        s.closedById = context.userId;
        m_host.console(QStringLiteral("caja cerrada %1").arg(localId));
        fillShiftItem(*reply.mutable_shift(), s);
        return reply;
    }

private:
    ServiceHost& m_host;
    // Guards both maps. Each method keeps it from its lookup to its insert or update, so two
    // simultaneous copies of a request can't both be taken as new.
    std::mutex m_mutex;
    std::map<QString, DevShift> m_shifts;        // by the terminal's local id
    std::map<QString, DevMovement> m_movements;  // by the terminal's local id
};

}  // namespace

// The class is local to this file, so this function is how other code gets one; constructing it
// also binds its methods to the router.
std::unique_ptr<Service> makeShiftService(ServiceHost& host, MethodRouter& router) {
    return std::make_unique<ShiftService>(host, router);
}

}  // namespace palvenor::devserver
