/*
 * Turns what the cashier types, scans, picks or edits into jobs on one queue, which a single
 * coroutine works off in order, so two such jobs never change the cart or open their dialogs at
 * once. A code is resolved step by step, from the local catalogue to the server to the search
 * dialog. Keys go to the cart panel first and then to the function keys, which open or drive the
 * checkout. The coroutines hold the page by QPointer and test it after a wait, since it can be
 * deleted meanwhile. Three lasting widgets move between arrangements as the width or the layout
 * setting changes.
 */
#include "features/pos/presentation/pages/pos_page.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "database/database_errors.h"
#include "features/auth/domain/session_notifier.h"
#include "features/cash/presentation/providers/cash_providers.h"
#include "features/cash/presentation/widgets/cash_views.h"
#include "features/catalog/data/product_grpc_datasource.h"
#include "features/device/domain/device_info_provider.h"
#include "features/pos/data/datasources/pos_catalog_local_datasource.h"
#include "features/pos/data/services/pos_price_list_resolver.h"
#include "features/pos/domain/scale_label.h"
#include "features/pos/presentation/checkout/checkout_dialog.h"
#include "features/pos/presentation/pages/pos_page_charging.h"
#include "features/pos/presentation/pos_shortcuts.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/pos/presentation/providers/sale_sync_notifier.h"
#include "features/pos/presentation/widgets/folio_conflict_chip.h"
#include "features/pos/presentation/widgets/pos_app_bar.h"
#include "features/pos/presentation/widgets/pos_cart_panel.h"
#include "features/pos/presentation/widgets/pos_catalog_panel.h"
#include "features/pos/presentation/widgets/pos_input_bar.h"
#include "features/settings/presentation/org_config_providers.h"
#include "hardware/scanner/scanner_key_capture.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Quiet time after the last edit before the search runs. Each edit restarts it, so letters typed
// 200 ms apart lead to one search, 400 ms after the last of them.
constexpr int kPosSearchDelayMs = 400;

// Needs at least one digit and nothing else: "780123" passes, while "", "78a" and "78 01" do not.
bool posPageDigitsOnly(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    return digits.match(text).hasMatch();
}

// A panel box: the surface colour, rounded corners, a thin border in the light theme; it clips.
QFrame* posPagePanelBox(QWidget* content) {
    auto* box = new QFrame;
    box->setProperty("pvRole", QStringLiteral("panel"));
    box->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(box);
    // One pixel on each side keeps the content off the border, which would otherwise be painted
    // over.
    column->setContentsMargins(1, 1, 1, 1);
    column->addWidget(content);
    return box;
}

// The page's own charge bar until the checkout views are attached: the total and "Cobrar".
QWidget* posPageChargeBar(std::function<void()> charge, std::shared_ptr<PosNotifier> cart) {
    // The bar has no parent here; the layout the caller adds it to takes ownership. Cart and
    // button connections use the bar as context, so they end when a new arrangement deletes it.
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("posChargeBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(24, 12, 16, 16);
    auto* label = new QLabel(QStringLiteral("Total"));
    label->setProperty("pvRole", QStringLiteral("muted"));
    auto* total = new QLabel;
    total->setFont(TextStyle(22, 700).tabular().font());
    auto* button = new QPushButton(QStringLiteral("Cobrar"));
    button->setObjectName(QStringLiteral("posChargeButton"));
    // A click must not take the keyboard from the input field, or the next scan would miss it.
    button->setFocusPolicy(Qt::NoFocus);
    button->setMinimumHeight(48);
    button->setMinimumWidth(140);
    row->addWidget(label);
    row->addWidget(total);
    row->addStretch(1);
    row->addWidget(button);
    // Holds the cart weakly, so the connection does not keep it alive. If the cart is gone, the
    // bar keeps its last figures.
    auto refresh = [total, button, weak = std::weak_ptr<PosNotifier>(cart)] {
        const auto c = weak.lock();
        if (!c) return;
        total->setText(formatCLP(c->state().totalCents()));
        // An empty cart has nothing to charge, and a sale already being submitted must not be
        // started a second time from here.
        button->setEnabled(!c->state().isEmpty() && !c->state().isSubmitting);
    };
    QObject::connect(cart.get(), &StateHolderBase::changed, bar, refresh);
    QObject::connect(button, &QPushButton::clicked, bar, [charge] { charge(); });
    // The signal comes only on later changes, so the first total and button state are set by hand.
    refresh();
    return bar;
}

}  // namespace

// ---- page -------------------------------------------------------------------------------------

