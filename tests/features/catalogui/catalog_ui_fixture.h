/*
 * Wires a client container to a server running in the same process and gives tests a window to
 * drive. Construction starts the server; a test that needs data then calls signInAndPull, which
 * brings brands and products through the client's own datasources into the local database. After
 * that, show puts a page in the window and click sends it mouse events. Session, database and
 * pages are meant to share the one container, which teardown disposes before the server stops.
 */
#pragma once

// The catalogue screens along a manager's path: the development server's services in-process over
// loopback TLS (its seed catalogue), the real database in a temporary folder filled from that
// server, the demo admin signed in, and a window to show pages in.

#include "../in_process_server.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/app_config.h"
#include "core/grpc/clients/all_clients.h"
#include "core/grpc/grpc_providers.h"
#include "core/providers/container.h"
#include "core/services/preferences.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/search_sheet.h"
#include "database/app_database.h"
#include "database/daos/brands_dao.h"
#include "database/database_provider.h"
#include "dev_server.h"
#include "features/auth/data/stored_session_token_store.h"
#include "features/auth/domain/session_notifier.h"
#include "features/brands/data/brand_grpc_datasource.h"
#include "features/brands/data/brand_repository_impl.h"
#include "features/catalog/data/product_grpc_datasource.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/presentation/catalog_dialog.h"
#include "platform/data_protection.h"
#include "support/discard_question.h"
#include "support/test_env.h"
#include "support/view_test_kit.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace palvenor::test {

class CatalogUiFixture : public ::testing::Test {
protected:
    static constexpr const char* kCatalogUiKey = "catalog-ui-key";
    static inline const QString kCatalogUiOrg = QStringLiteral("1280f160-5797-43c2-8e00-e572178f3196");

    CatalogUiFixture() {
        server = startInProcessServer(c, root, kCatalogUiKey);
        // Short debounce times let a test type a search and see its result without a long wait.
        c.overrideWithValue(searchDebounceProvider, std::make_shared<SearchDebounceTimes>(SearchDebounceTimes{20, 20}));
        window.resize(1280, 800);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    // The container is disposed while the server still runs, and the server stops last. The
    // members themselves are destroyed only after this body, in reverse order of declaration.
    ~CatalogUiFixture() override {
        window.hide();
        // Let calls still on the wire land before the container goes.
        waitUntil([] { return false; }, 50);
        c.dispose();
        server->shutdown();
    }

    AppDatabase& db() { return c.read(appDatabaseProvider); }

    // The demo admin's session, and the server's brands and products in the local tables.
    void signInAndPull() {
        auth::SignInRequest signIn;
        signIn.set_username("admin");
        signIn.set_password("aromos-admin-2026");
        auto& channel = c.read(api::grpcChannelProvider);
        const auto session = run(api::AuthServiceClient(channel, api::ApiKeyInterceptor::create(c)).signIn(signIn));
        // Only the token comes from the server's answer; the user and organisation values are
        // fixed here.
        run(c.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(kCatalogUiOrg, QString::fromStdString(session.sessiontoken()),
                                                          QStringLiteral("u1"), QStringLiteral("Admin"),
                                                          QStringLiteral("admin@losaromos.cl"), QStringLiteral("admin"),
                                                          QStringList{}, QStringList{})));
        const QList<BrandEntity> brands = run(c.read(brandGrpcDatasourceProvider).getBrandsSync(QString()));
        QList<BrandsCompanion> rows;
        for (const BrandEntity& b : brands) rows.append(BrandRepositoryImpl::toCompanion(b));
        run(db().dao<BrandsDao>().upsertAll(rows));
        const ProductPage all = run(c.read(productGrpcDatasourceProvider).listProductsSync(QString()));
        run(c.read(productRepositoryProvider).storeLocally(all.products));
    }

    // The layout makes the window the page's parent, so the window deletes it: pass a page created
    // with new. A second call adds another page below the first instead of replacing it.
    void show(QWidget* page) {
        window.layout()->addWidget(page);
        window.show();
        QApplication::setActiveWindow(&window);
    }

    // sendEvent delivers at once, so the handlers of both events have run when this returns. The
    // target must survive the press, because the release goes to it too.
    static void click(QWidget* target, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }

    // The "Descartar cambios" question of the dialog that holds `page` (see discard_question.h).
    static ConfirmDialog* discardQuestionOf(QWidget* page) { return test::discardQuestionOf(page); }

    // Declared first and so destroyed last: the temporary folder outlives the server and the
    // container.
    TempRoot root;
    std::unique_ptr<devserver::DevServer> server;
    Container c;
    QWidget window;
};

}  // namespace palvenor::test
