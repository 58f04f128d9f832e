#pragma once

#include "core/widgets/shared/list_card.h"
#include "features/customers/domain/customer_entity.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace palvenor {

class ChoiceChipBar;
class Container;
class CustomerListNotifier;
class ListActionButtons;
class ListMessageView;
class ListPageBody;
class RefreshArea;
class SearchTextField;

// The parts of a customer that exist, joined by "  ·  ": the RUT; the giro, for a company only;
// the commune; the phone.
QString customerCardSubtitle(const CustomerEntity& customer);
// The filter sent for a chip value: none for "all".
std::optional<QString> customerClientTypeFilter(const QString& chip);

// One customer of the list: person or company tile, name (dimmed with "INACTIVO" when inactive),
// subtitle and chevron; clickable.
class CustomerCard : public ListEntityCard {
    Q_OBJECT
public:
    CustomerCard(const CustomerEntity& customer, QWidget* parent = nullptr);
    const CustomerEntity& customer() const { return m_customer; }

Q_SIGNALS:
    void tapped(const CustomerEntity& customer);

private:
    CustomerEntity m_customer;
};

// The customers of the sales module, straight from the server: search, person/company filter,
// the first page of 50, and the form in a dialog.
class CustomersPage : public QWidget {
    Q_OBJECT
public:
    explicit CustomersPage(Container& container, QWidget* parent = nullptr);
    ~CustomersPage() override;

    SearchTextField* searchField() const { return m_search; }
    // The chips "Ambos", "Personas" and "Empresas", in that order.
    QList<QPushButton*> chips() const;
    QString filter() const { return m_filter; }
    QLabel* countLine() const { return m_count; }
    QStackedWidget* content() const;
    QList<CustomerCard*> cards() const;
    QString shownMessage() const;
    ListMessageView* messageView() const;
    ListActionButtons* actions() const { return m_actions; }
    RefreshArea* refreshArea() const;

    void setFilter(const QString& filter);
    void openNew();
    void openCustomer(const CustomerEntity& customer);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString orgId() const;
    void render();
    void refreshWithCurrentSearch();
    static QCoro::Task<void> runForm(QPointer<CustomersPage> page, Container* container,
                                     std::optional<CustomerEntity> customer);

    Container& m_container;
    std::shared_ptr<CustomerListNotifier> m_notifier;
    SearchTextField* m_search;
    ChoiceChipBar* m_chipBar;
    QString m_filter = QStringLiteral("all");
    QLabel* m_count;
    ListPageBody* m_body;
    ListActionButtons* m_actions;
    bool m_loadedOnce = false;
    bool m_dialogOpen = false;
};

}  // namespace palvenor
