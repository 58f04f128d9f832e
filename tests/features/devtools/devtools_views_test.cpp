// The developer tools' pages and dialog against the in-process development server and a real
// local database: unlock, the tables page with its confirmations, the table view and row
// editor, the log viewer and the tax certification page.

#include "core/diagnostics/app_logger.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/auth_client.h"
#include "core/grpc/grpc_providers.h"
#include "core/router/app_router.h"
#include "core/router/dev_tools_unlock.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/snack_bar.h"
#include "database/app_database.h"
#include "database/database_provider.h"
#include "database/db.h"
#include "features/auth/domain/session_notifier.h"
#include "features/devtools/data/local_table_access.h"
#include "features/devtools/presentation/app_logs_page.h"
#include "features/devtools/presentation/db_local_tools_page.h"
#include "features/devtools/presentation/db_stores.h"
#include "features/devtools/presentation/db_table_view_page.h"
#include "features/devtools/presentation/dev_tools_home_page.h"
#include "features/devtools/presentation/dev_tools_password_dialog.h"
#include "features/devtools/presentation/dev_widgets.h"
#include "features/devtools/presentation/sii_certification_page.h"
#include "features/in_process_server.h"
#include "support/view_test_kit.h"

#include "auth.pb.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace devtools_views_test {

using namespace palvenor;
using namespace palvenor::devtools;
using namespace palvenor::test;

const QString kDevOrg = QStringLiteral("1280f160-5797-43c2-8e00-e572178f3196");

// Holds the server, the container and one host window for the pages. The members are destroyed in
// reverse order, so the window and the pages inside it go first, while the container they were
// built with still exists.
class DevToolsViews : public ::testing::Test {
protected:
    DevToolsViews() {
        server = startInProcessServer(c, root, "devtools-key");
        window.resize(1100, 760);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // The order matters: hide the pages, give running work a moment, dispose the container, and
    // only then stop the server it talks to. A condition that is never true makes waitUntil a
    // plain wait, here of 50 ms; later tests use the same trick.
    ~DevToolsViews() override {
        window.hide();
        waitUntil([] { return false; }, 50);
        c.dispose();
        server->shutdown();
    }

    // Signs in through a real call, so the session holds a token the server issued. The ids, names
    // and role are fixed here and not taken from the answer.
    void signIn() {
        auth::SignInRequest request;
        request.set_username("admin");
        request.set_password("aromos-admin-2026");
        const auto session = run(api::AuthServiceClient(c.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(c))
                                     .signIn(request));
        run(c.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(kDevOrg, QString::fromStdString(session.sessiontoken()),
                                                          QStringLiteral("u1"), QStringLiteral("Admin"),
                                                          QStringLiteral("admin@losaromos.cl"), QStringLiteral("admin"),
                                                          QStringList{}, QStringList{})));
    }

    // Adding the page to the layout makes the window its parent, so the window deletes it and
    // tests must not. The window is made active because a widget can only get the keyboard focus
    // in an active window.
    template <class W>
    W* show(W* page) {
        window.layout()->addWidget(page);
        window.show();
        QApplication::setActiveWindow(&window);
        return page;
    }

    // Ids are padded to three digits, b000, b001 and so on, so sorting them as text keeps the
    // order of insertion up to 1000 rows. The names are not padded. All rows go in through one
    // transaction.
    void addBrands(int count) {
        run(c.read(appDatabaseProvider).transaction([count](db::Db& d) {
            for (int i = 0; i < count; ++i) {
                d.execute(QStringLiteral("INSERT INTO brands (id, org_id, name, active, updated_at) VALUES (?, 'o1', ?, 1, 0)"),
                          {QStringLiteral("b%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Marca %1").arg(i)},
                          {QStringLiteral("brands")});
            }
        }));
    }