PosPage::PosPage(Container& container, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_cart(readPosNotifier(container)),
      m_dialogs(container.read(posPageDialogsProvider)),
      m_charging(new PosPageCharging(container, this)) {
    setObjectName(QStringLiteral("posPage"));
    setAttribute(Qt::WA_StyledBackground);
    // Read now and kept by the container, so the setting is at hand when a code comes.
    container.read(orgSellsProvider);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_appBar = new QWidget;
    m_appBar->setProperty("pvRole", QStringLiteral("appBar"));
    m_appBar->setAttribute(Qt::WA_StyledBackground);
    m_appBar->setFixedHeight(56);
    auto* bar = new QHBoxLayout(m_appBar);
    bar->setContentsMargins(8, 0, 8, 0);
    bar->setSpacing(8);
    auto* back = new QToolButton;
    back->setObjectName(QStringLiteral("posBackButton"));
    back->setText(iconLigature(QStringLiteral("arrow_back")));
    back->setFont(materialIconFont(22));
    back->setToolTip(QStringLiteral("Volver al inicio (Alt+←)"));
    back->setAccessibleName(QStringLiteral("Volver al inicio"));
    // The input keeps the focus, as with the other buttons of the bar.
    back->setFocusPolicy(Qt::NoFocus);
    back->setAutoRaise(true);
    back->setFixedSize(40, 40);
    connect(back, &QToolButton::clicked, this, &PosPage::goHome);
    bar->addWidget(back);
    bar->addWidget(new PosAppBarTitle(container), 1);
    bar->addWidget(new PosConnectionChip(container));
    bar->addWidget(new CashStatusChip(container));
    bar->addWidget(new PosSyncChip(container));
    bar->addWidget(new FolioConflictChip(container));
    m_printerChip = new PosPrinterChip(container);
    bar->addWidget(m_printerChip);
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::VLine);
    rule->setProperty("pvRole", QStringLiteral("divider"));
    rule->setFixedSize(1, 24);
    bar->addWidget(rule);
    auto* keys = new QToolButton;
    keys->setObjectName(QStringLiteral("posShortcutsButton"));
    keys->setText(iconLigature(QStringLiteral("keyboard")));
    keys->setFont(materialIconFont(22));
    keys->setToolTip(QStringLiteral("Atajos de teclado (F1)"));
    keys->setAccessibleName(QStringLiteral("Atajos de teclado (F1)"));
    keys->setFocusPolicy(Qt::NoFocus);
    keys->setAutoRaise(true);
    keys->setFixedSize(40, 40);
    connect(keys, &QToolButton::clicked, this, &PosPage::showShortcutsHelp);
    bar->addWidget(keys);
    m_menu = new PosActionsMenu(container, [this](PosAction a) { onAction(a); });
    bar->addWidget(m_menu);
    column->addWidget(m_appBar);

    m_bodyHost = new QWidget;
    m_bodyHost->setObjectName(QStringLiteral("posBody"));
    // The body's arrangement follows its width, so its content must not hold the window wide:
    // a narrow window gets the narrow column instead of being kept at the wide one's minimum.
    m_bodyHost->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(m_bodyHost, 1);

    // Made before the cart panel, which is handed this same snack bar in its constructor.
    m_snack = new SnackBar(this);
    connect(m_printerChip, &PosPrinterChip::refused, m_snack, [this](const QString& message) {
        m_snack->showMessage(message, false);
    });
    m_input = new PosInputBar;
    // The page sees the field's key presses before the line edit does. Without the filter the
    // field could consume keys meant for the cart, and the function keys would depend on what it
    // lets through.
    m_input->field()->installEventFilter(this);
    connect(m_input, &PosInputBar::edited, this, &PosPage::onChanged);
    connect(m_input, &PosInputBar::submitted, this, &PosPage::submit);

    m_cartPanel = new PosCartPanel(container, m_cart, m_snack);
    // The panel only names the row. The edit itself goes through the queue, so it waits for a code
    // that is still being resolved.
    m_cartPanel->setEditAction([this](const QString& rowId) { editWeightOf(rowId); });
    connect(m_cartPanel, &PosCartPanel::interactionEnded, this, &PosPage::resetInput);

    m_catalog = new PosCatalogPanel(container, m_cart, [this](const ProductEntity& p) { addProduct(p); });

    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(kPosSearchDelayMs);
    connect(&m_searchTimer, &QTimer::timeout, this, &PosPage::onSearchTimer);

    QPointer<PosPage> self(this);
    // Catches scans made while the focus is elsewhere on the page. The buffer is mirrored in the
    // input as it grows; then it ends either as a scanned code, which is submitted at once, or as
    // idle text, which is treated as typing.
    m_scanner = new ScannerKeyCapture(
        this, ScannerKeyCapture::Callbacks{
                  .isActive = [this] { return scannerCaptureActive(); },
                  .onBuffer = [this](const QString& text) { setInputText(text); },
                  .onScanned =
                      [this](const QString& code) {
                          setInputText(code);
                          submit(code);
                      },
                  .onIdle =
                      [this](const QString& text) {
                          setInputText(text);
                          m_input->field()->setFocus();
                          // Text written by the page does not count as an edit, so the search
                          // timer has to be started by hand here for text that was typed outside
                          // the field.
                          onChanged(text);
                      },
              });

    // Forced, because a changed setting must rebuild the arrangement even when the width is the
    // same.
    connect(&container.read(posLayoutProvider), &StateHolderBase::changed, this, [this] { relayout(true); });
    relayout(true);
    // Runs from the event loop once the constructor has returned, so the start-up coroutine never
    // meets a half-built page.
    QTimer::singleShot(0, this, [self] {
        if (self) startDetached(initPos(self));
    });
}

PosPage::~PosPage() { m_searchTimer.stop(); }

// Empty while no device is known. Code resolution takes an empty store as the sign to skip the
// local catalogue.
QString PosPage::storeId() const {
    const auto device = m_container.read(deviceInfoProvider).device();
    return device ? device->storeId : QString();
}

QString PosPage::deviceId() const {
    const auto device = m_container.read(deviceInfoProvider).device();
    return device ? device->id : QString();
}

