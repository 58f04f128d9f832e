#pragma once

#include "core/providers/container.h"
#include "features/stock/domain/stock_entities.h"
#include "features/stock/presentation/stock_views.h"

#include <QPointer>

#include <variant>

class QVBoxLayout;

namespace palvenor {

struct PackAvailabilityNoStore {};
struct PackAvailabilityError {
    QString message;
};
struct PackAvailabilityLoaded {
    QList<PackComponentStock> components;
};
using PackAvailabilityState = std::variant<PackAvailabilityNoStore, PackAvailabilityError, PackAvailabilityLoaded>;

// How many packs the shop's stock of the components allows: composition from the local pack table,
// quantities brought into each component's stock unit, stock from the server.
QCoro::Task<PackAvailabilityState> computePackAvailability(Container* container, QString packId);

// The pack's "Stock" tab: the summary, and each component with its stock and the packs it allows.
class PackStockTab : public QWidget {
    Q_OBJECT
public:
    PackStockTab(Container& container, QString packId, QWidget* parent = nullptr);

    QString summaryTitle() const { return m_summaryTitle; }
    QString summaryText() const { return m_summaryText; }
    // One text per component row: name, badge, quantity line, right column.
    QStringList rowTexts() const { return m_rowTexts; }
    // The area that recomputes the tab on F5 or its "Actualizar" action.
    QWidget* refreshArea() const { return m_refresh; }
    void recompute();

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    static QCoro::Task<void> run(QPointer<PackStockTab> tab, Container* container, QString packId, quint64 generation);

    Container& m_container;
    QString m_packId;
    QVBoxLayout* m_root;
    QWidget* m_refresh = nullptr;
    QWidget* m_content = nullptr;
    bool m_loading = true;
    QString m_failure;
    std::optional<PackAvailabilityState> m_state;
    quint64 m_generation = 0;
    QString m_summaryTitle;
    QString m_summaryText;
    QStringList m_rowTexts;
};

}  // namespace palvenor
