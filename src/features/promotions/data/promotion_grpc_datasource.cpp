/*
 * Translates promotions between the app's entities and the protobuf messages, and carries out the
 * list, create, update and sync calls. Each call fills a request, awaits the reply on a fresh
 * client, turns a gRPC error into a promotion exception and reads the reply through
 * promotionItemToSyncItem(). That reader marks an item read-only when it meets certain texts it
 * does not know, and updatePromotion() refuses such an item, so the flag has to stay with the item
 * between loading and saving.
 */
#include "features/promotions/data/promotion_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/promotion_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"
#include "features/promotions/domain/promotion_exceptions.h"
#include "core/grpc/wire_text.h"

namespace palvenor {

using namespace pricing;

// Maps gRPC status codes to exception kinds: 14 is UNAVAILABLE, 4 DEADLINE_EXCEEDED and 3
// INVALID_ARGUMENT. Every branch throws, and the callers rely on it never returning.
void throwPromotionError(const api::GrpcError& error) {
    switch (error.code()) {
    case 14:
        throw PromotionUnavailableException();
    case 4:
        throw PromotionTimeoutException();
    case 3:
        // The server's own explanation is passed on, and the fixed text steps in only when it is
        // empty.
        throw PromotionInvalidException(error.message().isEmpty() ? QStringLiteral("Promoción inválida.")
                                                                  : error.message());
    default:
        throw UnknownPromotionException(error.message().isEmpty() ? QStringLiteral("Error desconocido.")
                                                                  : error.message());
    }
}

// Gets the text by throwing and catching, so it matches what a failed call reports. There is no
// return after the try block, so a new branch in throwPromotionError() has to throw a
// PromotionException as well.
QString promotionErrorText(const api::GrpcError& error) {
    try {
        throwPromotionError(error);
    } catch (const PromotionException& e) {
        return e.message();
    }
}

namespace {

using api::wire;
using api::text;
using api::texts;


// Sends every field whatever the reward type is, so values that the type does not use travel along
// unchanged.
void rewardToProto(const PromotionReward& r, ::promotion::PromotionReward* out) {
    out->set_type(wire(toText(r.type)));
    out->set_pct(r.pct);
    out->set_maxdiscountcents(r.maxDiscountCents);
    out->set_amountcents(r.amountCents);
    out->set_per(wire(toText(r.per)));
    out->set_buy(r.buy);
    out->set_pay(r.pay);
    out->set_bundlepricecents(r.bundlePriceCents);
}

// Appends to the repeated fields without clearing them, so out has to be a fresh message, as
// add_rules() supplies.
void ruleToProto(const pricing::PromotionRule& r, ::promotion::PromotionRule* out) {
    out->set_ruletype(wire(toText(r.ruleType)));
    for (int d : r.days) out->add_days(d);
    out->set_timefrom(wire(r.timeFrom));
    out->set_timeto(wire(r.timeTo));
    out->set_minsubtotalcents(r.minSubtotalCents);
    out->set_minquantity(r.minQuantity);
    for (const QString& t : r.tags) out->add_tags(wire(t));
    for (const QString& i : r.ids) out->add_ids(wire(i));
}

void targetToProto(const pricing::PromotionTarget& t, ::promotion::PromotionTarget* out) {
    out->set_groupno(t.groupNo);
    out->set_mode(wire(toText(t.mode)));
    out->set_matchtype(wire(toText(t.matchType)));
    out->set_targetid(wire(t.targetId));
    out->set_minqty(t.minQty);
    // Match ids are the server's to compute (a category brings its sub-categories).
}

// Works for both the create and the update request, which have the same setters for these fields.
// What differs, such as id, validity days and the active flag, is left to the callers.
template <class Request>
void fillCommon(const PromotionEntity& e, Request& r) {
    r.set_name(wire(e.name));
    r.set_description(wire(e.description));
    // mutable_reward() creates the nested message inside the request, which keeps ownership; the
    // same holds for the pointers from add_rules() and add_targets().
    rewardToProto(e.reward, r.mutable_reward());
    r.set_priority(e.priority);
    r.set_exclusive(e.exclusive);
    for (const auto& rule : e.rules) ruleToProto(rule, r.add_rules());
    for (const auto& target : e.targets) targetToProto(target, r.add_targets());
}

}  // namespace

// Reads what it can instead of failing, so one unknown text does not cost the whole list. What was
// replaced or dropped shows only in readOnly.
PromotionSyncItem PromotionGrpcDatasource::promotionItemToSyncItem(const ::promotion::PromotionItem& item) {
    PromotionSyncItem out;
    PromotionEntity& e = out.promotion;
    e.id = text(item.id());
    e.name = text(item.name());
    e.description = text(item.description());
    const auto& r = item.reward();
    if (const auto type = promotionRewardTypeFrom(text(r.type()))) {
        e.reward.type = *type;
        e.reward.pct = r.pct();
    } else {
        // The percentage is set to 0 on purpose: an unknown type that came with pct 15 would
        // otherwise read as 15 percent off.
        e.reward.type = PromotionRewardType::percentage;
        e.reward.pct = 0;
        out.readOnly = true;
    }
    if (const auto per = fixedAmountScopeFrom(text(r.per()))) {
        e.reward.per = *per;
    } else {
        e.reward.per = FixedAmountScope::sale;
        out.readOnly = true;
    }
    e.reward.maxDiscountCents = r.maxdiscountcents();
    e.reward.amountCents = r.amountcents();
    e.reward.buy = r.buy();
    e.reward.pay = r.pay();
    e.reward.bundlePriceCents = r.bundlepricecents();
    e.priority = item.priority();
    e.exclusive = item.exclusive();
    for (const auto& wr : item.rules()) {
        const auto type = promotionRuleTypeFrom(text(wr.ruletype()));
        if (!type) {
            // An unknown rule is dropped, so the entity now has fewer conditions than the server's
            // promotion. Writing it back would lose that rule, hence the flag.
            out.readOnly = true;
            continue;
        }
        pricing::PromotionRule rule;
        rule.ruleType = *type;
        for (int d : wr.days()) rule.days.append(d);
        rule.timeFrom = text(wr.timefrom());
        rule.timeTo = text(wr.timeto());
        rule.minSubtotalCents = wr.minsubtotalcents();
        rule.minQuantity = wr.minquantity();
        rule.tags = texts(wr.tags());
        rule.ids = texts(wr.ids());
        e.rules.append(std::move(rule));
    }
    for (const auto& wt : item.targets()) {
        const auto match = promotionMatchTypeFrom(text(wt.matchtype()));
        if (!match) {
            // The same applies to a target whose match type is unknown: it is left out and the
            // item is marked.
            out.readOnly = true;
            continue;
        }
        pricing::PromotionTarget target;
        target.matchType = *match;
        target.mode = promotionTargetModeFrom(text(wt.mode()));
        target.targetId = text(wt.targetid());
        // Read from the server but not sent back by targetToProto().
        target.matchIds = texts(wt.matchids());
        target.minQty = wt.minqty();
        target.groupNo = wt.groupno();
        e.targets.append(std::move(target));
    }
    out.orgId = text(item.orgid());
    // The validity days stay as the received text, so updatePromotion() can return them exactly as
    // they came.
    out.validFrom = text(item.validfrom());
    out.validTo = text(item.validto());
    out.active = item.active();
    out.updatedAt = parseServerTime(text(item.updatedat()));
    return out;
}

// The arguments are taken by value, so they remain valid while the coroutine is suspended.
QCoro::Task<PromotionListResult> PromotionGrpcDatasource::listPromotions(bool onlyActive, QString search) {
    ::promotion::ListPromotionsRequest request;
    request.set_search(wire(search));
    request.set_page(1);
    request.set_pagesize(50);
    request.set_onlyactive(onlyActive);
    api::PromotionServiceClient client(m_container.read(api::grpcChannelProvider),
                                       api::ApiKeyInterceptor::create(m_container));
    ::promotion::ListPromotionsResponse reply;
    try {
        auto call = client.listPromotions(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        // Does not return, so the code below runs only with a received reply.
        throwPromotionError(error);
    }
    PromotionListResult result;
    for (const auto& item : reply.promotions()) result.promotions.append(promotionItemToSyncItem(item));
    // The server's figure, not the number of items read here, so it can differ from the size of
    // the list.
    result.total = reply.total();
    co_return result;
}

QCoro::Task<PromotionSyncItem> PromotionGrpcDatasource::createPromotion(PromotionEntity entity) {
    ::promotion::CreatePromotionRequest request;
    fillCommon(entity, request);
    request.set_validfrom("");
    request.set_validto("");
    api::PromotionServiceClient client(m_container.read(api::grpcChannelProvider),
                                       api::ApiKeyInterceptor::create(m_container));
    ::promotion::PromotionResponse reply;
    try {
        auto call = client.createPromotion(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwPromotionError(error);
    }
    // Built from the reply and not from the argument, so it holds what the server returned,
    // including the id.
    co_return promotionItemToSyncItem(reply.promotion());
}

// Combines two versions of the promotion: id and validity days come from loaded, the remaining
// content from edited. An id in edited is ignored. If loaded is valid until some day, that day is
// sent again even though edited cannot express it.
QCoro::Task<PromotionSyncItem> PromotionGrpcDatasource::updatePromotion(PromotionSyncItem loaded,
                                                                        PromotionEntity edited, bool active) {
    // Checked before a request is built, so nothing is sent for a refused item. The exception
    // reaches the caller when it awaits the task.
    if (loaded.readOnly) {
        throw PromotionInvalidException(
            QStringLiteral("Esta promoción tiene datos que este programa no puede leer; modifícala desde la "
                           "administración web."));
    }
    ::promotion::UpdatePromotionRequest request;
    request.set_id(wire(loaded.promotion.id));
    fillCommon(edited, request);
    request.set_validfrom(wire(loaded.validFrom));
    request.set_validto(wire(loaded.validTo));
    request.set_active(active);
    api::PromotionServiceClient client(m_container.read(api::grpcChannelProvider),
                                       api::ApiKeyInterceptor::create(m_container));
    ::promotion::PromotionResponse reply;
    try {
        auto call = client.updatePromotion(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwPromotionError(error);
    }
    co_return promotionItemToSyncItem(reply.promotion());
}

// The reply has the same type as that of listPromotions(), but only its promotions are used and
// the total is left aside. No page is requested here.
QCoro::Task<QList<PromotionSyncItem>> PromotionGrpcDatasource::getPromotionsSync(QString lastUpdatedAt) {
    ::promotion::GetPromotionsSyncRequest request;
    request.set_lastupdatedat(wire(lastUpdatedAt));
    api::PromotionServiceClient client(m_container.read(api::grpcChannelProvider),
                                       api::ApiKeyInterceptor::create(m_container));
    ::promotion::ListPromotionsResponse reply;
    try {
        auto call = client.getPromotionsSync(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwPromotionError(error);
    }
    QList<PromotionSyncItem> out;
    for (const auto& item : reply.promotions()) out.append(promotionItemToSyncItem(item));
    co_return out;
}

// The datasource keeps a reference to the container it is built from, so it must not be used after
// that container is gone.
Provider<PromotionGrpcDatasource> promotionGrpcDatasourceProvider(
    "promotionGrpcDatasourceProvider", [](Container& c) { return std::make_shared<PromotionGrpcDatasource>(c); });

}  // namespace palvenor
