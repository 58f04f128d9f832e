// The price list editor's state against a loopback server: what it loads, and that a save makes
// exactly the calls its changes need, in the server's order, with prices in cents.

#include "../settings_test_fixture.h"

#include "features/auth/data/stored_session_token_store.h"
#include "features/price_lists/domain/price_list_exceptions.h"
#include "features/price_lists/presentation/price_list_editor_notifier.h"
#include "pricelist.pb.h"
#include "store.pb.h"

#include <gtest/gtest.h>

namespace price_list_editor_state_test {
using namespace palvenor;
using namespace palvenor::test;
using pricing::PriceItemRef;

const std::string kSvc = "/pricelist.PriceListService/";
// These ids match the first two entries that editorReply generates, so the same references mean
// saved items or new ones, depending on how many entries the reply has.
const PriceItemRef kMilk{"p1", false};
const PriceItemRef kBread{"p2", false};

::pricelist::PriceListResponse editorReply(const std::string& id, const std::string& name, bool includeTax,
                                            int entries = 0) {
    ::pricelist::PriceListResponse r;
    auto* l = r.mutable_pricelist();
    l->set_id(id);
    l->set_name(name);
    l->set_pricesincludetax(includeTax);
    l->add_storeids("s1");
    // Prices grow with the position: p1 costs 119000 cents gross and 100000 net, and p2 costs
    // 238000 and 200000. With no entries the list has only its header.
    for (int i = 0; i < entries; ++i) {
        auto* e = l->add_entries();
        e->set_productid("p" + std::to_string(i + 1));
        e->set_unitpricecents(119000 * (i + 1));
        e->set_netpricecents(100000 * (i + 1));
    }
    l->set_entrycount(entries);
    return r;
}

// The row describes the item for display. Its price is not what a save sends: after setPrice with
// 1990 the request carries 199000 cents, not this row's 150000.
PriceRowItem editorRow(const PriceItemRef& ref) {
    PriceRowItem r;
    r.ref = ref;
    r.name = ref.id;
    r.priceCents = 150000;
    r.taxRatePct = 19;
    return r;
}

// A loopback server answering the shop and list reloads a save triggers, and a signed-in container.
struct EditorRig {
    // The token store is in place before the sign-in.
    EditorRig() {
        useStoredSessionToken(fx.c);
        fx.signIn("org-1");
        fx.server.on("/store.StoreService/GetStoresByOrg", Reply::message(::store::GetStoresByOrgResponse()));
        fx.server.on(kSvc + "ListPriceLists", Reply::message(::pricelist::ListPriceListsResponse()));
    }

    // Returns once loading has ended, with a value or with an error, so a test of a failed load
    // can use it too. Replies that the load needs must be scripted before this call.
    std::shared_ptr<PriceListEditorNotifier> editorFor(const QString& id) {
        auto editor = fx.c.read(priceListEditorProvider, id);
        waitUntil([&] { return !editor->state().isLoading(); });
        return editor;
    }

    // The price list calls the server received, by method name, in order.
    QStringList priceListCalls() const {
        QStringList out;
        for (const ReceivedCall& call : fx.server.calls()) {
            // rfind with position 0 tests whether the method starts with the service's prefix,
            // which leaves out the store calls. ListPriceLists is skipped because reloads of the
            // overview are not part of the sequence under test.
            if (call.method.rfind(kSvc, 0) == 0 && call.method != kSvc + "ListPriceLists") {
                out << QString::fromStdString(call.method.substr(kSvc.size()));
            }
        }
        return out;
    }