// Starts the cart only when both session and device have finished loading. The container is kept
// as a plain pointer across the waits, so it must outlive this coroutine even if the page does
// not.
QCoro::Task<void> PosPage::initPos(QPointer<PosPage> self) {
    if (!self) co_return;
    Container* container = &self->m_container;
    SessionNotifier& session = container->read(sessionProvider);
    DeviceInfoNotifier& device = container->read(deviceInfoProvider);
    // Both states are tested again after each signal: a change does not mean loading is over, and
    // one may start loading again while the other is awaited.
    while (self && (session.state().isLoading() || device.state().isLoading())) {
        if (session.state().isLoading()) {
            co_await awaitSignal(&session, &StateHolderBase::changed);
        } else {
            co_await awaitSignal(&device, &StateHolderBase::changed);
        }
    }
    if (!self) co_return;
    const QString orgId = posSessionOrgId(*container);
    const QString deviceId = self->deviceId();
    // Without an organisation or a device the cart is not initialised, and m_initStarted keeps its
    // value.
    if (orgId.isEmpty() || deviceId.isEmpty()) co_return;
    self->m_initStarted = true;
    // Not awaited: nothing here depends on the result, and the input works through its own queue
    // meanwhile.
    startDetached(self->m_cart->init(deviceId, self->storeId()));
}

// ---- input ------------------------------------------------------------------------------------

void PosPage::setInputText(const QString& text) {
    // Written by the page: not an edit, so no search timer starts.
    m_input->field()->setText(text);
    m_input->field()->setCursorPosition(static_cast<int>(text.size()));
}

// Any edit first cancels the pending search. "c" is too short and "7801" is all digits, which is
// left for Enter or the scanner, so neither starts the timer; "ca" does.
void PosPage::onChanged(const QString& text) {
    m_searchTimer.stop();
    if (text.trimmed().size() >= 2 && !posPageDigitsOnly(text)) m_searchTimer.start();
}

void PosPage::onSearchTimer() {
    // The page may have been hidden during the delay, and a search dialog must not open over
    // another page.
    if (!isVisible()) return;
    const QString query = m_input->field()->text().trimmed();
    // The field is read afresh rather than remembered from the edit, as the page itself may have
    // rewritten it since. Text that is now too short is dropped.
    if (query.size() < 2) return;
    enqueue(Job{.kind = Job::Kind::search, .text = query});
}

// Common ending of the input flows. The timer stops before the field is cleared, so the old text
// cannot bring up a search later. The focus is taken only while the page is visible, to leave
// another page's focus alone.
void PosPage::resetInput() {
    m_searchTimer.stop();
    m_input->field()->clear();
    if (isVisible()) m_input->field()->setFocus();
}

// An empty code means the failed job did not come from the input, or had no text to give back; the
// field is then simply made ready for the next entry.
void PosPage::inputFailed(const QString& code, PosCartEdit edit, std::exception_ptr failure) {
    m_searchTimer.stop();
    m_lastMessage = posCartEditFailureText(edit, failure);
    m_snack->showMessage(m_lastMessage, true);
    if (code.isEmpty()) {
        resetInput();
        return;
    }
    // The code stays, selected: the cashier sees what failed, and the next scan replaces it.
    QLineEdit* field = m_input->field();
    field->setText(code);
    field->selectAll();
    if (isVisible()) field->setFocus();
}

void PosPage::showMessage(const QString& text) {
    m_lastMessage = text;
    m_snack->showMessage(text, false);
}

bool PosPage::scannerCaptureActive() const {
    if (!isVisible()) return false;
    // With the focus in the field the keys arrive there by themselves, and the capture is only for
    // keys that would otherwise miss it.
    if (m_input->field()->hasFocus()) return false;
    // A dialog or sheet above the page has the keyboard.
    if (QApplication::activeModalWidget() && QApplication::activeModalWidget() != window()) return false;
    // An open popup such as a menu needs its own keys, so scanning waits until it closes.
    if (QApplication::activePopupWidget()) return false;
    return ScannerKeyCapture::pageHasKeyboard(this);
}

// Stopping the timer keeps a search for the same text from queuing up behind the code. Empty text
// is queued as well, since Enter on an empty field means charge.
void PosPage::submit(const QString& text) {
    m_searchTimer.stop();
    enqueue(Job{.kind = Job::Kind::code, .text = text});
}

void PosPage::addProduct(const ProductEntity& product) { enqueue(Job{.kind = Job::Kind::product, .product = product}); }

void PosPage::editWeightOf(const QString& rowId) { enqueue(Job{.kind = Job::Kind::edit, .rowId = rowId}); }

// ---- the queue --------------------------------------------------------------------------------

void PosPage::enqueue(Job job) {
    m_jobs.push_back(std::move(job));
    // One coroutine at a time. If one is running it finds the new job when it looks at the queue
    // again, so a scan that arrives during a weight dialog waits for that dialog to close.
    if (!m_draining) startDetached(drain(QPointer<PosPage>(this)));
}

