#pragma once

#include "core/widgets/shared/search_sheet.h"
#include "features/customers/domain/customer_entity.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace palvenor {

class BusySpinner;
class Container;

// The sale field's search of the terminal's own customers by name or RUT (at most 30), 300 ms
// after the last keystroke. A failed search shows "Error inesperado. Intenta de nuevo.".
class CustomerNameSearchSheet : public SearchSheet {
    Q_OBJECT
public:
    CustomerNameSearchSheet(Container& container, const QString& orgId, QWidget* parent);
    std::optional<CustomerEntity> chosen() const;
    // Searches run so far (tests: typing fast runs one).
    int searchesRun() const { return m_searches; }

private:
    void search(const QString& query);
    static QCoro::Task<void> runSearch(QPointer<CustomerNameSearchSheet> sheet, Container* container, QString orgId,
                                       QString query, quint64 ticket);

    Container& m_container;
    QString m_orgId;
    QList<CustomerEntity> m_shown;
    quint64 m_latest = 0;
    int m_searches = 0;
};

// The customer block of the checkout: shows the attached customer, or lets the cashier attach
// one by RUT (local table, then the server), by name among the terminal's customers, or by
// creating one when the RUT is unknown. It reports every choice through changed(); the checkout
// passes the customer back with setCustomer.
class CustomerSaleField : public QWidget {
    Q_OBJECT
public:
    CustomerSaleField(Container& container, QString orgId, std::optional<CustomerEntity> customer, bool required,
                      QString requiredMessage, QWidget* parent = nullptr);

    void setCustomer(const std::optional<CustomerEntity>& customer);
    // Switching to required with no customer opens the entry.
    void setRequired(bool required);

    // Opens the RUT entry (when no customer is attached) and focuses it.
    void openAndFocus();
    // The cashier is typing in the RUT entry.
    bool isEditing() const;

    bool isExpanded() const { return m_expanded; }
    bool isBusy() const { return m_busy; }
    // The lookup's message, else "RUT inválido." for what is typed.
    QString message() const;
    QLineEdit* rutEdit() const { return m_rut; }
    QPushButton* lookupButton() const { return m_lookup; }
    QPushButton* addButton() const { return m_add; }
    QToolButton* removeButton() const { return m_remove; }
    QPushButton* byNameButton() const { return m_byName; }
    QPushButton* noCustomerButton() const { return m_noCustomer; }
    CustomerNameSearchSheet* nameSheet() const { return m_nameSheet; }

    // Runs the RUT lookup with the typed text.
    void lookup();
    void openNameSearch();

Q_SIGNALS:
    void changed(const std::optional<CustomerEntity>& customer);

private:
    static QCoro::Task<void> runLookup(QPointer<CustomerSaleField> field, Container* container, QString orgId, QString rut);
    static QCoro::Task<void> runCreate(QPointer<CustomerSaleField> field, Container* container, QString rut);
    static QCoro::Task<void> runNameSearch(QPointer<CustomerSaleField> field, Container* container, QString orgId);

    void choose(const std::optional<CustomerEntity>& customer);
    // Keeps the typed RUT with the message under it and the field marked and focused.
    void refuseRut(const QString& message);
    void setBusy(bool busy);
    void setMessage(const QString& message);
    void rebuild();

    Container& m_container;
    QString m_orgId;
    std::optional<CustomerEntity> m_customer;
    bool m_required;
    QString m_requiredMessage;
    bool m_expanded;
    bool m_busy = false;
    QString m_message;

    QLabel* m_icon;
    QLabel* m_placeholder;
    QLabel* m_name;
    QLabel* m_rutLabel;
    QPushButton* m_add;
    QToolButton* m_remove;
    QWidget* m_entry;
    QLineEdit* m_rut;
    QPushButton* m_lookup;
    BusySpinner* m_lookupSpinner;
    QPushButton* m_byName;
    QPushButton* m_noCustomer;
    QLabel* m_messageLabel;
    QLabel* m_requiredLabel;
    QPointer<CustomerNameSearchSheet> m_nameSheet;
};

}  // namespace palvenor
