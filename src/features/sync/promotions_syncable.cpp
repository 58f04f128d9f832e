/*
 * Pulls the promotions changed since the watermark and stores them one by one, each with its rules
 * and targets. Every promotion is first checked against fixed sets of known type names; the result
 * decides whether it may be active and whether its children are built. The watermark is written
 * after the last promotion, so an interrupted pull leaves some rows stored and the mark unmoved,
 * and the next pull asks for the same batch again. An organisation without stored promotions
 * starts from an empty mark.
 */
#include "features/sync/promotions_syncable.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/promotion_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"
#include "database/app_database.h"
#include "database/daos/promotions_dao.h"
#include "database/database_provider.h"
#include "features/promotions/domain/promotion_exceptions.h"
#include "promotion.pb.h"

#include <QSet>

namespace palvenor {

namespace {

// The last return takes any kind not named above it, so a new kind needs its own branch or its
// values are compared with "include" and "exclude". The sets are built once and handed out by
// reference.
const QSet<QString>& known(const char* kind) {
    static const QSet<QString> rules = {"day_of_week", "time_range", "min_subtotal", "min_quantity",
                                        "customer_tag", "customer", "store"};
    static const QSet<QString> matches = {"all", "category", "product", "service"};
    static const QSet<QString> rewards = {"percentage", "fixed_amount", "free_items", "bundle_price"};
    static const QSet<QString> pers = {"sale", "line", "unit"};
    static const QSet<QString> modes = {"include", "exclude"};
    const std::string k(kind);
    if (k == "rule") return rules;
    if (k == "match") return matches;
    if (k == "reward") return rewards;
    if (k == "per") return pers;
    return modes;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// Texts trimmed, empty ones dropped, joined with ",".
template <class List>
QString joinCsv(const List& items) {
    // For example " vip ", "" and "new" become "vip,new"; a list with nothing but blanks becomes
    // an empty text.
    QStringList out;
    for (const auto& i : items) {
        const QString t = q(i).trimmed();
        if (!t.isEmpty()) out.append(t);
    }
    return out.join(QLatin1Char(','));
}

// One unknown name anywhere makes the whole promotion unreadable. An absent or empty per or mode
// is accepted, but an empty reward, rule or match type is not, as it is in none of the sets. Only
// the names are checked, not amounts, times or ids. A type the till learns to apply has to be
// added to known() too, or its promotions stay switched off.
bool readable(const ::promotion::PromotionItem& p) {
    const auto& r = p.reward();
    if (!known("reward").contains(q(r.type()))) return false;
    if (r.has_per() && !r.per().empty() && !known("per").contains(q(r.per()))) return false;
    for (const auto& rule : p.rules()) {
        if (!known("rule").contains(q(rule.ruletype()))) return false;
    }
    for (const auto& t : p.targets()) {
        if (!known("match").contains(q(t.matchtype()))) return false;
        if (t.has_mode() && !t.mode().empty() && !known("mode").contains(q(t.mode()))) return false;
    }
    return true;
}

// A text that does not parse counts as no time at all, so it can neither become the watermark nor
// reach a row as an invalid date.
std::optional<QDateTime> stampOf(const ::promotion::PromotionItem& p) {
    if (p.updatedat().empty()) return std::nullopt;
    const QDateTime t = QDateTime::fromString(q(p.updatedat()), Qt::ISODateWithMs);
    return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
}

class PromotionsSyncable : public Syncable {
public:
    explicit PromotionsSyncable(Container& c) : m_c(&c) {}
    QString entity() const override { return QStringLiteral("promotions"); }
    QCoro::Task<SyncOutcome> pull(QString orgId) override { return pullOrg(m_c, orgId); }

private:
    static QCoro::Task<SyncOutcome> pullOrg(Container* c, QString orgId) {
        const WatermarkStore watermarks(QStringLiteral("promotions_last_update_at_"));
        std::optional<QString> watermark = watermarks.read(*c, orgId);
        PromotionsDao& dao = c->read(appDatabaseProvider).dao<PromotionsDao>();
        auto counting = dao.countByOrg(orgId);
        // A watermark without any rows would hide the promotions that have not changed since, so
        // it is dropped and everything is asked for.
        if (co_await counting == 0) {
            // Answers with an outcome instead of calling ensureActiveOrg: this is still outside
            // the try block, where OrgSwitchedError would escape to the caller.
            if (c->read(activeOrgProvider)() != orgId) co_return SyncOutcome{0, QStringLiteral("Sincronización interrumpida: cambió la organización.")};
            // Stored as an empty text, which WatermarkStore::read reports as no mark.
            watermarks.write(*c, orgId, QString());
            watermark.reset();
        }
        try {
            ::promotion::GetPromotionsSyncRequest request;
            request.set_lastupdatedat(watermark.value_or(QString()).toStdString());
            api::PromotionServiceClient client(c->read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(*c));
            ::promotion::ListPromotionsResponse reply;
            try {
                auto call = client.getPromotionsSync(std::move(request));
                reply = co_await call;
            } catch (const api::GrpcError& e) {
                // The promotion family's texts, like every other promotion call.
                co_return SyncOutcome{0, promotionErrorText(e)};
            }
            // Nothing changed since the mark: a success that leaves both rows and mark as they
            // are.
            if (reply.promotions_size() == 0) co_return SyncOutcome{0, std::nullopt};
            std::optional<QDateTime> newest;
            for (const auto& p : reply.promotions()) {
                const bool ok = readable(p);
                const std::optional<QDateTime> stamp = stampOf(p);
                // Unreadable promotions count here as well, so one of them does not hold the
                // watermark back.
                if (stamp && (!newest || *stamp > *newest)) newest = stamp;
                PromotionsCompanion row;
                row.id = q(p.id());
                // A promotion that names no organisation is stored under the one being pulled.
                row.orgId = p.orgid().empty() ? orgId : q(p.orgid());
                row.name = q(p.name());
                row.description = p.description().empty() ? std::optional<QString>() : q(p.description());
                row.rewardType = q(p.reward().type());
                row.rewardPct = p.reward().pct();
                row.rewardMaxDiscountCents = p.reward().maxdiscountcents();
                row.rewardAmountCents = p.reward().amountcents();
                row.rewardPer = q(p.reward().per());
                row.rewardBuy = p.reward().buy();
                row.rewardPay = p.reward().pay();
                row.rewardBundlePriceCents = p.reward().bundlepricecents();
                row.priority = p.priority();
                row.exclusive = p.exclusive();
                row.validFrom = q(p.validfrom());
                row.validTo = q(p.validto());
                // What the till cannot read is never applied: kept, switched off, without children.
                row.active = ok && p.active();
                // Both times of the row come from the update time, or from the local clock when
                // that is missing. The clock value is not used for newest, so it never moves the
                // watermark.
                const QDateTime when = stamp.value_or(QDateTime::currentDateTime());
                row.createdAt = when;
                row.updatedAt = when;
                QList<PromotionRulesCompanion> rules;
                QList<PromotionTargetsCompanion> targets;
                if (ok) {
                    // One counter runs through all rules of the promotion, whatever their type: a
                    // store rule followed by a customer rule in p1 gives "p1:store:0" and
                    // "p1:customer:1".
                    int n = 0;
                    for (const auto& r : p.rules()) {
                        PromotionRulesCompanion rule;
                        // The position keeps two rules of one type apart.
                        rule.id = q(p.id()) + QLatin1Char(':') + q(r.ruletype()) + QLatin1Char(':') + QString::number(n++);
                        rule.promotionId = q(p.id());
                        rule.ruleType = q(r.ruletype());
                        // Days 1, 3 and 5 are stored as "1,3,5"; a rule without days gets an empty
                        // text.
                        QStringList days;
                        for (int d : r.days()) days.append(QString::number(d));
                        rule.days = days.join(QLatin1Char(','));
                        rule.timeFrom = q(r.timefrom());
                        rule.timeTo = q(r.timeto());
                        rule.minSubtotalCents = r.minsubtotalcents();
                        rule.minQuantity = r.minquantity();
                        rule.tags = joinCsv(r.tags());
                        rule.ids = joinCsv(r.ids());
                        rules.append(rule);
                    }
                    int position = 0;
                    for (const auto& t : p.targets()) {
                        PromotionTargetsCompanion target;
                        // The position alone tells targets apart, giving "p1:t0", "p1:t1" and so
                        // on.
                        target.id = q(p.id()) + QStringLiteral(":t") + QString::number(position++);
                        target.promotionId = q(p.id());
                        target.groupNo = t.groupno();
                        // An absent or empty mode is stored as "include". An unknown one does not
                        // get this far, because readable() has already refused the promotion.
                        target.mode = t.mode() == "exclude" ? QStringLiteral("exclude") : QStringLiteral("include");
                        target.matchType = q(t.matchtype());
                        target.targetId = t.targetid().empty() ? std::optional<QString>() : q(t.targetid());
                        target.minQty = t.minqty();
                        target.matchIds = joinCsv(t.matchids());
                        targets.append(target);
                    }
                }
                // Checked before each promotion, so a switch in the middle of the batch stops the
                // next write.
                ensureActiveOrg(*c, orgId);
                auto write = dao.upsertWithChildren(row, rules, targets);
                co_await write;
            }
            ensureActiveOrg(*c, orgId);
            // Reached only when the whole batch is stored. If the third of five writes fails, the
            // first two stay, the mark does not move, and the next pull upserts them again.
            if (newest) watermarks.write(*c, orgId, watermarkText(*newest));
            // Counts what the server sent, including promotions kept switched off.
            co_return SyncOutcome{reply.promotions_size(), std::nullopt};
        } catch (const OwnerGoneError&) {
            throw;
        } catch (const OrgSwitchedError&) {
            co_return SyncOutcome{0, QStringLiteral("Sincronización interrumpida: cambió la organización.")};
        } catch (...) {
            co_return SyncOutcome{0, QStringLiteral("Error inesperado al sincronizar las promociones.")};
        }
    }

    Container* m_c;
};

}  // namespace

SyncablePtr makePromotionsSyncable(Container& c) { return std::make_shared<PromotionsSyncable>(c); }

}  // namespace palvenor
