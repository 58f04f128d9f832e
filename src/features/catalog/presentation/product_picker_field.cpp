#include "features/catalog/presentation/product_picker_field.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/picker_field_box.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/presentation/catalog_page.h"
#include "platform/heap_release.h"

#include <QVBoxLayout>

#include <exception>

namespace palvenor {

QString productPickerSubtitle(const ProductEntity& product) {
    return product.sku + QStringLiteral("  ·  ") + catalogCardPrice(product);
}

QList<ProductEntity> filterPickerProducts(const QList<ProductEntity>& products, const QSet<QString>& excludeIds,
                                          bool excludePacks) {
    if (excludeIds.isEmpty() && !excludePacks) return products;
    QList<ProductEntity> out;
    out.reserve(products.size());
    for (const ProductEntity& p : products) {
        if (excludeIds.contains(p.id) || (excludePacks && p.isPack)) continue;
        out.append(p);
    }
    return out;
}

// The opening's first page is asked for before the sheet's widgets are made: the first opening
// after the program starts spends most of its making on loading the fonts, and the read (with
// the opening of the read connection) goes on meanwhile instead of after.
ProductSearchSheet::ProductSearchSheet(Container& container, const QString& orgId, QSet<QString> excludeIds,
                                       bool excludePacks, QWidget* parent)
    : ProductSearchSheet(readFirstPage(container, orgId, QString()), container, orgId, std::move(excludeIds),
                         excludePacks, parent) {}

ProductSearchSheet::ProductSearchSheet(FirstPageRead first, Container& container, const QString& orgId,
                                       QSet<QString> excludeIds, bool excludePacks, QWidget* parent)
    : SearchSheet(parent, QStringLiteral("Buscar producto"), QStringLiteral("Nombre o SKU…"),
                  container.read(searchDebounceProvider).pickerMs),
      m_container(container),
      m_orgId(orgId),
      m_excludeIds(std::move(excludeIds)),
      m_excludePacks(excludePacks) {
    setObjectName(QStringLiteral("productSearchSheet"));
    connect(this, &SearchSheet::queryChanged, this, &ProductSearchSheet::watch);
    showFirstPage(QString(), std::move(first));
}

ProductSearchSheet::~ProductSearchSheet() {
    m_reads.cancel();
    QObject::disconnect(m_entryConnection);
    m_entry.reset();
    m_shown.clear();
    // A whole shop's list is hundreds of megabytes the C library would otherwise keep.
    releaseFreedHeapSoon();
}

ProductSearchSheet::FirstPageRead ProductSearchSheet::readFirstPage(Container& container, const QString& orgId,
                                                                   const QString& query) {
    FirstPageRead read;
    ReadCancelScope scope(read.reads);
    // One row more than is shown says whether there are more, without counting every match: on
    // the first opening after the program starts, a count over a large shop reads the whole
    // index into a cold cache (about 100 ms of a 150 ms opening).
    try {
        read.list = container.readShared(listProductsProvider);
        read.page = read.list->page(orgId, query, 1, kFirstPageSize + 1);
    } catch (...) {
        // Failing here would fail the sheet's making: the page fails instead, and the whole list's
        // load tells the failure as it does any other.
        read.page = [](std::exception_ptr error) -> QCoro::Task<QList<ProductEntity>> {
            std::rethrow_exception(error);
            co_return {};
        }(std::current_exception());
    }
    return read;
}

void ProductSearchSheet::watch(const QString& query) {
    QObject::disconnect(m_entryConnection);
    m_entry.reset();  // the entry of an abandoned query is dropped
    showLoading();    // never the rows of the previous query
    m_reads.cancel();
    showFirstPage(query, readFirstPage(m_container, m_orgId, query));
}

void ProductSearchSheet::showFirstPage(const QString& query, FirstPageRead read) {
    m_reads = read.reads;
    const LatestRequest::Ticket ticket = m_firstPage.next();
    startDetached(loadFirstPage(QPointer<ProductSearchSheet>(this), query, ticket, std::move(read.list), std::move(read.page)));
}

void ProductSearchSheet::watchWholeList(const QString& query) {
    QObject::disconnect(m_entryConnection);
    {
        ReadCancelScope scope(m_reads);
        m_entry = m_container.read(productsForPickerProvider, std::make_pair(m_orgId, query));
    }
    m_entryConnection = connect(m_entry.get(), &StateHolderBase::changed, this, &ProductSearchSheet::render);
    render();
}

QCoro::Task<void> ProductSearchSheet::loadFirstPage(QPointer<ProductSearchSheet> sheet, QString query,
                                                    LatestRequest::Ticket ticket, std::shared_ptr<ListProducts> list,
                                                    QCoro::Task<QList<ProductEntity>> loading) {
    std::optional<QList<ProductEntity>> page;
    try {
        page = co_await loading;
    } catch (...) {
        // The whole list's load tells the failure.
    }
    if (!sheet || !sheet->m_firstPage.isLatest(ticket)) co_return;
    if (page && page->size() <= kFirstPageSize) {
        sheet->showProducts(*page, false);  // every match: this is the list
        co_return;
    }
    if (page) {
        page->resize(kFirstPageSize);
        QList<ProductEntity> first = filterPickerProducts(*page, sheet->m_excludeIds, sheet->m_excludePacks);
        if (!first.isEmpty()) {
            sheet->m_shown = first;
            const ProductSearchSheet* self = sheet.data();
            sheet->showRows(static_cast<int>(first.size()), [self](int i) {
                const ProductEntity& p = self->m_shown.at(i);
                return PickerRow{p.name, productPickerSubtitle(p), avatarLetter(p.name)};
            });
            Q_EMIT sheet->listShown();
        }
    }
    sheet->watchWholeList(query);
}

void ProductSearchSheet::render() {
    if (!m_entry) return;
    const auto& state = m_entry->state();
    if (state.isLoading()) {
        // The first page may already stand in for the list being loaded.
        if (shownBody() != Body::List) showLoading();
        return;
    }
    if (state.hasError()) {
        showMessage(QStringLiteral("Error al cargar productos: ") + state.errorMessage(), true);
        return;
    }
    showProducts(state.value(), true);
}

void ProductSearchSheet::showProducts(QList<ProductEntity> products, bool keepPosition) {
    m_shown = filterPickerProducts(products, m_excludeIds, m_excludePacks);
    if (m_shown.isEmpty()) {
        showMessage(query().isEmpty() ? QStringLiteral("Sin productos") : QStringLiteral("Sin resultados"));
    } else {
        // Rows are made from the held list only when drawn. Replacing the first page keeps the
        // highlighted row and the scroll position (the order is the same).
        const bool replacingFirstPage = keepPosition && shownBody() == Body::List;
        const ProductSearchSheet* self = this;
        showRows(
            static_cast<int>(m_shown.size()),
            [self](int i) {
                const ProductEntity& p = self->m_shown.at(i);
                return PickerRow{p.name, productPickerSubtitle(p), avatarLetter(p.name)};
            },
            replacingFirstPage);
    }
    Q_EMIT listShown();
}

std::optional<ProductEntity> ProductSearchSheet::chosen() const {
    if (chosenRow() < 0 || chosenRow() >= m_shown.size()) return std::nullopt;
    return m_shown[chosenRow()];
}

namespace {

QCoro::Task<std::optional<ProductEntity>> runProductSheet(QPointer<QWidget> context, Container* container, QString orgId,
                                                          QSet<QString> excludeIds, bool excludePacks) {
    QPointer<ProductSearchSheet> sheet = new ProductSearchSheet(*container, orgId, excludeIds, excludePacks, context);
    co_await showUntilClosed(QPointer<QDialog>(sheet.data()));
    if (!sheet) co_return std::nullopt;
    auto choice = sheet->result() == QDialog::Accepted ? sheet->chosen() : std::nullopt;
    sheet->deleteLater();
    co_return choice;
}

}  // namespace

QCoro::Task<std::optional<ProductEntity>> openProductPicker(QWidget* context, Container& container, QString orgId,
                                                            QSet<QString> excludeIds, bool excludePacks) {
    return runProductSheet(QPointer<QWidget>(context), &container, std::move(orgId), std::move(excludeIds), excludePacks);
}

ProductPickerField::ProductPickerField(Container& container, const QString& orgId,
                                       const std::optional<ProductEntity>& product, QSet<QString> excludeIds,
                                       bool excludePacks, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_orgId(orgId),
      m_excludeIds(std::move(excludeIds)),
      m_excludePacks(excludePacks) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_box = new PickerFieldBox(QStringLiteral("Producto"), QStringLiteral("inventory_2"), QStringLiteral("Buscar producto…"),
                               this);
    layout->addWidget(m_box);
    setFocusProxy(m_box);
    setProduct(product);
    connect(m_box, &PickerFieldBox::clearRequested, this, &ProductPickerField::cleared);
    connect(m_box, &PickerFieldBox::openRequested, this, [this] { startDetached(open()); });
}

void ProductPickerField::setProduct(const std::optional<ProductEntity>& product) {
    m_box->setText(product ? product->name : QString());
}

QCoro::Task<void> ProductPickerField::open() {
    return runPicker(QPointer<ProductPickerField>(this), &m_container, m_orgId, m_excludeIds, m_excludePacks);
}

QCoro::Task<void> ProductPickerField::runPicker(QPointer<ProductPickerField> field, Container* container, QString orgId,
                                                QSet<QString> excludeIds, bool excludePacks) {
    if (!field || field->m_open) co_return;
    field->m_open = true;
    auto picking = openProductPicker(field, *container, orgId, excludeIds, excludePacks);
    const std::optional<ProductEntity> choice = co_await picking;
    if (!field) co_return;
    field->m_open = false;
    if (choice) Q_EMIT field->selected(*choice);
}

}  // namespace palvenor
