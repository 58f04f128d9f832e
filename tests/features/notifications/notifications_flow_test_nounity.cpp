// Notifications along a person's path, against the development server in-process: a new
// notification shakes the bell and raises one toast, the bell opens the drawer, a tile marks its
// notification read and opens its page; the drawer's empty and failed states; a manager creates
// a group for the event nobody receives, is refused a blank name, and deletes a group.

#include "../in_process_server.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/all_clients.h"
#include "core/grpc/grpc_error.h"
#include "core/services/preferences.h"
#include "platform/data_protection.h"
#include "core/router/app_router.h"
#include "core/theme/notification_colors.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "core/widgets/window_title_bar.h"
#include "features/auth/domain/session_notifier.h"
#include "features/notifications/data/notification_grpc_datasource.h"
#include "features/notifications/notifications_feature.h"
#include "features/notifications/presentation/desktop_notification_service.h"
#include "features/notifications/presentation/notification_bell.h"
#include "features/notifications/presentation/notification_groups_page.h"
#include "features/notifications/presentation/notification_inbox_notifier.h"
#include "features/notifications/presentation/notification_navigation.h"
#include "features/notifications/presentation/notifications_drawer.h"
#include "features/sync/sync_contract.h"
#include "support/view_test_kit.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace notifications_flow_test {

using namespace palvenor;
using namespace palvenor::test;

// The session is saved under this id and the notifications effect is later called with it, so both
// speak of the same organisation.
const QString kFlowOrg = QStringLiteral("1280f160-5797-43c2-8e00-e572178f3196");

// Presses and releases straight on the widget with sendEvent, so its handlers have run by the time
// this returns. A failed ASSERT leaves only this helper and the test goes on, which is why callers
// check a pointer themselves before they use it further.
void flowClick(QWidget* target) {
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->isVisible());
    // A check box takes clicks only on its indicator and label, not over its whole width. In a box
    // stretched to 400 pixels with a short label the centre, x = 200, would miss, while x = 10
    // lands on the indicator.
    const QPoint at = qobject_cast<QCheckBox*>(target) ? QPoint(10, target->height() / 2) : target->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // By the time of the release no button is held any more, so the set of held buttons is empty
    // while the button that changed is still the left one.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// Gives the target the focus first, with the Tab reason, so that it stands as it would for someone
// moving by keyboard. The text goes with keys that produce a character, such as Space; Return is
// sent without one.
void flowPressKey(QWidget* target, int key, const QString& text = {}) {
    ASSERT_NE(target, nullptr);
    target->setFocus(Qt::TabFocusReason);
    sendKey(target, key, Qt::NoModifier, text);
}

// The window the frame would be: the title bar with the bell, a page area, and the end drawer
// at the right, opened only through the panel entry.
class FlowWindow : public QWidget {
public:
    // Wires the notifications panel of the container to this window's own drawer. The three
    // callbacks capture this window, so the panel may be used only while the window lives; the
    // fixture destroys the window first and disposes the container after it.
    explicit FlowWindow(Container& c) {
        resize(1280, 800);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        bar = new WindowTitleBar;
        bar->setSignedIn(true);
        bell = new NotificationBell(c);
        bar->setNotificationButton(bell);
        column->addWidget(bar);
        page = new QWidget;
        pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        column->addWidget(page, 1);
        // The drawer is a child of the window but is in no layout, so it floats over the page and
        // takes its place only from the geometry set on opening.
        drawer = new NotificationsDrawer(c, this);
        drawer->setProperty("pvRole", QStringLiteral("sheet"));
        drawer->setAutoFillBackground(true);
        // Without an explicit hide Qt would show this child together with its parent, and the
        // drawer would stand open from the start.
        drawer->hide();
        NotificationsPanel& panel = c.read(notificationsPanelProvider);
        // A child counts as visible only while its window is shown too, so this answers false
        // until the test calls show().
        panel.isOpen = [this] { return drawer->isVisible(); };
        panel.open = [this] {
            // The width is worked out at each opening from the window's present width. The left
            // edge is the window width less the drawer width, so a drawer of w pixels in the 1280
            // pixel window starts at 1280 - w and ends flush right.
            const int w = NotificationsDrawer::widthFor(width());
            drawer->setGeometry(width() - w, 0, w, height());
            drawer->show();
            // The title bar and the page are siblings of the drawer, so it has to be raised to lie
            // above them.
            drawer->raise();
        };
        panel.close = [this] { drawer->hide(); };
    }