QCoro::Task<void> PosPage::drain(QPointer<PosPage> self) {
    // The flag is tested again here and set before the first wait, so even a second direct call
    // could not work on the same queue.
    if (!self || self->m_draining) co_return;
    self->m_draining = true;
    while (self && !self->m_jobs.empty()) {
        // The job leaves the queue before it runs, so one that fails is not tried again.
        Job job = std::move(self->m_jobs.front());
        self->m_jobs.pop_front();
        // Copied first, because the job is moved into its flow and the failure report below still
        // needs both.
        const Job::Kind kind = job.kind;
        const QString text = job.text;
        std::exception_ptr failure;
        try {
            auto task = runJob(self, std::move(job));
            co_await task;
        } catch (...) {
            // A failure ends only its own job. It is kept and reported after the handler, and the
            // loop goes on with the next job.
            failure = std::current_exception();
        }
        if (failure) {
            const bool edit = kind == Job::Kind::edit;
            AppLogger::warn(QStringLiteral("pos"),
                            (edit ? QStringLiteral("no se pudo cambiar la cantidad")
                                  : QStringLiteral("no se pudo agregar")) +
                                (kind == Job::Kind::code ? QStringLiteral(" el código «") + text.trimmed() + QStringLiteral("»")
                                                         : QString()) +
                                QStringLiteral(": ") + describeException(failure));
            // The log entry is written even when the page has gone; only the message on screen
            // needs it.
            if (self) {
                // Only a code goes back into the field. A failed product, service, search or edit
                // passes an empty string, which clears the input instead.
                self->inputFailed(kind == Job::Kind::code ? text.trimmed() : QString(),
                                  edit ? PosCartEdit::weight : PosCartEdit::add, failure);
            }
        }
    }
    if (!self) co_return;
    // Cleared before the signal, so that a slot which enqueues a job in reply starts a new run
    // instead of leaving the job waiting. The signal comes once per emptied queue, not once per
    // job.
    self->m_draining = false;
    Q_EMIT self->settled();
}

// Runs one flow to its end before returning. A product job must carry its product and a service
// job its service, as both are dereferenced without a test.
QCoro::Task<void> PosPage::runJob(QPointer<PosPage> self, Job job) {
    switch (job.kind) {
    case Job::Kind::code: {
        auto task = resolveCode(self, job.text);
        co_await task;
        break;
    }
    case Job::Kind::product: {
        auto task = addProductFlow(self, *job.product);
        co_await task;
        break;
    }
    case Job::Kind::service: {
        auto task = addServiceFlow(self, *job.service);
        co_await task;
        break;
    }
    case Job::Kind::search: {
        auto task = openSearchFlow(self, job.text);
        co_await task;
        break;
    }
    case Job::Kind::edit: {
        auto task = editWeightFlow(self, job.rowId);
        co_await task;
        break;
    }
    }
}

// ---- code resolution --------------------------------------------------------------------------

QCoro::Task<void> PosPage::resolveCode(QPointer<PosPage> self, QString raw) {
    if (!self) co_return;
    const QString text = raw.trimmed();
    if (text.isEmpty()) {
        // Enter on an empty field, or on one with only spaces, goes to the checkout. Since it
        // travels through the queue, codes entered before it are in the cart first.
        self->openCheckout(CheckoutEntry{});
        co_return;
    }
    Container* container = &self->m_container;
    // The local catalogue and the scale labels both depend on a store. Without one the code goes
    // straight to the later steps.
    if (!self->storeId().isEmpty()) {
        PosCatalogLocalDatasource& catalog = container->read(posCatalogLocalDatasourceProvider);
        auto byBarcode = catalog.findByBarcode(text);
        std::optional<ProductEntity> found = co_await byBarcode;
        if (!self) co_return;
        if (!found) {
            // The SKU is tried only when no barcode matches, so a text that is one product's
            // barcode and another's SKU gives the barcode's product.
            auto bySku = catalog.findBySku(text);
            found = co_await bySku;
            if (!self) co_return;
        }
        if (found) {
            auto add = addProductFlow(self, *found);
            co_await add;
            co_return;
        }
        // Tried after the exact lookups, so a product whose own barcode happens to read as a scale
        // label is still found as itself.
        auto scale = addFromScaleLabel(self, text);
        const bool dealt = co_await scale;
        // True means the label was dealt with, even if it only led to a message; going on would
        // look up the same text again on the server.
        if (dealt || !self) co_return;
    }
    // Where only services are sold, the product lookup on the server is skipped and the text goes
    // to the search dialog.
    if (container->read(orgSellsProvider).current() == OrgSells::services) {
        auto search = openSearchFlow(self, text);
        co_await search;
        co_return;
    }
    // The server lookup needs a session with an organisation. Without one the text stays in the
    // field, as nothing here clears it.
    if (posSessionOrgId(*container).isEmpty()) co_return;

    std::optional<ProductEntity> exact;
    bool failed = false;
    try {
        auto list = container->read(productGrpcDatasourceProvider).listProducts(5, text);
        ProductPage page = co_await list;
        if (!self) co_return;
        // The server's products are given their price list prices before one is added, so a
        // product found this way enters the cart at the list price.
        QStringList ids;
        for (const ProductEntity& p : page.products) ids << p.id;
        auto pricesTask = container->read(posPriceListResolverProvider).prices(QStringLiteral("product"), ids);
        const QHash<QString, ListPrice> prices = co_await pricesTask;
        if (!self) co_return;
        const QList<ProductEntity> priced = PosPriceListResolver::reprice(
            page.products, prices, [](const ProductEntity& p) { return p.taxRatePct; });
        // Added without asking only if it is the sole result and its SKU or barcode equals the
        // whole text. For "12", a single hit with SKU "123" goes to the search dialog instead. A
        // missing barcode becomes an empty string, which cannot match because the text is not
        // empty.
        if (priced.size() == 1 && (priced[0].sku == text || priced[0].barcode.value_or(QString()) == text)) {
            exact = priced[0];
        }
    } catch (const std::exception& e) {
        // Unreachable server or a refusal: the search dialog takes the code instead.
        qDebug().noquote() << "[POS] búsqueda en el servidor falló:" << e.what();
        failed = true;
    }
    if (!self) co_return;
    if (exact && !failed) {
        auto add = addProductFlow(self, *exact);
        co_await add;
        co_return;
    }
    auto search = openSearchFlow(self, text);
    co_await search;
}

