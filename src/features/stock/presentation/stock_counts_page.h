/*
 * Declares a page that lists one store's stock counts and a bottom sheet that creates a new count.
 * Both split their slow work into static coroutines that receive the widget as a QPointer, which
 * turns null if the widget is destroyed while the coroutine is suspended. The sheet hands the new
 * count's id back through createdId().
 */
#pragma once

#include "core/providers/container.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "features/stock/domain/stock_entities.h"
#include "features/stock/presentation/stock_views.h"

#include <QPointer>
#include <QSet>

#include <optional>

// Forward declarations are enough here, because the header uses these classes only through
// pointers.
class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace palvenor {

// The header names this template only inside a shared_ptr parameter, so it can stay incomplete
// here.
template <class T>
class LoadedValue;

// "Inventarios": the shop's stock counts, "Nuevo inventario" or "Continuar inventario".
class StockCountsPage : public QWidget {
    Q_OBJECT
public:
    explicit StockCountsPage(Container& container, QWidget* parent = nullptr);
    static QWidget* inScaffold(Container& container);

    bool hasStore() const { return !m_scope.storeId.isEmpty(); }
    // "Continuar inventario" while a count is open, else "Nuevo inventario".
    QString primaryLabel() const;
    void primaryAction();
    void refresh();
    void setPrimaryButtons(QList<QPushButton*> buttons);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    void openCount(const QString& id);
    static QCoro::Task<void> fetch(QPointer<StockCountsPage> page, Container* container, QString storeId);
    static QCoro::Task<void> runNewCount(QPointer<StockCountsPage> page, Container* container, QString storeId);

    // Held by reference, so the container must outlive the page.
    Container& m_container;
    StoreScope m_scope;
    QVBoxLayout* m_list = nullptr;
    // Starts as Loading, so a page that has not fetched yet can be told apart from one whose store
    // has no counts.
    enum class ListState { Loading, Loaded, Failed } m_state = ListState::Loading;
    QList<StockCountEntity> m_counts;
    QString m_error;
    std::optional<StockCountEntity> m_open;
    QList<QPushButton*> m_primaryButtons;
    quint64 m_generation = 0;
};

// "Nueva toma de inventario": which locations to walk, a note, "Empezar a contar".
class NewCountSheet : public BottomSheet {
    Q_OBJECT
public:
    NewCountSheet(QWidget* parent, Container& container, QString storeId);

    // The created count's id once accepted.
    QString createdId() const { return m_createdId; }
    QList<QCheckBox*> locationChecks() const { return m_checks; }
    QPushButton* startButton() const { return m_start; }
    QString noteTitle() const;
    QLineEdit* noteField() const { return m_note; }
    QString errorText() const;
    void start();

private:
    void renderNote();
    static QCoro::Task<void> fetch(QPointer<NewCountSheet> sheet, std::shared_ptr<LoadedValue<QList<LocationEntity>>> entry);
    // The ids, notes and store id are taken by value, so they stay valid in the coroutine across a
    // suspension.
    static QCoro::Task<void> runCreate(QPointer<NewCountSheet> sheet, Container* container, QStringList ids, QString notes,
                                       QString storeId);

    Container& m_container;
    QString m_storeId;
    QList<LocationEntity> m_locations;
    QStringList m_chosen;  // in the order of choosing
    bool m_busy = false;
    QString m_createdId;
    // Has no default value, unlike the pointers below, so the constructor must set it before
    // anything reads it.
    QVBoxLayout* m_form;
    QList<QCheckBox*> m_checks;
    QWidget* m_noteBox = nullptr;
    QLabel* m_noteTitle = nullptr;
    QLabel* m_noteText = nullptr;
    QLabel* m_noteIcon = nullptr;
    QLineEdit* m_note = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_start = nullptr;
};

}  // namespace palvenor
