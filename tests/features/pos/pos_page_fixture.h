#pragma once

#include "pos_test_fixture.h"
#include "support/view_test_kit.h"

#include "features/device/domain/device_info_provider.h"
#include "features/pos/presentation/pages/pos_page.h"
#include "features/pos/presentation/widgets/pos_cart_panel.h"
#include "features/pos/presentation/widgets/pos_input_bar.h"
#include "features/settings/presentation/org_config_providers.h"

#include <QApplication>

#include <deque>
#include <memory>

namespace palvenor::test {

// What the page's dialogs were asked and what they answer, in order.
struct PosPageFakeDialogs {
    std::deque<std::optional<qint64>> weights;
    std::deque<std::optional<PosPick>> picks;
    QStringList weightAsks;  // "<product id>:<current milli or ->"
    QStringList searches;    // the queries the search dialog opened with
    QStringList searchStores;
    QList<CheckoutEntry> checkouts;
};

inline QCoro::Task<std::optional<qint64>> posFakeWeight(PosPageFakeDialogs* f, QString id, std::optional<qint64> now) {
    f->weightAsks << id + QLatin1Char(':') + (now ? QString::number(*now) : QStringLiteral("-"));
    std::optional<qint64> answer;
    if (!f->weights.empty()) {
        answer = f->weights.front();
        f->weights.pop_front();
    }
    co_return answer;
}

inline QCoro::Task<std::optional<SubmitResult>> posFakeCheckout(PosPageFakeDialogs* f, CheckoutEntry entry) {
    f->checkouts << entry;
    co_return std::nullopt;
}

inline QCoro::Task<std::optional<PosPick>> posFakeSearch(PosPageFakeDialogs* f, QString query, QString store) {
    f->searches << query;
    f->searchStores << store;
    std::optional<PosPick> answer;
    if (!f->picks.empty()) {
        answer = f->picks.front();
        f->picks.pop_front();
    }
    co_return answer;
}

// The selling page on a registered terminal of "store-1" with the cart's fixture, its dialogs
// replaced by scripted ones; products are written to the real local catalogue.
class PosPageFixture : public PosFixture {
public:
    // scriptedDialogs false keeps the program's own dialogs.
    explicit PosPageFixture(bool scriptedDialogs = true) {
        if (!scriptedDialogs) return;
        auto dialogs = std::make_shared<PosPageDialogs>();
        PosPageFakeDialogs* f = &fakes;
        dialogs->askWeight = [f](QWidget*, ProductEntity p, std::optional<qint64> now) {
            return posFakeWeight(f, p.id, now);
        };
        dialogs->askHours = [f](QWidget*, ServiceEntity s, std::optional<qint64> now) {
            return posFakeWeight(f, s.id, now);
        };
        dialogs->search = [f](QWidget*, QString q, QString store) { return posFakeSearch(f, q, store); };
        dialogs->openCheckout = [f](QWidget*, CheckoutEntry e, std::function<QCoro::Task<ChargeAttempt>()>) {
            return posFakeCheckout(f, e);
        };
        c.overrideWithValue(posPageDialogsProvider, dialogs);
    }

    ~PosPageFixture() {
        if (page) {
            waitUntil([this] { return !page->isBusy(); }, 5000);
            // The cart's queue outlives the page and works on this fixture's container: it has to
            // end before the container does.
            const std::shared_ptr<PosNotifier> cartQueue = page->cart();
            page.reset();
            if (cartQueue) waitUntil([cartQueue] { return cartQueue->isIdle(); }, 5000);
        }
        QCoreApplication::processEvents();
    }

    void registerTerminal(const QString& storeId = QString::fromLatin1(kPosStore),
                          const QString& storeName = QStringLiteral("Almacén Don Tito")) {
        DeviceInfoEntity record;
        record.id = QString::fromLatin1(kPosDevice);
        record.storeId = storeId;
        record.storeName = storeName;
        record.name = QStringLiteral("Caja 1");
        record.certFingerprint = QStringLiteral("fp");
        record.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
        run(c.read(deviceInfoProvider).save(record));
    }

    void setLayout(const QString& layout, const QString& sells = QStringLiteral("products")) {
        writeEmisorRow({.orgId = QString::fromLatin1(kPosOrg), .taxRatePct = 19.0, .sells = sells,
                        .scaleEncoding = QStringLiteral("weight"), .posLayout = layout});
    }

    PosPage* openPage(int width = 1200, int height = 800, bool awaitCart = true) {
        page = std::make_unique<PosPage>(c);
        page->resize(width, height);
        page->show();
        page->activateWindow();
        QApplication::setActiveWindow(page.get());
        if (awaitCart) waitUntil([this] { return page->initStarted(); }, 5000);
        QCoreApplication::processEvents();
        return page.get();
    }

    PosNotifier& cart() { return *page->cart(); }
    QLineEdit* input() { return page->inputBar()->field(); }
    void settle() {
        waitUntil([this] { return !page->isBusy(); });
        QCoreApplication::processEvents();
    }
    QStringList cartNames() {
        QStringList out;
        for (const CartItemEntity& line : cart().state().items) {
            out << (line.product ? line.product->name : line.service->name) +
                       (line.isMeasured() ? QStringLiteral(" %1m").arg(*line.weightMilli)
                                          : QStringLiteral(" x%1").arg(line.quantity));
        }
        return out;
    }
    // Lines as "<name> x<units>" or "<name> <thousandths>m".
    // Types and presses Enter in the input, as a cashier or a scanner in the field does.
    void typeAndEnter(const QString& text) {
        typeInto(input(), text);
        pressEnter(input());
        settle();
    }
    // A scanner burst while no field has the focus: the capture collects the keys.
    void scanBurst(const QString& code) {
        input()->clearFocus();
        QWidget* target = page->window();
        for (const QChar ch : code) sendKey(target, 0, Qt::NoModifier, QString(ch));
        sendKey(target, Qt::Key_Return);
        settle();
    }
    void cartKey(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        sendKey(input(), key, mods, text);
        QCoreApplication::processEvents();
    }

    PosPageFakeDialogs fakes;
    std::unique_ptr<PosPage> page;
};

}  // namespace palvenor::test
