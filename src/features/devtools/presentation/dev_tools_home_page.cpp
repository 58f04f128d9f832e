/*
 * Lists the developer tools as cards, built from a fixed table. A click on a card pushes its route
 * on the app router, one turn of the event loop later.
 */
#include "features/devtools/presentation/dev_tools_home_page.h"

#include "core/router/app_router.h"
#include "features/devtools/presentation/dev_widgets.h"

#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor::devtools {

namespace {
struct DevToolEntry {
    const char* icon;
    const char* title;
    const char* line;
    const char* route;
};
// Cards appear in this order; a new line here is enough for a new card, as the constructor loops
// over the whole table.
const DevToolEntry kDevToolEntries[] = {
    {"storage", "Base de datos local", "Inspeccionar y vaciar las tablas locales del terminal", "/dev/db"},
    {"system_update", "Actualizaciones", "Canal, clave pinneada y por qué no se detecta una versión", "/dev/updates"},
    {"receipt", "Registros", "Log del terminal y fallos de arranque, para soporte", "/dev/logs"},
    {"science", "Certificación SII", "Ambiente activo del terminal y folios de certificación", "/dev/sii-cert"},
};
}  // namespace

DevToolsHomePage::DevToolsHomePage(Container& container, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("devToolsHomePage"));
    AppRouter& router = container.read(routerProvider);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new DevPageBar(router, QStringLiteral("Dev Tools")));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(16, 16, 16, 88);
    list->setSpacing(10);
    QPointer<AppRouter> r(&router);
    for (const DevToolEntry& e : kDevToolEntries) {
        // Titles and lines hold accented letters, such as the ó in "Certificación", and need
        // fromUtf8; icon names and routes are plain ASCII.
        auto* card = new DevToolCard(QString::fromLatin1(e.icon), QString::fromUtf8(e.title), QString::fromUtf8(e.line));
        const QString route = QString::fromLatin1(e.route);
        connect(card, &DevToolCard::clicked, this, [r, route] {
            // Pushing inside the click would change pages while the card is still handling its own
            // signal; a zero timer waits until that has returned. The QPointer covers a router
            // gone in between.
            QTimer::singleShot(0, r.data(), [r, route] {
                if (r) r->push(route);
            });
        });
        m_cards.append(card);
        list->addWidget(card);
    }
    list->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
}

}  // namespace palvenor::devtools