    SettingsFixture fx;
};

// Gives TEST_F tests one rig each. The table test below builds its own rigs instead, as it needs a
// new one for every case.
class PriceListEditorStateTest : public ::testing::Test, public EditorRig {};

TEST(PriceListEditorSave, MakesTheCallsItsChangesNeed) {
    struct Case {
        const char* what;
        QString listId;  // "" for a new list
        bool includeTax;
        std::function<void(PriceListEditorNotifier&)> edit;
        QStringList calls;
    };
    // For a saved list the first GetPriceList is the load when the editor opens, and the last one
    // is the reload after the save. A new list has nothing to load, so its sequence starts with
    // the create, whose id the price call needs.
    const QList<Case> cases = {
        {"a new list with two prices", "", true,
         [](PriceListEditorNotifier& e) {
             e.setName("  Mayorista ");
             e.setPrice(editorRow(kMilk), 1990);
             e.setPrice(editorRow(kBread), 500);
         },
         {"CreatePriceList", "SetPriceListItems", "GetPriceList"}},
        {"only a price", "pl-1", true, [](PriceListEditorNotifier& e) { e.setPrice(editorRow(kMilk), 1990); },
         {"GetPriceList", "SetPriceListItems", "GetPriceList"}},
        {"only a rename", "pl-1", true, [](PriceListEditorNotifier& e) { e.setName("Otra"); },
         {"GetPriceList", "UpdatePriceList", "GetPriceList"}},
        {"nothing changed still reloads", "pl-1", true, [](PriceListEditorNotifier&) {},
         {"GetPriceList", "GetPriceList"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new rig for each case starts with an empty call log, so calls from an earlier case
        // cannot slip into the comparison.
        EditorRig fixture;
        auto& f = fixture.fx;
        // All replies are scripted in every case, including those it should not need; an extra
        // call would then succeed and show up in the list of calls.
        f.server.on(kSvc + "GetPriceList", Reply::message(editorReply("pl-1", "Lista", k.includeTax, 1)));
        f.server.on(kSvc + "CreatePriceList", Reply::message(editorReply("pl-1", "Mayorista", true)));
        f.server.on(kSvc + "UpdatePriceList", Reply::message(editorReply("pl-1", "Otra", true, 1)));
        f.server.on(kSvc + "SetPriceListItems", Reply::message(editorReply("pl-1", "Lista", true, 2)));
        auto editor = fixture.editorFor(k.listId);
        ASSERT_NE(editor->current(), nullptr);
        k.edit(*editor);
        const auto saved = run(editor->save());
        EXPECT_EQ(fixture.priceListCalls(), k.calls);
        EXPECT_EQ(saved.id, "pl-1");
        ASSERT_NE(editor->current(), nullptr);
        // The draft now stands on the reloaded list, so nothing is pending, and a new list has
        // taken the server's id.
        EXPECT_FALSE(editor->current()->draft.isDirty());
        EXPECT_EQ(editor->current()->draft.id(), QString("pl-1"));
    }
}

TEST_F(PriceListEditorStateTest, ANewListIsCreatedWithItsHeaderAndPricesInCents) {
    fx.server.on(kSvc + "CreatePriceList", Reply::message(editorReply("pl-7", "Mayorista", false)));
    fx.server.on(kSvc + "SetPriceListItems", Reply::message(editorReply("pl-7", "Mayorista", false, 1)));
    fx.server.on(kSvc + "GetPriceList", Reply::message(editorReply("pl-7", "Mayorista", false, 1)));
    auto editor = editorFor("");
    editor->setName("  Mayorista ");
    editor->setStores({"s1"});
    // The flag has to be set before the price, because a draft with a pending price refuses to
    // change it.
    editor->setIncludeTax(false);
    editor->setPrice(editorRow(kMilk), 1990);
    run(editor->save());

    const auto create = fx.server.lastCall(kSvc + "CreatePriceList").as<::pricelist::CreatePriceListRequest>();
    // The spaces around the typed name are gone in the request.
    EXPECT_EQ(create.name(), "Mayorista");
    EXPECT_FALSE(create.pricesincludetax());
    ASSERT_EQ(create.storeids_size(), 1);
    const auto items = fx.server.lastCall(kSvc + "SetPriceListItems").as<::pricelist::SetPriceListItemsRequest>();
    // The prices go to the id that the create reply returned.
    EXPECT_EQ(items.pricelistid(), "pl-7");
    ASSERT_EQ(items.upserts_size(), 1);
    // A net list: 1,990 pesos go as 199,000 cents of net price.
    EXPECT_EQ(items.upserts(0).netpricecents(), 199000);
    EXPECT_EQ(items.upserts(0).unitpricecents(), 0);
    // The row of the newly priced item is still known after the save.
    EXPECT_TRUE(editor->current()->rows.contains(kMilk));
}

// Mixes a saved item that is repriced, a saved item that is removed, and a new item that is priced
// and then removed again.
TEST_F(PriceListEditorStateTest, RemovalsOfSavedItemsAreSentAndOnlyThose) {
    fx.server.on(kSvc + "GetPriceList", Reply::message(editorReply("pl-1", "Lista", true, 2)));
    fx.server.on(kSvc + "SetPriceListItems", Reply::message(editorReply("pl-1", "Lista", true, 1)));
    auto editor = editorFor("pl-1");
    const PriceItemRef fresh{"p9", false};
    editor->setPrice(editorRow(fresh), 700);
    editor->setPrice(editorRow(kMilk), 1500);
    // Removing the new item just cancels its pending price, since the server has never known it.
    // Bread is in the loaded list and needs a real removal.
    editor->remove({kBread, fresh});
    run(editor->save());
    const auto items = fx.server.lastCall(kSvc + "SetPriceListItems").as<::pricelist::SetPriceListItemsRequest>();
    // One removal and one upsert remain, and nothing at all is sent for p9.
    ASSERT_EQ(items.removes_size(), 1);
    EXPECT_EQ(items.removes(0).productid(), "p2");
    ASSERT_EQ(items.upserts_size(), 1);
    EXPECT_EQ(items.upserts(0).productid(), "p1");
    EXPECT_EQ(items.upserts(0).unitpricecents(), 150000);
}

// A save of a new list takes several calls, and the first can succeed while the next one fails. A
// retry must go on from there and not create a second list.
TEST_F(PriceListEditorStateTest, AFailedPriceCallAfterTheCreateSavesIntoTheSameListLater) {
    fx.server.on(kSvc + "CreatePriceList", Reply::message(editorReply("pl-5", "Mayorista", true)));
    fx.server.on(kSvc + "SetPriceListItems", Reply::status(14));
    auto editor = editorFor("");
    editor->setName("Mayorista");
    editor->setStores({"s1"});
    editor->setPrice(editorRow(kMilk), 990);
    EXPECT_THROW(run(editor->save()), PriceListUnavailableException);
    // The created id is kept with the pending price.
    EXPECT_EQ(editor->current()->draft.id(), QString("pl-5"));
    // The price that failed to reach the server is still pending, so the next save can send it.
    EXPECT_EQ(editor->current()->draft.changedPrices().size(), 1);

    fx.server.on(kSvc + "SetPriceListItems", Reply::message(editorReply("pl-5", "Mayorista", true, 1)));
    fx.server.on(kSvc + "GetPriceList", Reply::message(editorReply("pl-5", "Mayorista", true, 1)));
    run(editor->save());
    // The retry skips the create because the draft has an id, and skips the update because the
    // header was stored by that create. The two price calls are the failed one and the repeated
    // one.
    EXPECT_EQ(fx.server.callCount(kSvc + "CreatePriceList"), 1);
    EXPECT_EQ(fx.server.callCount(kSvc + "UpdatePriceList"), 0);
    EXPECT_EQ(fx.server.callCount(kSvc + "SetPriceListItems"), 2);
    EXPECT_FALSE(editor->current()->draft.isDirty());
}

TEST_F(PriceListEditorStateTest, FailuresLeaveTheDraftAsItWas) {
    fx.server.on(kSvc + "GetPriceList", Reply::message(editorReply("pl-1", "Lista", true, 1)));
    // The rename is the first call of this save, so refusing it tests whether the save stops
    // there.
    fx.server.on(kSvc + "UpdatePriceList", Reply::status(3, "Nombre repetido."));
    auto editor = editorFor("pl-1");
    editor->setName("Otra");
    editor->setPrice(editorRow(kMilk), 2000);
    try {
        run(editor->save());
        // Without this line a save that wrongly succeeds would skip the catch block and its check
        // unnoticed.
        ADD_FAILURE() << "the save should fail";
    } catch (const PriceListException& e) {
        EXPECT_EQ(e.message(), "Nombre repetido.");
    }
    EXPECT_EQ(editor->current()->draft.name(), "Otra");
    EXPECT_EQ(editor->current()->draft.changedPrices().size(), 1);
    // The header goes before the prices, so a refused rename means that no price was sent, and
    // both changes stay in the draft for another try.
    EXPECT_EQ(fx.server.callCount(kSvc + "SetPriceListItems"), 0);
}

TEST_F(PriceListEditorStateTest, LoadsDeletesAndRefusesAmountsThatDoNotFit) {
    // A list that no longer exists.
    fx.server.on(kSvc + "GetPriceList", Reply::status(5));
    auto gone = editorFor("pl-x");
    ASSERT_TRUE(gone->state().hasError());
    EXPECT_EQ(gone->state().errorMessage(), "La lista de precios ya no existe.");

    // A new list: deleting does nothing; an amount beyond 64-bit cents never enters the draft.
    auto fresh = editorFor("");
    // A new list has no id on the server, so there is nothing to call; the count at the end of the
    // test confirms it.
    run(fresh->deleteList());
    // One peso above the limit is enough to be refused. The amount is multiplied by 100 to get
    // cents, so the check has to come before that step.
    fresh->setPrice(editorRow(kMilk), pricing::kMaxListPesos + 1);
    EXPECT_TRUE(fresh->current()->draft.edits().isEmpty());
    EXPECT_TRUE(fresh->current()->rows.contains(kMilk));  // the row is known all the same

    // Replaces the failing reply from the start of the test, so that pl-1 can load.
    fx.server.on(kSvc + "GetPriceList", Reply::message(editorReply("pl-1", "Lista", true, 1)));
    fx.server.on(kSvc + "DeletePriceList", Reply::message(::pricelist::DeletePriceListResponse()));
    auto saved = editorFor("pl-1");
    run(saved->deleteList());
    EXPECT_EQ(fx.server.lastCall(kSvc + "DeletePriceList").as<::pricelist::DeletePriceListRequest>().id(), "pl-1");
    // A total of one call shows that only the saved list's deletion reached the server.
    EXPECT_EQ(fx.server.callCount(kSvc + "DeletePriceList"), 1);
}

}  // namespace price_list_editor_state_test