    // Plain pointers for the tests to reach in by. The bar, the page and the drawer are children
    // of this window and are deleted with it.
    WindowTitleBar* bar;
    NotificationBell* bell;
    QWidget* page;
    QVBoxLayout* pageLayout;
    NotificationsDrawer* drawer;
};

class NotificationsFlowTest : public ::testing::Test {
protected:
    static constexpr const char* kKey = "notifications-flow-key";

    // The order matters. The server comes first because the sign-in goes through the channel read
    // from the container; the overrides come before the feature is registered; the session is
    // saved before the window is built, so the bell starts out signed in.
    NotificationsFlowTest() {
        server = startInProcessServer(c, root, kKey);
        toasts = std::make_shared<RecordingToasts>();
        // The container gets the recorder under its base type, while the fixture keeps the derived
        // pointer to read the recorded toasts from.
        c.overrideWithValue(desktopToastsProvider, std::shared_ptr<DesktopToasts>(toasts));
        // Bringing the window forward is reduced to two functions that answer true, so nothing
        // depends on the desktop the tests run on.
        auto activator = std::make_shared<WindowActivator>();
        activator->show = [] { return true; };
        activator->focus = [] { return true; };
        c.overrideWithValue(windowActivatorProvider, activator);
        registerNotificationsFeature(c);
        auth::SignInRequest request;
        request.set_username("admin");
        request.set_password("aromos-admin-2026");
        auto& channel = c.read(api::grpcChannelProvider);
        // Signs in by calling the service directly, with no login page involved. Only the token
        // and the user id are taken from the reply; the name, mail and role in the session below
        // are fixed values.
        const auto reply = run(api::AuthServiceClient(channel, api::ApiKeyInterceptor::create(c)).signIn(request));
        run(c.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(kFlowOrg, QString::fromStdString(reply.sessiontoken()),
                                                          QString::fromStdString(reply.userid()), QStringLiteral("Carolina"),
                                                          QStringLiteral("admin@losaromos.cl"),
                                                          QStringLiteral("Administrador"), QStringList{}, QStringList{})));
        window = std::make_unique<FlowWindow>(c);
    }
    // Takes things down from the outside in: the widgets that use the container, then the
    // container, and the server last, so that nothing of the client outlives what it talks to.
    ~NotificationsFlowTest() override {
        window.reset();
        // The predicate is never true, so this is a plain wait of 50 ms that lets pending work
        // settle before the container is disposed.
        waitUntil([] { return false; }, 50);
        c.dispose();
        server->shutdown();
    }

    // The window is made active as well as visible, because a widget gets the keyboard focus only
    // in the active window.
    void show() {
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    NotificationInboxNotifier& inbox() { return c.read(notificationInboxProvider); }
    // Returns the first tile with this title, or null when the drawer has none, as before its list
    // is filled. That makes it usable as a waiting condition too.
    NotificationTile* tileTitled(const QString& title) {
        for (NotificationTile* t : window->drawer->tiles()) {
            if (t->notification().title == title) return t;
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the folder declared first outlives the server and
    // the container that were set up with it.
    TempRoot root;
    std::unique_ptr<devserver::DevServer> server;
    Container c;
    std::shared_ptr<RecordingToasts> toasts;
    std::unique_ptr<FlowWindow> window;
};

// One run over shared state, each step starting from the unread count the last one left: 3 at
// first, 4 after the new one, 3 after the tap, and 0 once all are marked. Steps can't be moved
// without changing the numbers.
TEST_F(NotificationsFlowTest, ANewNotificationShakesTheBellAndOpensItsPageFromTheDrawer) {
    show();
    NotificationBell* bell = window->bell;
    // The first listing has to be over before the desktop service starts, because what the inbox
    // holds then is what counts as already known. A state can hold a value and still be loading,
    // so both are asked.
    ASSERT_TRUE(waitUntil([&] { return inbox().state().hasValue() && !inbox().state().loading; }));
    run(c.read(desktopNotificationServiceProvider).start());
    EXPECT_TRUE(toasts->toasts.isEmpty());  // what was there at start is not announced

    // Three unread, the worst critical: the badge in the error colour.
    EXPECT_EQ(bell->unreadCount(), 3);
    EXPECT_EQ(bell->toolTip(), QStringLiteral("3 avisos"));
    EXPECT_TRUE(bell->hasBadge());
    // The colour is compared with the bell's own theme, not with a fixed value, so the check holds
    // whichever theme is active.
    EXPECT_EQ(bell->iconColor(), widgetTheme(bell).scheme.error);
    EXPECT_FALSE(bell->isShaking());
    saveThemedScreenshots(window->bar, QStringLiteral("notifications_bell_unread"));

    // The server raises one; the change stream's effect lists again.
    server->addNotification();
    const EntityEffects& effects = c.read(entityEffectsProvider);
    // The effect is looked up by entity name and run to its end, so the count and the shake can be
    // checked right after it with no wait.
    EXPECT_TRUE(run(effects.value(QStringLiteral("notifications"))(kFlowOrg)));
    EXPECT_EQ(bell->unreadCount(), 4);
    EXPECT_TRUE(bell->isShaking());
    // The toast is waited for separately from the effect. Exactly one also shows that the three
    // older unread notifications were not announced along with it.
    ASSERT_TRUE(waitUntil([&] { return toasts->toasts.size() == 1; }));
    // The title is kept to find the tile later, so the tile that is tapped is the notification the
    // toast was raised for.
    const QString title = toasts->toasts[0].title;
    EXPECT_EQ(title, QStringLiteral("Stock bajo: Queso gauda"));
    saveThemedScreenshots(window->bar, QStringLiteral("notifications_bell_shaking"));
    // The shake ends by itself. It has to be over here, or the later check that a mark read
    // doesn't shake would see the tail of this one.
    ASSERT_TRUE(waitUntil([&] { return !bell->isShaking(); }, 3000));

    // The bell opens the drawer; a second press leaves it open.
    flowClick(bell);
    ASSERT_TRUE(window->drawer->isVisible());
    EXPECT_EQ(window->drawer->width(), NotificationsDrawer::kMaxWidth);
    // The event goes straight to the bell, so it arrives even if the open drawer lies over it.
    flowClick(bell);
    EXPECT_TRUE(window->drawer->isVisible());
    ASSERT_TRUE(waitUntil([&] { return window->drawer->shownState() == QLatin1String("list"); }));
    // Read notifications stay in the list: six tiles with four unread leave two that were read
    // before.
    EXPECT_EQ(window->drawer->tiles().size(), 6);
    EXPECT_EQ(window->drawer->unreadLabel()->text(), QStringLiteral("4 sin leer"));
    saveThemedScreenshots(window->drawer, QStringLiteral("notifications_drawer_list"));

    // A tap on the new tile marks it read and opens its page; the drawer closes.
    NotificationTile* fresh = tileTitled(title);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->showsChevron());
    flowClick(fresh);
    ASSERT_TRUE(waitUntil([&] { return !window->drawer->isVisible(); }));
    // The page is judged by the last location on the router's stack; no page widget is built in
    // this window.
    EXPECT_EQ(c.read(routerProvider).stackLocations().last(), QStringLiteral("/catalog/stock"));
    // The count has gone from 4 to 3 before the server is asked again. Had the mark not been
    // stored, the refresh that follows would bring the 4 back.
    EXPECT_EQ(bell->unreadCount(), 3);
    run(inbox().refresh());  // the server counts the mark too
    EXPECT_EQ(bell->unreadCount(), 3);
    EXPECT_FALSE(bell->isShaking());  // a mark read never shakes

    // By keyboard: the critical one opens the tax documents page.
    flowClick(bell);
    // The tile is looked up by title in the wait and again for the key press, so no tile pointer
    // from the earlier opening is used.
    ASSERT_TRUE(waitUntil([&] { return tileTitled(QStringLiteral("Quedan 12 folios de boleta")) != nullptr; }));
    flowPressKey(tileTitled(QStringLiteral("Quedan 12 folios de boleta")), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !window->drawer->isVisible(); }));
    EXPECT_EQ(c.read(routerProvider).stackLocations().last(), QStringLiteral("/settings/sii"));

    // "Marcar todo como leído" empties the count; the bell goes quiet.
    flowClick(bell);
    // The button shows only while something is unread. Two of the four have been opened by now, so
    // two are left for it to mark.
    ASSERT_TRUE(waitUntil([&] { return window->drawer->markAllButton()->isVisible(); }));
    flowClick(window->drawer->markAllButton());
    ASSERT_TRUE(waitUntil([&] { return bell->unreadCount() == 0; }));
    EXPECT_EQ(bell->toolTip(), QStringLiteral("Notificaciones"));
    EXPECT_FALSE(bell->hasBadge());
    EXPECT_FALSE(window->drawer->markAllButton()->isVisible());
    EXPECT_FALSE(window->drawer->unreadLabel()->isVisible());
    saveThemedScreenshots(window->bar, QStringLiteral("notifications_bell_quiet"));

    // The close button closes the drawer.
    flowClick(window->drawer->closeButton());
    EXPECT_FALSE(window->drawer->isVisible());
}