// Returns false only when the text does not parse as a scale label, which lets the caller try
// other lookups. Every other outcome returns true, including a page deleted during a wait, so the
// caller stops.
QCoro::Task<bool> PosPage::addFromScaleLabel(QPointer<PosPage> self, QString code) {
    const std::optional<ScaleLabel> label = parseScaleLabel(code);
    if (!label) co_return false;
    Container* container = &self->m_container;
    auto lookup = container->read(posCatalogLocalDatasourceProvider).findByScalePlu(label->plu);
    const std::optional<ProductEntity> product = co_await lookup;
    if (!self) co_return true;
    auto encodingTask = container->read(scaleEncodingProvider).value();
    const ScaleEncoding encoding = co_await encodingTask;
    if (!self) co_return true;
    std::optional<qint64> quantity;
    // Stays empty for a product that is not weighable, so a label can never add a weight to
    // something sold by the unit.
    if (product && product->isWeighable()) quantity = scaleLabelQty(*label, *product, encoding);
    // A quantity of zero or less is kept out of the cart.
    if (product && quantity && *quantity > 0) {
        auto add = self->m_cart->addWeighableProduct(*product, *quantity);
        co_await add;
        if (!self) co_return true;
    } else if (!product) {
        self->showMessage(QStringLiteral("Etiqueta de balanza: ningún producto con el PLU ") + label->plu);
    } else {
        self->showMessage(QStringLiteral("Etiqueta de balanza: «") + product->name +
                          QStringLiteral("» no se vende por peso"));
    }
    // The refused labels clear the field too, so the next scan does not append to the old code.
    self->resetInput();
    co_return true;
}

// A weighable product enters the cart only with a positive quantity. A cancelled dialog, a zero,
// or no weight dialog being set all add nothing, yet still reset the input.
QCoro::Task<void> PosPage::addProductFlow(QPointer<PosPage> self, ProductEntity product) {
    if (!self) co_return;
    if (product.isWeighable()) {
        std::optional<qint64> milli;
        if (self->m_dialogs.askWeight) {
            auto ask = self->m_dialogs.askWeight(self, product, std::nullopt);
            milli = co_await ask;
        }
        if (!self) co_return;
        if (milli && *milli > 0) {
            auto add = self->m_cart->addWeighableProduct(product, *milli);
            co_await add;
        }
    } else {
        auto add = self->m_cart->addProduct(product);
        co_await add;
    }
    // Not reached when adding throws: the exception goes up to the queue, which decides whether
    // the code returns to the field.
    if (self) self->resetInput();
}

// The same pattern as for products, with hours in place of weight: hourly services need a positive
// answer, others are added at once.
QCoro::Task<void> PosPage::addServiceFlow(QPointer<PosPage> self, ServiceEntity service) {
    if (!self) co_return;
    if (service.isHourly()) {
        std::optional<qint64> milli;
        if (self->m_dialogs.askHours) {
            auto ask = self->m_dialogs.askHours(self, service, std::nullopt);
            milli = co_await ask;
        }
        if (!self) co_return;
        if (milli && *milli > 0) {
            auto add = self->m_cart->addHourlyService(service, *milli);
            co_await add;
        }
    } else {
        auto add = self->m_cart->addService(service);
        co_await add;
    }
    if (self) self->resetInput();
}

QCoro::Task<void> PosPage::openSearchFlow(QPointer<PosPage> self, QString query) {
    if (!self) co_return;
    std::optional<PosPick> pick;
    // Without a search dialog the pick stays empty, which ends the same way as a cancelled search.
    if (self->m_dialogs.search) {
        auto ask = self->m_dialogs.search(self, query, self->storeId());
        pick = co_await ask;
    }
    if (!self) co_return;
    if (!pick) {
        self->resetInput();
        co_return;
    }
    // A pick goes through the normal add flows, so a weighable product or an hourly service still
    // asks for its quantity. Those flows reset the input themselves.
    if (const auto* product = std::get_if<ProductEntity>(&*pick)) {
        auto add = addProductFlow(self, *product);
        co_await add;
    } else {
        auto add = addServiceFlow(self, std::get<ServiceEntity>(*pick));
        co_await add;
    }
}