    // Expects a confirmation to be open already and clicks one of its buttons. A failed ASSERT
    // leaves only this helper, not the calling test.
    static void answer(bool confirm) {
        QPointer<ConfirmDialog> dialog = findVisible<ConfirmDialog>();
        ASSERT_NE(dialog, nullptr);
        (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
        // The QPointer turns null if the dialog is deleted as it closes, so the wait ends on
        // deletion as well as on hiding and does not touch a dead object.
        waitUntil([dialog] { return !dialog || !dialog->isVisible(); }, 2000);
    }

    TempRoot root;
    std::unique_ptr<devserver::DevServer> server;
    Container c;
    QWidget window;
};

struct UnlockCase {
    const char* typed;
    const char* error;  // empty: unlocked
};

TEST_F(DevToolsViews, PasswordDialogUnlocksOnlyWithTheServersYes) {
    signIn();
    // The refused entries have to come first: the unlocked state lives in the container, shared by
    // all rounds, and would break the locked checks of any round after the accepted one.
    const UnlockCase cases[] = {
        {"", "Ingresa la contraseña"},
        {"   ", "Contraseña incorrecta"},  // sent as typed, blanks included
        {"aromos-admin-2026", "Contraseña incorrecta"},
        {"aromos-dev-2026", ""},
    };
    window.show();
    for (const UnlockCase& k : cases) {
        DevToolsUnlockNotifier& unlock = c.read(devToolsUnlockedProvider);
        auto* dialog = new DevToolsPasswordDialog(c, &window);
        dialog->show();
        typeInto(dialog->passwordField(), QString::fromUtf8(k.typed));
        pressEnter(dialog->passwordField());
        if (*k.error) {
            // Both conditions are needed. Before the check starts the dialog is not busy either,
            // so the error text is what shows that an answer has come.
            ASSERT_TRUE(waitUntil([&] { return !dialog->busy() && !dialog->errorText().isEmpty(); }, 10000)) << k.typed;
            EXPECT_EQ(dialog->errorText(), QString::fromUtf8(k.error)) << k.typed;
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_FALSE(unlock.unlocked());
            // One round is enough for the eye and the screenshots, and this one has visible text
            // in the field.
            if (QString::fromUtf8(k.typed) == QLatin1String("aromos-admin-2026")) {
                // The eye shows what was typed; the text stays as typed.
                dialog->revealAction()->trigger();
                EXPECT_EQ(dialog->passwordField()->echoMode(), QLineEdit::Normal);
                saveThemedScreenshots(dialog, QStringLiteral("dev_password_dialog"));
            }
        } else {
            ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }, 10000));
            EXPECT_TRUE(dialog->unlocked());
            EXPECT_TRUE(unlock.unlocked());
        }
        // Each round gets a new dialog, so no error or typed text carries over. If an ASSERT
        // leaves the loop early, the window deletes the dialog as its child.
        delete dialog;
    }
}

TEST_F(DevToolsViews, ClosingTheDialogDuringTheCheckLeavesTheToolsLocked) {
    signIn();
    window.show();
    auto* dialog = new DevToolsPasswordDialog(c, &window);
    dialog->show();
    // This is the password that unlocks in the test above, so if the tools stay locked it is
    // because of the closing and not because of a refusal.
    typeInto(dialog->passwordField(), QStringLiteral("aromos-dev-2026"));
    dialog->submit();
    // submit marks the dialog busy before it returns, so reject is sure to fall into the running
    // check.
    EXPECT_TRUE(dialog->busy());
    dialog->reject();
    // Leaves 800 ms for a late answer to arrive; it must not unlock anything once the dialog has
    // been closed.
    waitUntil([] { return false; }, 800);
    EXPECT_FALSE(c.read(devToolsUnlockedProvider).unlocked());
    delete dialog;
}

TEST_F(DevToolsViews, HomeOffersTheFourToolsByMouseAndKeyboard) {
    auto* page = show(new DevToolsHomePage(c));
    ASSERT_EQ(page->cards().size(), 4);
    EXPECT_EQ(page->cards()[0]->title(), QStringLiteral("Base de datos local"));
    EXPECT_EQ(page->cards()[3]->line(), QStringLiteral("Ambiente activo del terminal y folios de certificación"));
    saveThemedScreenshots(page, QStringLiteral("dev_home"));
    int opened = 0;
    // Return on a focused card has to emit clicked once, the same signal that a mouse click gives.
    QObject::connect(page->cards()[2], &DevToolCard::clicked, [&opened] { ++opened; });
    page->cards()[2]->setFocus();
    sendKey(page->cards()[2], Qt::Key_Return);
    EXPECT_EQ(opened, 1);
}