// Follows one manager from the list through creating and deleting, with the card count going 2, 3,
// 2. Later steps pick cards by index and so rely on the order the earlier ones leave.
TEST_F(NotificationsFlowTest, ManagerGivesTheUnassignedEventAGroupAndDeletesOne) {
    // Adding the page to the layout hands it to the page area, which deletes it with the window.
    auto* page = new NotificationGroupsPage(c);
    window->pageLayout->addWidget(page);
    show();
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("list"); }));
    ASSERT_NE(page->unassignedBanner(), nullptr);
    auto* unassigned = page->unassignedBanner()->findChild<QLabel*>(QStringLiteral("unassignedList"));
    EXPECT_EQ(unassigned->text(), QStringLiteral("Folios por agotarse"));
    ASSERT_EQ(page->cards().size(), 2);
    // Finanzas stands first here although the other group is Bodega, so this first listing is not
    // in name order. After the save below the cards are.
    EXPECT_EQ(page->cards()[0]->group().name, QStringLiteral("Finanzas"));
    EXPECT_EQ(page->cards()[0]->memberLine(), QStringLiteral("2 personas"));
    EXPECT_EQ(page->cards()[0]->eventLine(),
              QStringLiteral("Certificado por vencer · Pago por vencer · Pagos atrasados"));
    saveThemedScreenshots(page, QStringLiteral("notification_groups_page"));

    // A new group: a blank name is refused and nothing is sent.
    flowClick(page->newGroupButton());
    auto* form = findVisible<NotificationGroupFormPage>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->titleLabel()->text(), QStringLiteral("Nuevo grupo"));
    // A new group has nothing to delete, and the form then has no such button at all: the pointer
    // is null, not a hidden widget.
    EXPECT_EQ(form->deleteButton(), nullptr);
    EXPECT_EQ(form->window()->width() > 0, true);
    // Three spaces are used because they are not an empty string, so a check for emptiness alone
    // would let this name through.
    typeInto(form->nameField(), QStringLiteral("   "));
    flowClick(form->saveButton());
    EXPECT_TRUE(form->nameError()->isVisible());
    EXPECT_EQ(form->nameError()->text(), QStringLiteral("Campo requerido"));
    EXPECT_FALSE(form->isSaving());

    // "Caja" receives the unassigned event; two people, one by mouse and one by keyboard.
    form->nameField()->clear();
    // The field was cleared first, or the name would keep the three spaces in front. Typing alone
    // takes the error away, without another press on save.
    typeInto(form->nameField(), QStringLiteral("Caja"));
    EXPECT_FALSE(form->nameError()->isVisible());
    // The box is found by its object name, "event:" followed by the event's code, not by the label
    // people read.
    QCheckBox* folios = form->findChild<QCheckBox*>(QStringLiteral("event:folios_low"));
    flowClick(folios);
    EXPECT_TRUE(folios->isChecked());
    // Ticking an event leaves the members line as it was; it counts people only.
    EXPECT_EQ(form->membersLine()->text(), QStringLiteral("Nadie seleccionado."));
    ASSERT_GE(form->userBoxes().size(), 2);
    flowClick(form->userBoxes()[0]);
    EXPECT_EQ(form->membersLine()->text(), QStringLiteral("1 seleccionado."));
    flowPressKey(form->userBoxes()[1], Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(form->membersLine()->text(), QStringLiteral("2 seleccionados."));
    saveThemedScreenshots(form->window(), QStringLiteral("notification_group_form"));
    // Taken before saving, because the form may be gone afterwards. The new card's user ids are
    // compared with it, order included.
    const QStringList chosen = form->selectedUsers();
    // The guarded pointer turns null if the form is deleted, so the wait below accepts a form that
    // was deleted as well as one only hidden.
    QPointer<NotificationGroupFormPage> newForm(form);
    flowClick(form->saveButton());
    ASSERT_TRUE(waitUntil([&] { return newForm.isNull() || !newForm->isVisible(); }));

    // Merged without a reload, in name order, and the banner is gone.
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == 3; }));
    QStringList names;
    for (auto* card : page->cards()) names.append(card->group().name);
    EXPECT_EQ(names, (QStringList{"Bodega", "Caja", "Finanzas"}));
    EXPECT_EQ(page->unassignedBanner(), nullptr);
    EXPECT_EQ(page->cards()[1]->group().userIds, chosen);
    // The server is asked directly, because the card on the page shows only what was merged
    // locally. Three is the two groups it had and Caja.
    auto& channel = c.read(api::grpcChannelProvider);
    const auto stored =
        run(api::NotificationServiceClient(channel, api::ApiKeyInterceptor::create(c)).listNotificationGroups({}));
    EXPECT_EQ(stored.groups_size(), 3);

    // Bodega by keyboard; delete, first answering no, then yes.
    waitUntil([] { return false; }, 100);
    // Index 0 is Bodega only because the merge put the cards in name order.
    flowPressKey(page->cards()[0], Qt::Key_Return);
    form = findVisible<NotificationGroupFormPage>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->titleLabel()->text(), QStringLiteral("Editar grupo"));
    ASSERT_NE(form->deleteButton(), nullptr);
    EXPECT_EQ(form->deleteButton()->toolTip(), QStringLiteral("Eliminar grupo"));
    flowClick(form->deleteButton());
    auto* question = findVisible<ConfirmDialog>();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageText(),
              QStringLiteral("¿Eliminar \"Bodega\"? Sus integrantes dejarán de recibir los avisos de este grupo."));
    flowClick(question->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return !question->isVisible(); }));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(page->cards().size(), 3);
    flowClick(form->deleteButton());
    // The second press on delete puts up its own question, so the dialog is looked up again and
    // the earlier pointer is dropped.
    question = findVisible<ConfirmDialog>();
    ASSERT_NE(question, nullptr);
    QPointer<NotificationGroupFormPage> editForm(form);
    flowClick(question->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return editForm.isNull() || !editForm->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == 2; }));
    // With Bodega gone the cards move up, and Caja goes from index 1 to 0.
    EXPECT_EQ(page->cards()[0]->group().name, QStringLiteral("Caja"));
}

