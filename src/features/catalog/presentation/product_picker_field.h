#pragma once

#include "database/app_database.h"

#include "core/widgets/shared/latest_request.h"
#include "core/widgets/shared/search_sheet.h"
#include "features/catalog/domain/loaded_value.h"
#include "features/catalog/domain/product_entity.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palvenor {

class Container;
class ListProducts;
class PickerFieldBox;

// The subtitle of a product row: the SKU, "  ·  " and the unit price.
QString productPickerSubtitle(const ProductEntity& product);
// The loaded list without the excluded ids and, when asked, without packs; order kept.
QList<ProductEntity> filterPickerProducts(const QList<ProductEntity>& products, const QSet<QString>& excludeIds,
                                          bool excludePacks);

// Searches the terminal's products (no limit) as the user types; a model/view list, so a
// catalogue of 100,000 products costs no widget per row. Each query first reads one page (same
// order): when that holds every match it is the list; otherwise it is shown while the whole list
// is read afterwards (the database answers in the order asked, so the page never waits for it).
class ProductSearchSheet : public SearchSheet {
    Q_OBJECT
public:
    static constexpr int kFirstPageSize = 60;

    ProductSearchSheet(Container& container, const QString& orgId, QSet<QString> excludeIds, bool excludePacks,
                       QWidget* parent);
    // Lets the whole list go and hands its memory back to the system.
    ~ProductSearchSheet() override;
    std::optional<ProductEntity> chosen() const;
    int shownCount() const { return static_cast<int>(m_shown.size()); }

Q_SIGNALS:
    // Each time a loaded list is shown (the benchmark waits for it).
    void listShown();

private:
    // A first page read under way, with the hold that gives it up.
    struct FirstPageRead {
        ReadCancel reads;
        std::shared_ptr<ListProducts> list;
        QCoro::Task<QList<ProductEntity>> page;
    };
    static FirstPageRead readFirstPage(Container& container, const QString& orgId, const QString& query);
    ProductSearchSheet(FirstPageRead first, Container& container, const QString& orgId, QSet<QString> excludeIds,
                       bool excludePacks, QWidget* parent);
    void watch(const QString& query);
    void showFirstPage(const QString& query, FirstPageRead read);
    void watchWholeList(const QString& query);
    void showProducts(QList<ProductEntity> products, bool keepPosition);
    void render();
    // `list` is held while its page is read.
    static QCoro::Task<void> loadFirstPage(QPointer<ProductSearchSheet> sheet, QString query, LatestRequest::Ticket ticket,
                                           std::shared_ptr<ListProducts> list, QCoro::Task<QList<ProductEntity>> loading);

    Container& m_container;
    LatestRequest m_firstPage;
    QString m_orgId;
    QSet<QString> m_excludeIds;
    bool m_excludePacks;
    std::shared_ptr<LoadedValue<QList<ProductEntity>>> m_entry;
    QMetaObject::Connection m_entryConnection;
    QList<ProductEntity> m_shown;
    // The reads of the current query: given up for a newer query and when the sheet closes, so the
    // next opening's first page does not wait behind a whole list nobody will see.
    ReadCancel m_reads;
};

// Opens the product search sheet over the context's window; the chosen product, or none when
// the sheet is dismissed.
QCoro::Task<std::optional<ProductEntity>> openProductPicker(QWidget* context, Container& container, QString orgId,
                                                            QSet<QString> excludeIds = {}, bool excludePacks = false);

// A read-only "Producto" field that opens the product search sheet; the form owns the choice.
class ProductPickerField : public QWidget {
    Q_OBJECT
public:
    ProductPickerField(Container& container, const QString& orgId, const std::optional<ProductEntity>& product,
                       QSet<QString> excludeIds, bool excludePacks, QWidget* parent = nullptr);

    void setProduct(const std::optional<ProductEntity>& product);
    PickerFieldBox* box() const { return m_box; }
    QCoro::Task<void> open();

Q_SIGNALS:
    void selected(const ProductEntity& product);
    void cleared();

private:
    static QCoro::Task<void> runPicker(QPointer<ProductPickerField> field, Container* container, QString orgId,
                                       QSet<QString> excludeIds, bool excludePacks);

    Container& m_container;
    QString m_orgId;
    QSet<QString> m_excludeIds;
    bool m_excludePacks;
    PickerFieldBox* m_box;
    bool m_open = false;
};

}  // namespace palvenor
