#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/stock/domain/stock_entities.h"
#include "features/stock/presentation/stock_views.h"

#include <QPointer>

#include <variant>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace palvenor {

class SnackBar;
class StockRepository;

struct LocationsLoading {};
struct LocationsLoaded {
    QList<LocationEntity> locations;
};
struct LocationsError {
    QString message;
};
using LocationsState = std::variant<LocationsLoading, LocationsLoaded, LocationsError>;

// The locations of the shop loaded last, active and inactive, in deduction order; one for the process.
class LocationsNotifier : public StateHolder<LocationsState> {
public:
    explicit LocationsNotifier(std::shared_ptr<StockRepository> repository)
        : StateHolder<LocationsState>(LocationsLoading{}), m_repository(std::move(repository)) {}

    QCoro::Task<void> load(QString storeId);
    QCoro::Task<void> create(QString code, QString name, int sortOrder, QString storeId, QString type);
    QCoro::Task<void> update(bool active, QString code, QString id, QString name, int sortOrder, QString storeId, QString type);
    // Shows the new order at once, then the server's answer; a failure loads the shop again and
    // reaches the caller.
    QCoro::Task<void> reorder(QString storeId, QList<LocationEntity> locations);

private:
    std::shared_ptr<StockRepository> m_repository;
    quint64 m_generation = 0;
};
extern Provider<LocationsNotifier> locationsProvider;

// The editor of one shop's locations: order (drag the handle, or Alt+Up / Alt+Down on a row),
// add, rename, change type, deactivate and reactivate; every change is saved at once.
class LocationsSection : public QWidget {
    Q_OBJECT
public:
    LocationsSection(Container& container, QString storeId, QWidget* parent = nullptr);

    LocationsNotifier& notifier() const { return *m_notifier; }
    // The rows as shown ("1° Bodega BOD", ...).
    QStringList rowTexts() const;
    QList<QWidget*> rows() const { return m_rows; }
    QPushButton* addButton() const { return m_add; }
    QLineEdit* nameField() const { return m_name; }
    QPushButton* saveButton() const { return m_save; }
    SnackBar* snackBar() const { return m_snack; }
    void startNew();
    void startEdit(const QString& id);
    void chooseType(const QString& type);
    void save();
    void setActive(const QString& id, bool active);
    void move(int oldIndex, int newIndex);
    // The actions offered in a row's menu, in order ("Editar", "Desactivar", ...); disabled ones last marked "(no)".
    QStringList menuEntries(const QString& id) const;

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    QList<LocationEntity> listed() const;
    void runAction(std::function<QCoro::Task<void>()> action);
    static QCoro::Task<void> runActionTask(QPointer<LocationsSection> section, Container* container, QString storeId,
                                           std::function<QCoro::Task<void>()> action);

    Container& m_container;
    QString m_storeId;
    std::shared_ptr<LocationsNotifier> m_notifier;
    QVBoxLayout* m_body;
    QWidget* m_content = nullptr;
    QString m_edit;  // "", "__new__" or a location id
    QString m_nameText;
    QString m_type = QStringLiteral("warehouse");
    bool m_busy = false;
    QList<QWidget*> m_rows;
    QLineEdit* m_name = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_add = nullptr;
    SnackBar* m_snack;
    // Dragging a handle: the row it started on and where the press was.
    int m_dragFrom = -1;
};

}  // namespace palvenor