TEST_F(NotificationsFlowTest, AnUnreachableServerKeepsTheFormOpenWithItsInput) {
    auto* page = new NotificationGroupsPage(c);
    window->pageLayout->addWidget(page);
    show();
    ASSERT_TRUE(waitUntil([&] { return page->shownState() == QLatin1String("list"); }));
    flowClick(page->newGroupButton());
    auto* form = findVisible<NotificationGroupFormPage>();
    ASSERT_NE(form, nullptr);
    typeInto(form->nameField(), QStringLiteral("Turno noche"));
    // The server stops only after the page has listed its groups, so the save is what fails. The
    // fixture's destructor calls shutdown once more, so it has to bear a second call.
    server->shutdown();
    flowClick(form->saveButton());
    // The limit is a generous 20 seconds because a lost connection may take a while to be
    // reported.
    ASSERT_TRUE(waitUntil([&] { return !form->isSaving(); }, 20000));
    // The search is limited to the form: the message has to appear there, next to the input it is
    // about.
    auto* snack = findVisible<SnackBar>(form);
    ASSERT_NE(snack, nullptr);
    EXPECT_EQ(snack->message(), QStringLiteral("Sin conexión con el servidor."));
    EXPECT_TRUE(snack->isError());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("Turno noche"));
    flowClick(form->cancelButton());
    EXPECT_TRUE(waitUntil([&] { return !form->isVisible(); }));
}