QCoro::Task<void> PosPage::editWeightFlow(QPointer<PosPage> self, QString rowId) {
    if (!self) co_return;
    const PosState& state = self->m_cart->state();
    // The row is found by its id when the job runs, not by a position noted at the click, because
    // earlier jobs may have moved or removed it. Ids and items share the same index.
    const auto index = state.itemRowIds.indexOf(rowId);
    if (index < 0 || !state.items[index].isMeasured()) co_return;
    // Copied, since the cart's state can change while the dialog is open and a reference into its
    // list could dangle.
    const CartItemEntity line = state.items[index];
    std::optional<qint64> milli;
    if (line.product && self->m_dialogs.askWeight) {
        auto ask = self->m_dialogs.askWeight(self, *line.product, line.weightMilli);
        milli = co_await ask;
    } else if (line.service && self->m_dialogs.askHours) {
        auto ask = self->m_dialogs.askHours(self, *line.service, line.weightMilli);
        milli = co_await ask;
    }
    if (!self) co_return;
    // Cancelling or entering zero leaves the line as it was; this flow never removes it.
    if (milli && *milli > 0) {
        auto update = self->m_cart->updateWeight(rowId, *milli);
        co_await update;
    }
    if (self) self->resetInput();
}

// ---- keys -------------------------------------------------------------------------------------

bool PosPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_input->field() && event->type() == QEvent::KeyPress) {
        // True stops the event here, so the field does not also act on a key the page has used.
        if (onPageKey(static_cast<QKeyEvent*>(event))) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Receives the keys that focused children other than the input let through, and gives them the
// same treatment.
void PosPage::keyPressEvent(QKeyEvent* event) {
    if (onPageKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PosPage::onPageKey(QKeyEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    // The cart's keys wait while the cashier types in the embedded checkout; the function keys do not.
    const CheckoutDialog* embedded = embeddedCheckout();
    if (!embedded || !embedded->isEditing()) {
        const bool inputEmpty = m_input->field()->text().isEmpty();
        // The cart has the first say, so a key it handles never reaches the function keys.
        if (m_cartPanel->handleKey(*event, inputEmpty)) return true;
    }
    return onFunctionKey(event);
}

bool PosPage::onFunctionKey(QKeyEvent* event) {
    // Must come before the modifier test below, which turns away every combination with Alt.
    if (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier) {
        goHome();
        return true;
    }
    // A binding fires on the key alone, and on its repeats.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier)) {
        return false;
    }
    CheckoutDialog* embedded = embeddedCheckout();
    const int key = event->key();
    CheckoutEntry entry;
    // The payment bindings are searched before the fixed keys, so a key listed there wins over a
    // case in the switch. The first binding with the key is used.
    for (const PosPaymentKey& binding : posPaymentKeys()) {
        if (binding.key != key) continue;
        CheckoutEntry byKind;
        byKind.kindCode = QString::fromLatin1(binding.kindCode);
        byKind.keyLabel = QString::fromLatin1(binding.label);
        openCheckout(byKind);
        return true;
    }
    switch (key) {
    case Qt::Key_F1:
        showShortcutsHelp();
        return true;
    case Qt::Key_F2:
        // The modal checkout has its own F2; on the page it only serves the embedded one.
        if (!embedded) return false;
        entry.cash = true;
        openCheckout(entry);
        return true;
    case Qt::Key_F6:
        entry.otherKinds = true;
        openCheckout(entry);
        return true;
    case Qt::Key_F7:
        // With the checkout already in the page, the key acts on it directly. Otherwise the same
        // wish travels in the entry to the checkout being opened.
        if (embedded) {
            embedded->openCustomer();
        } else {
            entry.customer = true;
            openCheckout(entry);
        }
        return true;
    case Qt::Key_F8:
        if (embedded) {
            embedded->cycleDoc();
        } else {
            // There is no document to cycle until a checkout is open, so the key opens a plain
            // one.
            openCheckout(CheckoutEntry{});
        }
        return true;
    case Qt::Key_F10:
        m_menu->openMenu();
        return true;
    case Qt::Key_Escape:
        // Escape belongs to the embedded checkout when there is one; in the other arrangements it
        // clears the input.
        if (embedded) {
            embedded->release();
        } else {
            resetInput();
        }
        return true;
    default:
        return false;
    }
}

// Null in the arrangements without a checkout beside the cart, and also when that place holds the
// plain charge bar, which the cast rejects. Callers use null to mean that a checkout has to be
// opened.
CheckoutDialog* PosPage::embeddedCheckout() const {
    auto* checkout = qobject_cast<CheckoutDialog*>(m_checkout);
    return checkout && checkout->isEmbedded() ? checkout : nullptr;
}

void PosPage::goHome() {
    // Queued: the route change replaces this page, which must not go inside its own handler.
    AppRouter* router = &m_container.read(routerProvider);
    // The router is the context, not the page, so the call still runs if the page is deleted
    // first.
    QTimer::singleShot(0, router, [router] { router->go(QStringLiteral("/home")); });
}

void PosPage::showShortcutsHelp() {
    QPointer<PosPage> self(this);
    // The page comes in as a parameter and not as a capture: parameters are copied into the
    // coroutine, while captures live in the lambda object, which is gone when this function
    // returns.
    auto show = [](QPointer<PosPage> page) -> QCoro::Task<void> {
        auto help = showPosShortcutsHelp(page);
        co_await help;
        if (page) page->resetInput();
    };
    startDetached(show(self));
}

// Opening the checkout does not use the queue by itself. Only an empty code, which is a job,
// reaches it in order with the other entries.
void PosPage::openCheckout(CheckoutEntry entry) { m_charging->openCheckout(std::move(entry)); }

void PosPage::onAction(PosAction action) { m_charging->runAction(action); }

// ---- layout -----------------------------------------------------------------------------------

void PosPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Not forced, so it costs nothing when the width is the one already laid out.
    relayout();
    // The input has the keyboard when the page opens, so the first scan lands there.
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_input->field()->setFocus();
    }
}

void PosPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Chooses the arrangement from the width and the layout setting, then does the least that is
// needed: nothing, a new side width, or a full rebuild. Forcing always rebuilds.
void PosPage::relayout(bool force) {
    const int width = m_bodyHost->width() > 0 ? m_bodyHost->width() : this->width();
    // Until the setting has loaded the choice is made without it; its change signal forces a new
    // layout later.
    const std::optional<PosLayout> layout =
        m_container.read(posLayoutProvider).state().hasValue()
            ? std::optional<PosLayout>(m_container.read(posLayoutProvider).state().value())
            : std::nullopt;
    const PosBody body = posBodyFor(width, layout);
    // The side panel's width is worked out from the body's in the two wide arrangements, so there
    // a change of width counts even when the arrangement stays. The narrow column stretches by
    // itself.
    const bool widthMatters = body != PosBody::narrow;
    if (!force && m_laidOut && body == m_body && (!widthMatters || width == m_laidOutWidth)) return;
    const bool rebuild = force || !m_laidOut || body != m_body;
    m_laidOutWidth = width;
    m_body = body;
    const bool wide = body != PosBody::narrow;
    const bool market = body == PosBody::market;
    m_cartPanel->setModes(wide, market);
    m_catalog->setWide(wide);

    if (!rebuild) {
        // Reached when only the width changed. Going from 1200 to 1300 pixels with the cafe body
        // both times just resizes the side panel, and focus, scroll position and the embedded
        // widgets are left alone.
        if (m_side) {
            m_side->setFixedWidth(market ? posMarketCheckoutWidth(width) : posCafeCartWidth(width));
        }
        return;
    }
    // The window remembers its focus widget while it is not active: that counts too.
    const bool inputHadFocus =
        !m_laidOut || m_input->field()->hasFocus() || window()->focusWidget() == m_input->field();
    m_laidOut = true;
    // Keep the lasting views; drop the arrangement around them.
    for (QWidget* keep : {static_cast<QWidget*>(m_input), static_cast<QWidget*>(m_cartPanel),
                          static_cast<QWidget*>(m_catalog)}) {
        // Taken back by the page first. Left inside the old boxes, these views would be deleted
        // along with them further down.
        keep->setParent(this);
        keep->hide();
    }
    // A widget accepts a new layout only once its old one is gone. Deleting the layout does not
    // delete the widgets it arranged.
    delete m_bodyHost->layout();
    for (QWidget* child : m_bodyHost->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        // Deleted later, because this can run from a handler of one of these very widgets. They
        // are hidden at once so that they do not show among the new ones in the meantime.
        child->deleteLater();
    }
    // These pointed into the arrangement just dropped. Each branch sets only those it uses, so the
    // rest must be null and not point at widgets about to be deleted.
    m_side = nullptr;
    m_checkout = nullptr;
    m_summary = nullptr;
    const AppTheme& theme = widgetTheme(nullptr);
    auto charge = [this] { openCheckout(CheckoutEntry{}); };

    if (body == PosBody::market) {
        auto* row = new QHBoxLayout(m_bodyHost);
        // Keeps the layout from forcing its content's minimum size on the body, which has to be
        // free to shrink until another arrangement applies.
        row->setSizeConstraint(QLayout::SetNoConstraint);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(16);
        auto* left = new QWidget;
        auto* leftColumn = new QVBoxLayout(left);
        leftColumn->setContentsMargins(0, 0, 0, 0);
        leftColumn->setSpacing(0);
        m_input->setOuterMargins(QMargins(0, 0, 0, 12));
        leftColumn->addWidget(m_input);
        leftColumn->addWidget(posPagePanelBox(m_cartPanel), 1);
        row->addWidget(left, 1);
        // The embedded checkout comes from the page's dialogs when they supply one; otherwise the
        // page's own bar takes its place, with the same charge action.
        m_checkout = m_dialogs.makeEmbeddedCheckout ? m_dialogs.makeEmbeddedCheckout(this, charge)
                                                    : posPageChargeBar(charge, m_cart);
        auto* checkoutHolder = new QWidget;
        auto* checkoutColumn = new QVBoxLayout(checkoutHolder);
        checkoutColumn->setContentsMargins(0, 0, 0, 0);
        // The embedded checkout fills its panel; the plain charge bar sits at the bottom.
        const bool fills = bool(m_dialogs.makeEmbeddedCheckout);
        if (!fills) checkoutColumn->addStretch(1);
        checkoutColumn->addWidget(m_checkout, fills ? 1 : 0);
        m_side = posPagePanelBox(checkoutHolder);
        m_side->setFixedWidth(posMarketCheckoutWidth(width));
        row->addWidget(m_side);
    } else if (body == PosBody::cafe) {
        auto* row = new QHBoxLayout(m_bodyHost);
        row->setSizeConstraint(QLayout::SetNoConstraint);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(16);
        m_input->setOuterMargins(QMargins(24, 16, 24, 12));
        // Here the input sits inside the catalogue panel, unlike the market body, where it stands
        // above the cart and the catalogue is hidden.
        m_catalog->setInputBar(m_input);
        row->addWidget(posPagePanelBox(m_catalog), 1);
        auto* right = new QWidget;
        auto* rightColumn = new QVBoxLayout(right);
        rightColumn->setContentsMargins(0, 0, 0, 0);
        rightColumn->setSpacing(0);
        rightColumn->addWidget(m_cartPanel, 1);
        auto* rule = new QFrame;
        rule->setProperty("pvRole", QStringLiteral("divider"));
        rule->setFixedHeight(1);
        rightColumn->addWidget(rule);
        m_summary = m_dialogs.makeCartSummary ? m_dialogs.makeCartSummary(this, charge) : posPageChargeBar(charge, m_cart);
        rightColumn->addWidget(m_summary);
        m_side = posPagePanelBox(right);
        m_side->setFixedWidth(posCafeCartWidth(width));
        row->addWidget(m_side);
    } else {
        auto* column = new QVBoxLayout(m_bodyHost);
        column->setSizeConstraint(QLayout::SetNoConstraint);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_input->setOuterMargins(QMargins(16, 12, 16, 8));
        m_catalog->setInputBar(m_input);
        // No stretch for the catalogue: the cart below takes all the height that is left.
        column->addWidget(m_catalog);
        column->addWidget(m_cartPanel, 1);
        auto* rule = new QFrame;
        rule->setProperty("pvRole", QStringLiteral("divider"));
        rule->setFixedHeight(1);
        column->addWidget(rule);
        m_summary = m_dialogs.makeCartSummary ? m_dialogs.makeCartSummary(this, charge) : posPageChargeBar(charge, m_cart);
        column->addWidget(m_summary);
    }
    Q_UNUSED(theme);
    // The lasting views were hidden when they were taken out of the old arrangement, so they have
    // to be shown again.
    m_input->show();
    m_cartPanel->show();
    m_catalog->setVisible(body != PosBody::market);
    // Moving and hiding the field lost its focus. It is given back only if the field had it, so a
    // resize does not pull the keyboard away from another widget.
    if (inputHadFocus) m_input->field()->setFocus();
}