TEST_F(DevToolsViews, TablesPageEmptiesAfterConfirmingAndOffersNoDeleteOnEmptyTables) {
    addBrands(3);
    auto* page = show(new DbLocalToolsPage(c));
    ASSERT_TRUE(waitUntil([&] { return !page->cards().isEmpty(); }, 10000));
    // Looks the card up again on each call, because the page may replace its cards when it reloads
    // and a kept pointer could then be stale.
    auto cardOf = [&](const QString& name) {
        for (DevToolCard* card : page->cards()) {
            if (card->title() == name) return card;
        }
        // The cast gives both returns the same type; with a bare nullptr the lambda's return type
        // could not be deduced.
        return static_cast<DevToolCard*>(nullptr);
    };
    ASSERT_NE(cardOf(QStringLiteral("brands")), nullptr);
    // The count of columns comes from the table and not from the insert: addBrands fills five of
    // the seven.
    EXPECT_EQ(cardOf(QStringLiteral("brands"))->line(), QStringLiteral("7 columnas · 3 filas"));
    EXPECT_NE(cardOf(QStringLiteral("brands"))->findChild<QToolButton*>(QStringLiteral("clearTable")), nullptr);
    EXPECT_EQ(cardOf(QStringLiteral("customers"))->findChild<QToolButton*>(QStringLiteral("clearTable")), nullptr);
    saveThemedScreenshots(page, QStringLiteral("dev_db_tables"));

    // Cancelling keeps the rows; confirming empties the table.
    cardOf(QStringLiteral("brands"))->findChild<QToolButton*>(QStringLiteral("clearTable"))->click();
    auto* ask = findVisible<ConfirmDialog>();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->messageText(), QStringLiteral("¿Eliminar las 3 filas de \"brands\"? Esta acción no se puede deshacer."));
    answer(false);
    // Asks the database and not the card, whose line could be out of date.
    EXPECT_EQ(run(c.read(dbInspectorProvider).readTable(QStringLiteral("brands"))).total, 3);
    cardOf(QStringLiteral("brands"))->findChild<QToolButton*>(QStringLiteral("clearTable"))->click();
    answer(true);
    ASSERT_TRUE(waitUntil([&] { return page->snackBar()->message() == QStringLiteral("3 filas eliminadas de brands"); }, 10000));
    // The message and the new count are waited for separately. The card is tested for null first,
    // as it may be absent while the page reloads.
    ASSERT_TRUE(waitUntil([&] { return cardOf(QStringLiteral("brands")) && cardOf(QStringLiteral("brands"))->line().endsWith(QStringLiteral("0 filas")); }, 10000));
}

TEST_F(DevToolsViews, EmptyingWithUnsentRecordsAsksAgainNamingThem) {
    addBrands(2);
    // One sale not yet sent to the server.
    run(c.read(appDatabaseProvider).run([](db::Db& d) {
        // Names no sync column, so the row takes the table's default, and that counts as unsent:
        // the second question below speaks of 1 record.
        return d.execute(QStringLiteral("INSERT INTO local_sales (id, store_id, device_id, status, created_at, updated_at) "
                                        "VALUES ('s1', 'st1', 'd1', 'completed', 0, 0)"),
                         {}, {QStringLiteral("local_sales")});
    }));
    auto* page = show(new DbLocalToolsPage(c));
    ASSERT_TRUE(waitUntil([&] { return !page->cards().isEmpty(); }, 10000));
    page->clearAllButton()->click();
    // Accepts the general question. By the time this returns the first dialog is gone, so the next
    // findVisible can only find the second one.
    answer(true);
    auto* second = findVisible<ConfirmDialog>();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->messageText().startsWith(QStringLiteral("Hay 1 registros sin enviar"))) << second->messageText().toStdString();
    saveThemedScreenshots(second, QStringLiteral("dev_db_pending_confirmation"));
    answer(false);
    // Gives a deletion that should not happen time to reach the database before the rows are
    // counted.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(run(c.read(dbInspectorProvider).readTable(QStringLiteral("brands"))).total, 2);
}

TEST_F(DevToolsViews, TableViewShowsItsCountsAndTheEditorWritesOnlyChanges) {
    addBrands(250);
    auto* page = show(new DbTableViewPage(c, QStringLiteral("brands")));
    ASSERT_TRUE(waitUntil([&] { return page->grid()->rowCount() > 0; }, 10000));
    // The page loads at most 200 rows, while the total is counted over the whole table; 250 rows
    // make the two numbers differ.
    EXPECT_EQ(page->caption(), QStringLiteral("Mostrando 200 de 250 filas"));
    saveThemedScreenshots(page, QStringLiteral("dev_db_table_view"));

    // Opening and saving untouched writes nothing.
    page->openRow(0);
    auto* sheet = findVisible<RowEditSheet>();
    ASSERT_NE(sheet, nullptr);
    saveThemedScreenshots(sheet, QStringLiteral("dev_db_row_editor"));
    // Saving compares the fields with the loaded row, and with no difference it ends in a message
    // and not in an update.
    sheet->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->snackBar()->message() == QStringLiteral("Sin cambios"); }, 5000));

    // An invalid date blocks the save under its field; a valid edit writes that column only.
    page->openRow(0);
    // Opening a row again brings up a new sheet, so the pointer has to be fetched again.
    sheet = findVisible<RowEditSheet>();
    ASSERT_NE(sheet, nullptr);
    sheet->field(QStringLiteral("updated_at"))->setText(QStringLiteral("mañana"));
    sheet->saveButton()->click();
    // Read right after the click with no wait: the fields are checked before save returns, and the
    // sheet stays open for the correction.
    EXPECT_EQ(sheet->fieldError(QStringLiteral("updated_at"))->text(), QStringLiteral("Fecha inválida"));
    EXPECT_TRUE(sheet->isVisible());
    // Zero is what addBrands stored in this column, so the date is back at its old value and the
    // name is the one real change.
    sheet->field(QStringLiteral("updated_at"))->setText(QStringLiteral("0"));
    sheet->field(QStringLiteral("name"))->setText(QStringLiteral("Editada"));
    sheet->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->snackBar()->message() == QStringLiteral("1 fila(s) actualizada(s)"); }, 10000));
    const DbTablePage after = run(c.read(dbInspectorProvider).readTable(QStringLiteral("brands")));
    // Rows are plain lists in the order of the columns, so the position is looked up by name. Row
    // 0 is the edited one as long as readTable returns rows in the order the page shows them.
    const int nameColumn = int(after.columns.indexOf(QStringLiteral("name")));
    EXPECT_EQ(after.rows[0][nameColumn], db::SqlValue(QStringLiteral("Editada")));
}

