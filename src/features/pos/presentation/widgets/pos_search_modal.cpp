#include "features/pos/presentation/widgets/pos_search_modal.h"

#include "core/async/drop_on_worker.h"
#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/providers/container.h"
#include "core/theme/app_theme.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/product_image.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/pos/data/datasources/pos_catalog_local_datasource.h"
#include "features/pos/data/services/pos_search.h"
#include "features/pos/presentation/widgets/pos_lazy_tiles.h"
#include "features/settings/presentation/org_config_providers.h"

#include <QFontMetrics>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

namespace palvenor {

namespace {

// A long list of hits is let go on a worker: freeing tens of thousands of products takes frames.
void posSearchDropHits(QList<PosSearchHit>&& hits) { dropOnWorker(std::move(hits)); }

QString posSearchRowSubtitle(const PosSearchHit& hit) {
    if (const ProductEntity* p = hit.product()) {
        QStringList parts;
        if (p->category && !p->category->path.isEmpty()) parts.append(p->category->path);
        parts.append(QStringLiteral("SKU: ") + p->sku);
        return parts.join(QStringLiteral(" · "));
    }
    const ServiceEntity* s = hit.service();
    QString text = s->isHourly() ? QStringLiteral("Servicio · Por hora") : QStringLiteral("Servicio · Precio fijo");
    if (s->category && !s->category->path.isEmpty()) text += QStringLiteral(" · ") + s->category->path;
    return text;
}

// The row's fonts: made once, not on every paint (and kept to the end: a font let go after the
// application is gone would reach for its freed font cache).
const QFont& posSearchTitleFont() {
    static const QFont* font = new QFont(appFont(15, 600));
    return *font;
}
const QFont& posSearchSubtitleFont() {
    static const QFont* font = new QFont(AppTextStyles::productSub().font());
    return *font;
}
const QFont& posSearchPriceFont() {
    static const QFont* font = new QFont(AppTextStyles::price().font());
    return *font;
}

// One result line: picture or service tile, name, subtitle and price; drawn selected when
// highlighted; a click chooses it. Being painted, it gives its name and price to assistive tools.
// A paint draws what the row keeps: its texts cut to its width and its initials tile are made
// once per hit and width, so the rows in sight repaint cheaply while a long list fills.
class PosSearchRow : public QWidget {
public:
    PosSearchRow(Container& container, const PosSearchHit& hit, std::function<bool()> highlighted,
                 std::function<void()> onChoose, QWidget* parent)
        : QWidget(parent),
          m_container(container),
          m_hit(hit),
          m_highlighted(std::move(highlighted)),
          m_onChoose(std::move(onChoose)) {
        setObjectName(QStringLiteral("searchRow"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
        setAccessibleName(m_hit.name());
        setAccessibleDescription(posSearchRowPrice(m_hit));
        placeImage();
    }
    // The row shows another hit (the list of a newer query): only its picture is made again, and
    // only when it differs; the same look (the whole list taking over its first screenful) keeps
    // everything it drew.
    void setHit(const PosSearchHit& hit) {
        const ProductEntity* before = m_hit.product();
        const ProductEntity* after = hit.product();
        const bool samePicture = before && after && before->imagePath == after->imagePath && before->name == after->name;
        const bool sameLook = samePicture && subtitleText() == posSearchRowSubtitle(hit) && priceText() == posSearchRowPrice(hit);
        m_hit = hit;
        if (sameLook) return;
        setAccessibleName(m_hit.name());
        setAccessibleDescription(posSearchRowPrice(m_hit));
        m_texts.width = -1;
        if (!samePicture) placeImage();
        update();
    }

private:
    // A stored picture is fetched by a ProductImage; a product without one has its initials tile,
    // drawn here from a picture made once.
    void placeImage() {
        m_tile = QPixmap();
        if (m_image) {
            m_image->hide();
            m_image->deleteLater();
            m_image = nullptr;
        }
        const ProductEntity* p = m_hit.product();
        if (!p || !p->imagePath || p->imagePath->isEmpty()) return;
        m_image = new ProductImage(m_container, imageOptions(*p), this);
        m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_image->move(16, (PosSearchModal::kRowHeight - 40) / 2);
        if (isVisible()) m_image->show();
    }
    static ProductImageOptions imageOptions(const ProductEntity& p) {
        ProductImageOptions options;
        options.path = p.imagePath;
        options.size = 40;
        options.radius = 8;
        options.iconSize = 20;
        options.icon = QStringLiteral("inventory_2");
        options.name = p.name;
        return options;
    }
    // The initials tile (an icon tile for a nameless product) as a ProductImage draws it.
    void paintTile(QPainter& p, const AppTheme& theme) {
        const ProductEntity* product = m_hit.product();
        if (!product || m_image) return;
        const qreal dpr = devicePixelRatioF();
        if (m_tile.isNull() || m_tileDark != theme.isDark || m_tile.devicePixelRatio() != dpr) {
            const ProductImageOptions options = imageOptions(*product);
            m_tile = QPixmap(QSize(40, 40) * dpr);
            m_tile.setDevicePixelRatio(dpr);
            m_tile.fill(Qt::transparent);
            QPainter tile(&m_tile);
            const auto shown = options.name.trimmed().isEmpty() ? ProductImage::Shown::Icon : ProductImage::Shown::Initials;
            paintProductImage(tile, QRectF(0, 0, 40, 40), shown, QImage(), options.name, *options.radius, options.icon,
                              options.iconSize, theme);
            m_tileDark = theme.isDark;
        }
        p.drawPixmap(QPointF(16, (PosSearchModal::kRowHeight - 40) / 2), m_tile);
    }

public:
    QString titleText() const { return m_hit.name(); }
    QString subtitleText() const { return posSearchRowSubtitle(m_hit); }
    QString priceText() const { return posSearchRowPrice(m_hit); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& theme = widgetTheme(this);
        const ColorScheme& s = theme.scheme;
        const QRectF box(rect());
        if (m_highlighted && m_highlighted()) {
            QColor tint = s.primary;
            tint.setAlphaF(0.06f);
            p.fillRect(box, tint);
            p.fillRect(QRectF(0, 0, 3, box.height()), s.primary);
        } else if (underMouse()) {
            p.fillRect(box, theme.hoverOverlay);
        }
        if (m_hit.isService()) {
            QPainterPath tile;
            const QRectF at(16, (box.height() - 40) / 2, 40, 40);
            tile.addRoundedRect(at, 8, 8);
            p.fillPath(tile, s.primaryContainer);
            paintMaterialIcon(p, at.adjusted(10, 10, -10, -10), QStringLiteral("design_services"), s.onPrimaryContainer, 20);
        } else {
            paintTile(p, theme);
        }
        const Texts& t = texts();
        const double textLeft = 16 + 40 + 16;
        p.setFont(posSearchTitleFont());
        p.setPen(s.onSurface);
        p.drawText(QRectF(textLeft, 10, t.textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter, t.title);
        p.setFont(posSearchSubtitleFont());
        p.setPen(s.onSurfaceVariant);
        p.drawText(QRectF(textLeft, 33, t.textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, t.subtitle);
        p.setFont(posSearchPriceFont());
        p.setPen(s.primary);
        p.drawText(QRectF(box.width() - 16 - t.priceWidth, 0, t.priceWidth, box.height()), Qt::AlignRight | Qt::AlignVCenter,
                   t.price);
        p.fillRect(QRectF(0, box.height() - 1, box.width(), 1), theme.divider.color);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onChoose) m_onChoose();
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    // The texts as drawn at a width: name and subtitle cut to the room the price leaves.
    struct Texts {
        int width = -1;
        QString title;
        QString subtitle;
        QString price;
        int priceWidth = 0;
        double textWidth = 0;
    };
    const Texts& texts() {
        if (m_texts.width == width()) return m_texts;
        m_texts.width = width();
        m_texts.price = priceText();
        m_texts.priceWidth = QFontMetrics(posSearchPriceFont()).horizontalAdvance(m_texts.price);
        m_texts.textWidth = std::max(0.0, double(width()) - (16 + 40 + 16) - m_texts.priceWidth - 16 - 16);
        const int room = static_cast<int>(m_texts.textWidth);
        m_texts.title = QFontMetrics(posSearchTitleFont()).elidedText(titleText(), Qt::ElideRight, room);
        m_texts.subtitle = QFontMetrics(posSearchSubtitleFont()).elidedText(subtitleText(), Qt::ElideRight, room);
        return m_texts;
    }

    Container& m_container;
    PosSearchHit m_hit;
    ProductImage* m_image = nullptr;
    QPixmap m_tile;
    bool m_tileDark = false;
    Texts m_texts;
    std::function<bool()> m_highlighted;
    std::function<void()> m_onChoose;
};

}  // namespace

QString posSearchRowPrice(const PosSearchHit& hit) {
    // A product sold by weight or volume says its unit, as its tile and its cart line do.
    if (const ProductEntity* p = hit.product()) {
        return formatCLP(p->unitPriceCents) + (p->isWeighable() ? QLatin1Char('/') + p->priceUnit : QString());
    }
    const ServiceEntity* s = hit.service();
    return formatCLP(s->unitPriceCents) + (s->isHourly() ? QStringLiteral("/h") : QString());
}

std::optional<int> posSearchArrowHighlight(int key, bool isPress, int hitCount, int highlighted) {
    if (!isPress) return std::nullopt;
    if (key == Qt::Key_Down) {
        if (hitCount <= 0) return -1;
        return std::clamp(highlighted + 1, 0, hitCount - 1);
    }
    if (key == Qt::Key_Up) return std::clamp(highlighted - 1, -1, std::max(-1, hitCount - 1));
    return std::nullopt;
}

QString PosSearchModal::hintFor(OrgSells sells) {
    switch (sells) {
    case OrgSells::services:
        return QStringLiteral("Buscar servicio…");
    case OrgSells::both:
        return QStringLiteral("Buscar producto o servicio…");
    case OrgSells::products:
        break;
    }
    return QStringLiteral("Buscar producto…");
}

PosSearchModal::PosSearchModal(Container& container, QString initialText, QString storeId, QWidget* parent)
    : BottomSheet(parent), m_container(container), m_storeId(std::move(storeId)) {
    setObjectName(QStringLiteral("posSearchModal"));
    setHeightLimits(0.5, 0.95);
    setHeightFraction(0.85);

    m_field = new SearchTextField(hintFor(OrgSells::products), true, panel());
    m_field->setObjectName(QStringLiteral("posSearchField"));
    m_field->setText(initialText);
    m_field->installEventFilter(this);
    auto* fieldBox = new QVBoxLayout();
    fieldBox->setContentsMargins(16, 0, 16, 12);
    fieldBox->addWidget(m_field);
    body()->addLayout(fieldBox);

    m_stack = new QStackedWidget(panel());
    auto* spinnerPage = new QWidget(m_stack);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    m_spinner = new BusySpinner(32, 3, spinnerPage);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_message = new QLabel(m_stack);
    m_message->setObjectName(QStringLiteral("posSearchMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setProperty("pvRole", QStringLiteral("muted"));
    m_list = new PosLazyTileArea(m_stack);
    m_list->setObjectName(QStringLiteral("posSearchList"));
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFactory([this](int index, QWidget* canvas) { return makeRow(index, canvas); });
    connect(m_list, &PosLazyTileArea::viewportWidthChanged, this, [this](int width) {
        PosTileLayout layout = m_list->tileLayout();
        layout.cellWidth = width;
        m_list->relayout(layout);
    });
    m_stack->addWidget(spinnerPage);
    m_stack->addWidget(m_message);
    m_stack->addWidget(m_list);
    body()->addWidget(m_stack, 1);

    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        if (isVisible()) commit(m_field->text().trimmed());
    });
    connect(m_field, &SearchTextField::changed, this, [this](const QString&) {
        if (m_sells) m_debounce.start();
    });
    connect(m_field, &SearchTextField::cleared, this, [this] {
        m_debounce.stop();
        if (m_sells) commit(QString());
    });

    m_committed = initialText.trimmed();
    m_stack->setCurrentIndex(0);
    // Nothing is searched before it is known what the organisation sells.
    startDetached(awaitSells(QPointer<PosSearchModal>(this), &m_container));
}

PosSearchModal::~PosSearchModal() {
    m_reads.cancel();
    posSearchDropHits(std::exchange(m_hits, {}));
}

QCoro::Task<void> PosSearchModal::awaitSells(QPointer<PosSearchModal> self, Container* container) {
    OrgSells sells = OrgSells::products;
    try {
        auto task = container->read(orgSellsProvider).value();
        sells = co_await task;
    } catch (const std::exception&) {
        sells = OrgSells::products;  // unknown: search as a shop that sells products
    }
    if (!self) co_return;
    self->onSellsKnown(sells);
}

void PosSearchModal::onSellsKnown(OrgSells sells) {
    m_sells = sells;
    m_field->setPlaceholderText(hintFor(sells));
    // Keys typed meanwhile count as typed now: their text is what the first search asks.
    if (m_debounce.isActive()) m_debounce.stop();
    commit(m_field->text().trimmed());
}

void PosSearchModal::commit(const QString& query) {
    m_committed = query;
    m_highlight = -1;
    // The rows stay built under the spinner: the next hits are drawn into them (see showHits).
    posSearchDropHits(std::exchange(m_hits, {}));
    m_searching = true;
    m_stack->setCurrentIndex(0);
    m_reads.cancel();  // the previous search's reads would hold this one's up
    m_reads = ReadCancel();
    const LatestRequest::Ticket ticket = m_latest.next();
    startDetached(runSearch(QPointer<PosSearchModal>(this), &m_container, ticket, query));
}

QCoro::Task<void> PosSearchModal::runSearch(QPointer<PosSearchModal> self, Container* container, quint64 ticket,
                                            QString query) {
    if (!self) co_return;
    PosSearchKey key{posSessionOrgId(*container), query, self->m_sells.value_or(OrgSells::products), self->m_storeId};
    const ReadCancel reads = self->m_reads;
    // Only the answer for the query committed last is shown; older ones arrive late or not at all.
    const auto stale = [&self, ticket] { return !self || !self->m_latest.isLatest(ticket); };
    QList<PosSearchHit> hits;
    bool firstRead = false;
    try {
        QString failure;
        auto first = [&] {
            ReadCancelScope scope(reads);
            return posSearchFirst(container, key, kFirstScreenRows, &failure);
        }();
        hits = co_await first;
        firstRead = failure.isEmpty();
    } catch (const std::exception&) {
        hits.clear();  // the whole search below tells
    }
    if (stale()) co_return;
    // Fewer than asked: that is every local hit, and the list is complete.
    if (!hits.isEmpty() && hits.size() < kFirstScreenRows) {
        self->showHits(std::move(hits));
        co_return;
    }
    // Nothing local matched, and the whole local search would read the same nothing again
    // before asking the server.
    const bool nothingLocal = firstRead && hits.isEmpty();
    if (!hits.isEmpty()) self->showHits(std::move(hits), true);

    bool failed = false;
    try {
        auto task = [&] {
            ReadCancelScope scope(reads);
            return nothingLocal ? posSearchRemote(container, key) : posSearch(container, key);
        }();
        hits = co_await task;
    } catch (const db::ReadCancelledError&) {
        co_return;  // given up for a newer query or a closed sheet
    } catch (const std::exception&) {
        AppLogger::warn(QStringLiteral("pos"), QStringLiteral("la búsqueda «") + query +
                                                   QStringLiteral("» falló: ") + describeException(std::current_exception()));
        failed = true;
    }
    if (stale()) {
        posSearchDropHits(std::move(hits));
        co_return;
    }
    if (failed) {
        self->m_searching = false;
        if (!self->m_hits.isEmpty()) co_return;  // the first screenful stays
        self->showMessage(QStringLiteral("No se pudo buscar. Intenta de nuevo."));
        co_return;
    }
    self->showHits(std::move(hits));
}

void PosSearchModal::showHits(QList<PosSearchHit> hits, bool partial) {
    m_searching = partial;
    posSearchDropHits(std::exchange(m_hits, std::move(hits)));
    if (m_hits.isEmpty()) {
        showMessage(QStringLiteral("Sin resultados"));
        return;
    }
    m_stack->setCurrentIndex(2);
    // A page of the stack that was not on show keeps the size it had (about 100 wide at first)
    // until the next layout pass: the rows would be made that narrow.
    if (m_list->geometry() != m_stack->contentsRect()) m_list->setGeometry(m_stack->contentsRect());
    PosTileLayout layout;
    layout.columns = 1;
    layout.cellWidth = m_list->viewport()->width();
    layout.cellHeight = kRowHeight;
    // Each keystroke's answer reuses the rows on screen instead of making them again.
    m_list->rebind(static_cast<int>(m_hits.size()), layout, [this](int index, QWidget* cell) {
        auto* row = dynamic_cast<PosSearchRow*>(cell);
        if (!row) return false;
        row->setHit(m_hits.at(index));
        return true;
    });
}

void PosSearchModal::showMessage(const QString& text) {
    m_message->setText(text);
    m_stack->setCurrentIndex(1);
}

QString PosSearchModal::messageText() const { return m_stack->currentIndex() == 1 ? m_message->text() : QString(); }

QWidget* PosSearchModal::makeRow(int index, QWidget* parent) {
    if (index < 0 || index >= m_hits.size()) return nullptr;
    return new PosSearchRow(
        m_container, m_hits.at(index), [this, index] { return m_highlight == index; }, [this, index] { choose(index); },
        parent);
}

void PosSearchModal::choose(int index) {
    if (index < 0 || index >= m_hits.size()) return;
    m_chosen = m_hits.at(index);
    accept();
}

void PosSearchModal::setHighlight(int index, bool movingDown) {
    m_highlight = index;
    m_list->forEachCell([](int, QWidget* row) { row->update(); });
    if (index < 0) return;
    // After the next frame, so the row's place is settled.
    QPointer<PosSearchModal> self(this);
    QTimer::singleShot(0, this, [self, index, movingDown] {
        if (self && self->m_highlight == index) self->m_list->revealCell(index, movingDown, 120);
    });
}

void PosSearchModal::showEvent(QShowEvent* event) {
    BottomSheet::showEvent(event);
    // The dialog focuses its first field as a Tab would, which selects the text; the cashier
    // goes on typing after the text that opened the search instead.
    QPointer<SearchTextField> field(m_field);
    QTimer::singleShot(0, this, [field] {
        if (!field) return;
        field->deselect();
        field->end(false);
    });
}

bool PosSearchModal::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool press = event->type() == QEvent::KeyPress;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (!press || key->isAutoRepeat()) return true;  // only a fresh key-down acts
            if (m_debounce.isActive()) {
                m_debounce.stop();
                commit(m_field->text().trimmed());
                return true;
            }
            if (m_highlight >= 0 && m_highlight < m_hits.size()) {
                choose(m_highlight);
            } else if (m_highlight < 0 && m_hits.size() == 1) {
                choose(0);
            }
            return true;
        }
        const auto next = posSearchArrowHighlight(key->key(), press, static_cast<int>(m_hits.size()), m_highlight);
        if (!next) return BottomSheet::eventFilter(watched, event);
        if (*next != m_highlight) setHighlight(*next, *next > m_highlight);
        return true;
    }
    return BottomSheet::eventFilter(watched, event);
}

namespace {

QCoro::Task<std::optional<PosSearchHit>> posSearchModalRun(QPointer<QWidget> parent, Container* container,
                                                            QString initialText, QString storeId) {
    QPointer<PosSearchModal> modal = new PosSearchModal(*container, initialText, storeId, parent.data());
    auto shown = showUntilClosed(QPointer<QDialog>(modal.data()));  // named first: GCC 12
    co_await shown;
    std::optional<PosSearchHit> chosen;
    if (modal) {
        if (modal->result() == QDialog::Accepted) chosen = modal->chosen();
        modal->deleteLater();
    }
    co_return chosen;
}

}  // namespace

QCoro::Task<std::optional<PosSearchHit>> openPosSearchModal(QWidget* parent, Container& container, QString initialText,
                                                            QString storeId) {
    return posSearchModalRun(QPointer<QWidget>(parent), &container, std::move(initialText), std::move(storeId));
}

}  // namespace palvenor