// The drawer's states without a server: a list that never loaded, and an empty one.
class DrawerStatesSource : public NotificationGrpcDatasource {
public:
    using NotificationGrpcDatasource::NotificationGrpcDatasource;
    // Being a coroutine, it doesn't throw at the caller directly: the error is kept in the task
    // and reaches whoever awaits it. Status 14 is gRPC's UNAVAILABLE.
    QCoro::Task<NotificationInbox> list() override {
        if (fail) throw api::GrpcError(14, QStringLiteral("sin red"));
        co_return NotificationInbox::empty();
    }
    // Read at each call, so the test can turn the same source from failing to answering while the
    // drawer is open.
    bool fail = true;
};

TEST(NotificationsDrawerStates, SaysWhenNothingLoadedAndWhenNothingIsPending) {
    TempRoot root;
    Container c;
    const QString keyFile = root.file(QStringLiteral("protection.key"));
    // The protection key and the preferences are kept in the temporary folder, so saving a session
    // here leaves the user's own files alone.
    c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
        return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
    });
    c.overrideWithValue(preferencesProvider, std::make_shared<Preferences>(root.file(QStringLiteral("prefs.ini"))));
    auto source = std::make_shared<DrawerStatesSource>(c);
    c.overrideWithValue(notificationGrpcDatasourceProvider, std::shared_ptr<NotificationGrpcDatasource>(source));
    // The stored session is still being read at first. Saving waits for that to end, so that a
    // late result can't replace the session saved here.
    ASSERT_TRUE(waitUntil([&] { return !c.read(sessionProvider).state().isLoading(); }));
    run(c.read(sessionProvider)
            .save(std::make_shared<const AuthSession>(kFlowOrg, QStringLiteral("t"), QStringLiteral("u"),
                                                      QStringLiteral("Ana"), QStringLiteral("a@x.cl"), QString(),
                                                      QStringList{}, QStringList{})));
    {
        // The drawer lives in an inner block so that it is destroyed before the container it reads
        // from is disposed.
        NotificationsDrawer drawer(c);
        drawer.resize(NotificationsDrawer::widthFor(360), 700);
        EXPECT_EQ(drawer.width(), 360);  // a narrow window: as wide as the window
        drawer.show();
        ASSERT_TRUE(waitUntil([&] { return drawer.shownState() == QLatin1String("failed"); }));
        EXPECT_FALSE(drawer.markAllButton()->isVisible());
        saveThemedScreenshots(&drawer, QStringLiteral("notifications_drawer_failed"));

        source->fail = false;
        // The refresh is run to its end, so the empty state can be checked at once, without a
        // wait.
        run(c.read(notificationInboxProvider).refresh());
        EXPECT_EQ(drawer.shownState(), QStringLiteral("empty"));
        saveThemedScreenshots(&drawer, QStringLiteral("notifications_drawer_empty"));
    }
    c.dispose();
}

}  // namespace notifications_flow_test
