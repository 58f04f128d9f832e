#pragma once

#include "features/customers/domain/customer_entity.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace palvenor {

class Container;
class CustomerFormNotifier;
class PillSegmentedControl;
class SnackBar;

// The form's checks on submit; each answers the message to show, or the empty text.
QString customerRutError(const QString& rut);
QString customerNameError(const QString& name);
QString customerGiroError(const QString& clientType, const QString& giro);
QString customerEmailError(const QString& email);
// The delete question: the name in double quotes, then the note that the customer stays inactive.
QString customerDeleteQuestion(const QString& name);

// What the user typed and chose, as the form holds it.
struct CustomerFormInput {
    QString clientType = QStringLiteral("person");
    QString rut;
    QString name;
    QString giro;
    QString phone;
    QString email;
    QString note;
    std::optional<QString> cityCode;
    QString commune;
    QString streetAddress;
    QString reference;
    QString facebook;
    QString twitter;
    QString tags;
};
// The values sent for an input that passed the checks: the RUT normalised, texts trimmed and
// blank ones left out, the giro for companies only, the tags split at commas.
CustomerFields customerFieldsFrom(const CustomerFormInput& input);

// Creates a customer (none given) or changes one. Framed (the customers page's dialog) it has its
// own bar with "Eliminar" when editing and asks to be closed after a save or delete; unframed
// (the create sheet) the frame around it reacts to the outcome.
class CustomerFormPage : public QWidget {
    Q_OBJECT
public:
    CustomerFormPage(Container& container, std::optional<CustomerEntity> customer, bool framed,
                     QString initialRut = QString(), QWidget* parent = nullptr);
    ~CustomerFormPage() override;

    std::shared_ptr<CustomerFormNotifier> notifier() const { return m_notifier; }
    PillSegmentedControl* clientTypeControl() const { return m_clientTypeControl; }
    QLineEdit* rutField() const { return m_rut; }
    QLineEdit* nameField() const { return m_name; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLineEdit* giroField() const { return m_giro; }
    QLineEdit* phoneField() const { return m_phone; }
    QLineEdit* emailField() const { return m_email; }
    QPlainTextEdit* noteField() const { return m_note; }
    QComboBox* cityBox() const { return m_city; }
    QProgressBar* cityProgress() const { return m_cityProgress; }
    QLineEdit* communeField() const { return m_commune; }
    QLineEdit* streetField() const { return m_street; }
    QLineEdit* referenceField() const { return m_reference; }
    QLineEdit* tagsField() const { return m_tags; }
    QLineEdit* facebookField() const { return m_facebook; }
    QLineEdit* twitterField() const { return m_twitter; }
    QCheckBox* activeBox() const { return m_activeBox; }
    QPushButton* submitButton() const { return m_submit; }
    QToolButton* deleteButton() const { return m_delete; }
    SnackBar* snackBar() const { return m_snack; }
    QString clientType() const { return m_clientType; }
    std::optional<QString> cityCode() const { return m_cityCode; }
    // The message under each checked field after a submit, else empty.
    QString rutError() const;
    QString nameError() const;
    QString giroError() const;
    QString emailError() const;

    void setClientType(const QString& clientType);
    CustomerFormInput input() const;
    // Checks and, when everything passes, saves through the state holder; the fields sent.
    std::optional<CustomerFields> submit();
    QCoro::Task<void> confirmDelete();

Q_SIGNALS:
    // Framed: saved or deleted, the page is done.
    void closeRequested();

private:
    void setBusy(bool busy);
    void onState();
    void fillCities();

    Container& m_container;
    std::optional<CustomerEntity> m_customer;
    bool m_framed;
    std::shared_ptr<CustomerFormNotifier> m_notifier;
    std::shared_ptr<QObject> m_cities;

    PillSegmentedControl* m_clientTypeControl;
    QLineEdit* m_rut;
    QLabel* m_rutError;
    QLabel* m_nameLabel;
    QLineEdit* m_name;
    QLabel* m_nameError;
    QWidget* m_giroRow;
    QLineEdit* m_giro;
    QLabel* m_giroError;
    QLineEdit* m_phone;
    QLineEdit* m_email;
    QLabel* m_emailError;
    QPlainTextEdit* m_note;
    QComboBox* m_city;
    QProgressBar* m_cityProgress;
    QLineEdit* m_commune;
    QLineEdit* m_street;
    QLineEdit* m_reference;
    QLineEdit* m_tags;
    QLineEdit* m_facebook;
    QLineEdit* m_twitter;
    QCheckBox* m_activeBox = nullptr;
    QPushButton* m_submit;
    QToolButton* m_delete = nullptr;
    SnackBar* m_snack;

    QString m_clientType = QStringLiteral("person");
    std::optional<QString> m_cityCode;
    bool m_active = true;
    bool m_busy = false;
};

// The form, framed, in a dialog (at most 620 x 780, closed by a click outside) for a customer or
// a new one; completes when the dialog closes.
QCoro::Task<void> openCustomerFormDialog(QWidget* context, Container& container, std::optional<CustomerEntity> customer);

}  // namespace palvenor
