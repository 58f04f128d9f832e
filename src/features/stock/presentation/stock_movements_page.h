/*
 * Declares the screen for stock movements: a notifier that holds the list's state, a page that
 * keeps the filters, and a bottom sheet with the adjustment form. The filters live in the page as
 * a type code, an optional date range and a search field, while the notifier's load() takes them
 * as strings together with the store. Both widgets declare their background work as static
 * coroutines that receive a QPointer instead of using `this`, since a widget can be closed while a
 * request is still waiting. The sheet reports back to its opener through the callback passed to
 * its constructor.
 */
#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "core/widgets/date_range_picker.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/latest_request.h"
#include "features/catalog/domain/product_entity.h"
#include "features/stock/domain/stock_entities.h"
#include "features/stock/presentation/stock_views.h"

#include <QPointer>
#include <QTimer>

#include <optional>
#include <variant>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace palvenor {

// Declared but not defined here: a shared_ptr to an incomplete type is enough for the signature of
// fetchLocations().
template <class T>
class LoadedValue;

class ProductPickerField;
class SearchTextField;
class SnackBar;
class StockRepository;

struct MovementsListLoading {};
struct MovementsListLoaded {
    QList<StockMovementEntity> movements;
};
struct MovementsListError {
    QString message;
};
using MovementsListState = std::variant<MovementsListLoading, MovementsListLoaded, MovementsListError>;

// The movement list; lives with the container. A load that answers after a newer one started is
// dropped: the list always shows the latest request's answer.
class MovementsListNotifier : public StateHolder<MovementsListState> {
public:
    // A new notifier already reports loading, before load() has been called, so its first state is
    // neither an empty list nor an error.
    explicit MovementsListNotifier(std::shared_ptr<StockRepository> repository)
        : StateHolder<MovementsListState>(MovementsListLoading{}), m_repository(std::move(repository)) {}

    QCoro::Task<void> load(QString dateFrom, QString dateTo, QString movementType, QString search, QString storeId);
    QCoro::Task<StockMovementEntity> createAdjustment(QString locationId, QString movementType, QString notes,
                                                      QString productId, qint64 quantity, QString storeId);

private:
    std::shared_ptr<StockRepository> m_repository;
    LatestRequest m_latest;
};
extern Provider<MovementsListNotifier> movementsListProvider;

// The shop's stock movements with search, type and date filters, and "Ingresar ajuste".
class StockMovementsPage : public QWidget {
    Q_OBJECT
public:
    explicit StockMovementsPage(Container& container, QWidget* parent = nullptr);
    // The page inside the products frame, with its primary action.
    static QWidget* inScaffold(Container& container);

    SearchTextField* searchField() const { return m_search; }
    QPushButton* dateChip() const { return m_dateChip; }
    QPushButton* typeChip() const { return m_typeChip; }
    const std::optional<DateRange>& range() const { return m_range; }
    void setRange(std::optional<DateRange> range);
    void setTypeCode(const QString& code);
    void load();
    QCoro::Task<void> openAdjustment();
    QCoro::Task<void> openTypeFilter();
    QCoro::Task<void> openDatePicker();
    // An empty storeId is how the scope says that there is no store.
    bool hasStore() const { return !m_scope.storeId.isEmpty(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void renderList();
    void renderChips();
    // The coroutine's frame can outlive the page. The QPointer turns null when the page is
    // destroyed, so it has to be tested after each wait, before the page is touched.
    static QCoro::Task<void> fetchTypes(QPointer<StockMovementsPage> page, Container* container);
    static QCoro::Task<void> fetchUnits(QPointer<StockMovementsPage> page, Container* container);

    // Held by reference, so the container must outlive the page.
    Container& m_container;
    StoreScope m_scope;
    std::shared_ptr<MovementsListNotifier> m_notifier;
    SearchTextField* m_search = nullptr;
    QPushButton* m_dateChip = nullptr;
    QPushButton* m_dateClear = nullptr;
    QPushButton* m_typeChip = nullptr;
    QPushButton* m_typeClear = nullptr;
    QVBoxLayout* m_list = nullptr;
    QTimer m_debounce;
    QString m_typeCode;
    std::optional<DateRange> m_range;
    // Empty until a value is set, which keeps "not fetched yet" apart from a fetched list with no
    // entries. The same holds for m_units.
    std::optional<QList<MovementTypeEntity>> m_types;
    std::optional<QHash<QString, QString>> m_units;
};

// "Ingresar ajuste": product, type, quantity, optional location and notes.
class AdjustmentSheet : public BottomSheet {
    Q_OBJECT
public:
    AdjustmentSheet(QWidget* parent, Container& container, QString orgId, QString storeId, std::function<void()> onSaved);

    ProductPickerField* productField() const { return m_product; }
    void setProduct(const std::optional<ProductEntity>& product);
    QComboBox* typeBox() const { return m_type; }
    QLineEdit* quantityField() const { return m_quantity; }
    QComboBox* locationBox() const { return m_location; }
    QPlainTextEdit* notesField() const { return m_notes; }
    QPushButton* saveButton() const { return m_save; }
    QString productError() const;
    QString typeError() const;
    QString quantityError() const;
    QLabel* typesFailedLabel() const { return m_typesFailed; }
    SnackBar* snackBar() const { return m_snack; }
    void submit();

private:
    static QCoro::Task<void> fetchTypes(QPointer<AdjustmentSheet> sheet, Container* container);
    // The shared_ptr is copied into the coroutine's frame, so the entry stays alive while the
    // coroutine waits, even if its other owners let go of it.
    static QCoro::Task<void> fetchLocations(QPointer<AdjustmentSheet> sheet, std::shared_ptr<LoadedValue<QList<LocationEntity>>> entry);
    // The form's values are passed by value and kept in the coroutine's frame, so edits made in
    // the sheet during the save can't alter what was handed over.
    static QCoro::Task<void> runSave(QPointer<AdjustmentSheet> sheet, Container* container, QString locationId,
                                     QString type, QString notes, QString productId, qint64 quantity, QString storeId);
    void validate();

    Container& m_container;
    QString m_storeId;
    std::function<void()> m_onSaved;
    std::optional<ProductEntity> m_chosen;
    QList<MovementTypeEntity> m_typeList;
    bool m_submitted = false;
    bool m_saving = false;
    // The pointers from here on have no default value, unlike those of the page, so the
    // constructor has to set each of them before anything reads it.
    ProductPickerField* m_product;
    QLabel* m_productError;
    QWidget* m_typeLoading;
    QLabel* m_typesFailed;
    QComboBox* m_type;
    QLabel* m_typeError;
    QLineEdit* m_quantity;
    QLabel* m_suffix;
    QLabel* m_quantityError;
    QWidget* m_locationBox;
    QComboBox* m_location;
    QPlainTextEdit* m_notes;
    QPushButton* m_save;
    SnackBar* m_snack;
};

}  // namespace palvenor