TEST_F(DevToolsViews, TableViewOfAnEmptyOrUnknownTableSaysSo) {
    auto* empty = show(new DbTableViewPage(c, QStringLiteral("customers")));
    ASSERT_TRUE(waitUntil([&] { return !empty->bodyText().isEmpty(); }, 10000));
    EXPECT_EQ(empty->bodyText(), QStringLiteral("Tabla vacía."));
    // Owned here, so a wait that gives up does not leave its load running past the fixture.
    const auto unknown = std::make_unique<DbTableViewPage>(c, QStringLiteral("x\"; DROP TABLE brands"));
    // The page loads without being shown. The whole string, quote and semicolon included, is taken
    // as one table name and comes back unchanged in the message.
    ASSERT_TRUE(waitUntil([&] { return !unknown->bodyText().isEmpty(); }, 10000));
    EXPECT_EQ(unknown->bodyText(), QStringLiteral("Error cargando filas:\nTabla desconocida: x\"; DROP TABLE brands"));
}

TEST(AppLogLines, KeepsTheLastFourHundredPieces) {
    QStringList lines;
    // The numbers 0 to 400 make 401 pieces, one over the limit, so 0 is cut off and the text
    // starts at 1. With 400 left it starts at 0 again.
    for (int i = 0; i < 401; ++i) lines << QString::number(i);
    EXPECT_EQ(lastLogLines(lines.join('\n')).split('\n').first(), QStringLiteral("1"));
    lines.removeLast();
    EXPECT_EQ(lastLogLines(lines.join('\n')).split('\n').first(), QStringLiteral("0"));
    // A closing line break is one more, empty, piece.
    EXPECT_EQ(lastLogLines(lines.join('\n') + '\n').split('\n').first(), QStringLiteral("1"));
}

TEST_F(DevToolsViews, LogViewerShowsTheFolderAndCopiesEverything) {
    // 450 lines are more than the 400 the view keeps, so the first ones must be missing there and
    // the last one, 449, must be present.
    for (int i = 0; i < 450; ++i) AppLogger::info(QStringLiteral("test"), QStringLiteral("línea %1").arg(i));
    // Writes out what the logger still holds, so that the page finds all the lines when it loads.
    AppLogger::flush();
    auto* page = show(new AppLogsPage(c));
    ASSERT_TRUE(waitUntil([&] { return page->loaded(); }, 10000));
    EXPECT_TRUE(page->folderText().startsWith(QStringLiteral("Carpeta: ")));
    EXPECT_LE(page->logText().split(QLatin1Char('\n')).size(), 400);
    EXPECT_FALSE(page->logText().contains(QStringLiteral("línea 0\n")));
    EXPECT_TRUE(page->logText().contains(QStringLiteral("línea 449")));
    saveThemedScreenshots(page, QStringLiteral("dev_logs"));
    page->copyButton()->click();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("línea 0\n")));
    EXPECT_EQ(page->snackBar()->message(), QStringLiteral("Registro copiado"));
}

TEST_F(DevToolsViews, CertificationPageWithoutDeviceShowsProduction) {
    signIn();
    auto* page = show(new SiiCertificationPage(c));
    // Production is expected before and after loading, so there is no change to wait for, and a
    // fixed wait is used.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(page->environmentSwitch()->selected().toString(), QStringLiteral("production"));
    EXPECT_FALSE(page->showsCertificationActive());
    // Choosing certification asks first; without a device record nothing changes.
    page->chooseEnvironment(QStringLiteral("development"));
    // Agrees to the change, so it is the missing device record, and not a cancelled question, that
    // keeps production selected.
    answer(true);
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(page->environmentSwitch()->selected().toString(), QStringLiteral("production"));
    saveThemedScreenshots(page, QStringLiteral("dev_sii_cert"));
}

}  // namespace devtools_views_test