// ---- entry ------------------------------------------------------------------------------------

PosEntryPage::PosEntryPage(Container& container, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Decided once, when the page is built; a later change of availability shows only in a new
    // entry page.
    if (container.read(posAvailableProvider)) {
        m_content = new PosPage(container);
    } else {
        m_content = new PosUnavailablePage(container);
    }
    column->addWidget(m_content);
}

PosUnavailablePage::PosUnavailablePage(Container& container, QWidget* parent) : QWidget(parent) {
    // The back and home buttons reach the router through this pointer when clicked, so the
    // container must outlive the page.
    Container* c = &container;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QWidget;
    bar->setProperty("pvRole", QStringLiteral("appBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 16, 0);
    auto* back = new QToolButton;
    back->setText(iconLigature(QStringLiteral("arrow_back")));
    back->setFont(materialIconFont(22));
    back->setAutoRaise(true);
    back->setToolTip(QStringLiteral("Volver"));
    connect(back, &QToolButton::clicked, this, [c] { c->read(routerProvider).go(QStringLiteral("/home")); });
    barRow->addWidget(back);
    auto* title = new QLabel(QStringLiteral("Punto de venta"));
    title->setProperty("pvRole", QStringLiteral("pageTitle"));
    barRow->addWidget(title, 1);
    column->addWidget(bar);

    auto* middle = new QWidget;
    // Limits the line length of the notice on wide windows; the stretches around it keep the block
    // centred.
    middle->setMaximumWidth(440);
    auto* inner = new QVBoxLayout(middle);
    inner->setContentsMargins(20, 20, 20, 20);
    inner->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(materialIconPixmap(iconLigature(QStringLiteral("desktop_windows")),
                                       widgetTheme(nullptr).scheme.onSurfaceVariant, 56));
    icon->setAlignment(Qt::AlignCenter);
    inner->addWidget(icon);
    auto* heading = new QLabel(QStringLiteral("El POS no está disponible en el navegador"));
    heading->setProperty("pvRole", QStringLiteral("pageTitle"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    inner->addWidget(heading);
    auto* text = new QLabel(QStringLiteral(
        "El punto de venta está disponible solo en las aplicaciones de escritorio (Windows, macOS y Linux) y móvil. "
        "Desde el navegador puedes revisar tus ventas, el catálogo y la configuración."));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setProperty("pvRole", QStringLiteral("muted"));
    inner->addWidget(text);
    auto* home = new QPushButton(QStringLiteral("Volver al inicio"));
    connect(home, &QPushButton::clicked, this, [c] { c->read(routerProvider).go(QStringLiteral("/home")); });
    inner->addWidget(home, 0, Qt::AlignHCenter);
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(middle);
    centre->addStretch(1);
    column->addStretch(1);
    column->addLayout(centre);
    column->addStretch(1);
}

// Call once the router exists in the container. The page is built anew each time the route asks
// for it, and the stored pointer requires the container to live as long as the routes.
void registerPosPages(Container& container) {
    Container* c = &container;
    container.read(routerProvider).routes().setPage(QStringLiteral("/pos"), [c](const RouteMatch&) -> QWidget* {
        return new PosEntryPage(*c);
    });
}

}  // namespace palvenor
