/*
 * Declares the stock tab of one product and the notifier that holds its stock state. The state is
 * a variant, so exactly one of loading, no store, empty, loaded or error applies at a time, and
 * only the loaded case carries a stock item. The tab keeps the typed text, chosen locations, busy
 * flags and error texts in members of its own, beside raw pointers to the widgets. Its
 * asynchronous work is declared as static coroutines that receive the tab as a QPointer, which
 * turns null if the tab is destroyed while they are suspended.
 */
#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/stock/domain/stock_entities.h"
#include "features/stock/presentation/stock_views.h"

#include <QPointer>

#include <optional>
#include <variant>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace palvenor {

class LocationStockDropdown;
class SnackBar;
class StockRepository;

struct ProductStockLoading {};
struct ProductStockNoStore {};
struct ProductStockEmpty {};
struct ProductStockLoaded {
    StockItemEntity item;
};
struct ProductStockError {
    QString message;
};
using ProductStockState =
    std::variant<ProductStockLoading, ProductStockNoStore, ProductStockEmpty, ProductStockLoaded, ProductStockError>;

// One product's stock in the terminal's shop: load, transfer between locations, minimum.
class ProductStockNotifier : public StateHolder<ProductStockState> {
public:
    ProductStockNotifier(Container& container, QString productId);

    QCoro::Task<void> load();
    // None on success, else the message to show.
    QCoro::Task<std::optional<QString>> transfer(QString origin, qint64 quantity, QString destination);
    QCoro::Task<std::optional<QString>> updateThreshold(qint64 value);

private:
    // Held by reference, so the container has to outlive the notifier.
    Container& m_container;
    QString m_productId;
    quint64 m_generation = 0;
};
// The QString is the family's key, the product id that the notifier's constructor takes.
extern ProviderFamily<ProductStockNotifier, QString> productStockProvider;

// The "Stock" tab of a product (a pack shows its availability instead).
class ProductStockTab : public QWidget {
    Q_OBJECT
public:
    // No member stores isPack, so whatever depends on it has to be settled while the constructor
    // runs.
    ProductStockTab(Container& container, QString productId, QString stockUnit, bool isPack, QWidget* parent = nullptr);

    // Dereferences m_notifier without a test, so it may be called only once that pointer is set.
    ProductStockNotifier& notifier() const { return *m_notifier; }
    // The field pointers start as null, so callers must expect null from these accessors until the
    // matching widget has been built.
    QLineEdit* thresholdField() const { return m_threshold; }
    QPushButton* thresholdSave() const { return m_thresholdSave; }
    QString thresholdError() const;
    LocationStockDropdown* originBox() const { return m_origin; }
    LocationStockDropdown* destinationBox() const { return m_destination; }
    QLineEdit* quantityField() const { return m_quantity; }
    QPushButton* transferButton() const { return m_transfer; }
    QString transferError() const;
    QString headlineLabel() const;
    QStringList movementTexts() const { return m_movementTexts; }
    SnackBar* snackBar() const { return m_snack; }
    // The area that reloads the tab on F5 or its "Actualizar" action.
    QWidget* refreshArea() const { return m_refresh; }
    void chooseOrigin(const QString& code);
    void chooseDestination(const QString& code);
    void saveThreshold();
    void runTransfer();
    void reloadMovements();

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    void renderMovements();
    static QCoro::Task<void> fetchMovements(QPointer<ProductStockTab> tab, Container* container, QString productId, quint64 generation);
    // Taking the notifier as a shared_ptr by value keeps it alive until the coroutine ends, even
    // if the tab and its own reference go first.
    static QCoro::Task<void> runSaveThreshold(QPointer<ProductStockTab> tab, std::shared_ptr<ProductStockNotifier> notifier, qint64 value);
    static QCoro::Task<void> runTransferTask(QPointer<ProductStockTab> tab, std::shared_ptr<ProductStockNotifier> notifier,
                                             QString origin, qint64 qty, QString destination);

    Container& m_container;
    QString m_productId;
    QString m_unit;
    std::shared_ptr<ProductStockNotifier> m_notifier;
    QVBoxLayout* m_root;
    QWidget* m_refresh = nullptr;
    QWidget* m_content = nullptr;
    // Editing state kept while the content stays.
    QString m_thresholdText;
    bool m_savingThreshold = false;
    QString m_thresholdErrorText;
    // An empty optional means that no location is chosen, which an empty string could not tell
    // apart from a blank code.
    std::optional<QString> m_originCode;
    std::optional<QString> m_destinationCode;
    QString m_quantityText;
    bool m_transferring = false;
    QString m_transferErrorText;
    // Optional so that a minimum of 0 differs from having no synced value yet.
    std::optional<qint64> m_lastSyncedThreshold;
    QLineEdit* m_threshold = nullptr;
    QPushButton* m_thresholdSave = nullptr;
    QLabel* m_thresholdErrorLabel = nullptr;
    LocationStockDropdown* m_origin = nullptr;
    LocationStockDropdown* m_destination = nullptr;
    QLineEdit* m_quantity = nullptr;
    QPushButton* m_transfer = nullptr;
    QLabel* m_transferErrorLabel = nullptr;
    QLabel* m_headline = nullptr;
    QVBoxLayout* m_movementsBox = nullptr;
    enum class HistoryState { Loading, Loaded, Failed } m_historyState = HistoryState::Loading;
    QList<StockMovementEntity> m_movements;
    // Separate from the notifier's generation, because the movement history is fetched by the tab
    // itself.
    quint64 m_historyGeneration = 0;
    QStringList m_movementTexts;
    SnackBar* m_snack;
};

}  // namespace palvenor
