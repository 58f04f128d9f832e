#pragma once

#include "core/async/signal_wait.h"
#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/catalog/domain/product_entity.h"
#include "features/pos/data/datasources/pos_catalog_local_datasource.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <stdexcept>

#include <functional>
#include <optional>

namespace palvenor {

// A list the catalogue panel shows, loaded asynchronously: loading, the list, or the error of its
// read. reload() reads again; a read that a newer one overtook is dropped.
template <class T>
class PosLoadedListNotifier : public StateHolder<AsyncValue<QList<T>>> {
public:
    using Loader = std::function<QCoro::Task<QList<T>>()>;

    explicit PosLoadedListNotifier(Loader loader) : m_loader(std::move(loader)) { reload(); }

    void reload() {
        ++m_generation;
        if (!this->state().isLoading()) this->setState(AsyncValue<QList<T>>::loading());
        load(this, m_generation);
    }

    // The list once the current read has ended; its failure is raised.
    QCoro::Task<QList<T>> loaded() {
        QPointer<PosLoadedListNotifier> self(this);
        while (self && self->state().isLoading()) co_await awaitSignal(self.data(), &StateHolderBase::changed);
        if (!self) co_return QList<T>{};
        if (self->state().hasError()) throw std::runtime_error(self->state().errorMessage().toStdString());
        co_return QList<T>(self->state().value());
    }

private:
    static QCoro::Task<void> load(PosLoadedListNotifier* raw, quint64 generation) {
        QPointer<PosLoadedListNotifier> self(raw);
        AsyncValue<QList<T>> next;
        try {
            auto task = raw->m_loader();
            QList<T> list = co_await task;
            next = AsyncValue<QList<T>>::data(std::move(list));
        } catch (const std::exception& e) {
            next = AsyncValue<QList<T>>::error(QString::fromUtf8(e.what()));
        } catch (...) {
            next = AsyncValue<QList<T>>::error(QStringLiteral("error desconocido"));
        }
        if (!self || self->m_generation != generation) co_return;
        self->setState(std::move(next));
    }

    Loader m_loader;
    quint64 m_generation = 0;
};

// The quick-sale tiles of the terminal's shop: empty without a device record or a shop (no read),
// read again whenever the device record changes and on reload() (after every completed sale).
class PosQuickProductsNotifier : public PosLoadedListNotifier<ProductEntity> {
public:
    explicit PosQuickProductsNotifier(Container& container);
};

using PosCategoriesNotifier = PosLoadedListNotifier<PosCategorySummary>;
using PosCategoryProductsNotifier = PosLoadedListNotifier<ProductEntity>;

// The root category the category bar selected; none shows the quick-sale tiles.
class PosSelectedCategoryNotifier : public StateHolder<std::optional<QString>> {
public:
    void select(std::optional<QString> rootName) { setState(std::move(rootName)); }
};

// Each is dropped when the last view holding it lets go (the key of the unkeyed ones is 0).
extern ProviderFamily<PosQuickProductsNotifier, int> posQuickProductsProvider;
extern ProviderFamily<PosCategoriesNotifier, int> posCategoriesProvider;
extern ProviderFamily<PosCategoryProductsNotifier, QString> posCategoryProductsProvider;
extern ProviderFamily<PosSelectedCategoryNotifier, int> posSelectedCategoryProvider;

}  // namespace palvenor
