#pragma once

#include "core/widgets/shared/list_card.h"
#include "features/purchases/domain/supplier_entities.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class Container;
class ListActionButtons;
class ListMessageView;
class ListPageBody;
class SearchTextField;
class SnackBar;
class SupplierFormNotifier;
class SupplierListNotifier;

// "RUT: <rut>", the e-mail and the phone, each when present, joined by "  ·  ".
QString supplierCardSubtitle(const SupplierEntity& supplier);
// The delete question with the supplier's name in double quotes.
QString supplierDeleteQuestion(const QString& name);

// One supplier of the list: truck tile, name (dimmed with "INACTIVO" when inactive), subtitle,
// chevron; clickable.
class SupplierCard : public ListEntityCard {
    Q_OBJECT
public:
    explicit SupplierCard(const SupplierEntity& supplier, QWidget* parent = nullptr);
    const SupplierEntity& supplier() const { return m_supplier; }

Q_SIGNALS:
    void tapped(const SupplierEntity& supplier);

private:
    SupplierEntity m_supplier;
};

// The "Proveedores" section: search, count, cards, and the form in a dialog.
class SuppliersPage : public QWidget {
    Q_OBJECT
public:
    explicit SuppliersPage(Container& container, QWidget* parent = nullptr);
    ~SuppliersPage() override;

    SearchTextField* searchField() const { return m_search; }
    QLabel* countLine() const { return m_count; }
    QList<SupplierCard*> cards() const;
    QString shownMessage() const;
    ListMessageView* messageView() const;
    ListActionButtons* actions() const { return m_actions; }
    void openNew();
    void openSupplier(const SupplierEntity& supplier);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void refreshWithCurrentSearch();
    static QCoro::Task<void> runForm(QPointer<SuppliersPage> page, Container* container,
                                     std::optional<SupplierEntity> supplier);

    Container& m_container;
    std::shared_ptr<SupplierListNotifier> m_notifier;
    SearchTextField* m_search;
    QLabel* m_count;
    ListPageBody* m_body;
    ListActionButtons* m_actions;
    bool m_loadedOnce = false;
    bool m_dialogOpen = false;
};

// Creates a supplier (none given) or edits one; asks to be closed after a save or a delete.
class SupplierFormPage : public QWidget {
    Q_OBJECT
public:
    SupplierFormPage(Container& container, std::optional<SupplierEntity> supplier, QWidget* parent = nullptr);
    ~SupplierFormPage() override;

    std::shared_ptr<SupplierFormNotifier> notifier() const { return m_notifier; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* taxIdField() const { return m_taxId; }
    QLineEdit* contactField() const { return m_contact; }
    QLineEdit* emailField() const { return m_email; }
    QLineEdit* phoneField() const { return m_phone; }
    QPlainTextEdit* addressField() const { return m_address; }
    QCheckBox* activeBox() const { return m_activeBox; }
    QPushButton* submitButton() const { return m_submit; }
    QToolButton* deleteButton() const { return m_delete; }
    SnackBar* snackBar() const { return m_snack; }
    QString nameError() const;
    QString emailError() const;
    // Validates and saves; false when the form refused.
    bool submit();
    QCoro::Task<void> confirmDelete();

Q_SIGNALS:
    void closeRequested();

private:
    void onState();
    void setBusy(bool busy);

    Container& m_container;
    std::optional<SupplierEntity> m_supplier;
    std::shared_ptr<SupplierFormNotifier> m_notifier;
    QLineEdit* m_name;
    QLabel* m_nameError;
    QLineEdit* m_taxId;
    QLineEdit* m_contact;
    QLineEdit* m_email;
    QLabel* m_emailError;
    QLineEdit* m_phone;
    QPlainTextEdit* m_address;
    QCheckBox* m_activeBox = nullptr;
    QPushButton* m_submit;
    QToolButton* m_delete = nullptr;
    SnackBar* m_snack;
    bool m_active = true;
    bool m_busy = false;
};

// The form in a dialog over `context`; completes when it closes.
QCoro::Task<void> openSupplierFormDialog(QWidget* context, Container& container, std::optional<SupplierEntity> supplier);

}  // namespace palvenor
