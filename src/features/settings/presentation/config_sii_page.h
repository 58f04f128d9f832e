#pragma once

#include <QDate>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace palvenor {

class BusyTextButton;
class Container;
class SettingsNotifier;
class SiiCertificateSection;
class SiiFoliosSection;
class SnackBar;

// The tax rules of the "IMPUESTOS Y RESOLUCIÓN" card: the error text of a field, or none.
// A rate reads commas as points and must lie within 0 and 100.
std::optional<QString> taxRateError(const QString& text);
double parseTaxRate(const QString& text);
// The rate as its field shows it: two decimals after a comma ("19,00").
QString taxRateFieldText(double ratePct);
// Empty is 0; otherwise a whole number of at least 0.
std::optional<QString> resolutionNumberError(const QString& text);
// "2024-03-05" -> 05-03-2024; none for an empty or invalid stored date.
std::optional<QDate> parseResolutionDate(const QString& stored);

// The settings section "SII": the organisation's VAT rate, SII branch and resolution; its
// signing certificate; and its CAF ranges of the production environment.
class ConfigSiiPage : public QWidget {
    Q_OBJECT
public:
    explicit ConfigSiiPage(Container& container, QWidget* parent = nullptr);
    ~ConfigSiiPage() override;

    QLineEdit* taxRateField() const { return m_rate; }
    QLineEdit* branchField() const { return m_branch; }
    QLineEdit* resolutionDateField() const { return m_date; }
    QLineEdit* resolutionNumberField() const { return m_number; }
    QLabel* rateErrorLabel() const { return m_rateError; }
    QLabel* resolutionNumberErrorLabel() const { return m_numberError; }
    BusyTextButton* saveButton() const { return m_save; }
    SiiCertificateSection* certificateSection() const { return m_certificate; }
    SiiFoliosSection* foliosSection() const { return m_folios; }
    SnackBar* snackBar() const { return m_snack; }
    std::optional<QDate> resolutionDate() const { return m_resolutionDate; }

    void save();
    // Opens the date picker for the resolution date.
    void pickResolutionDate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> runPickDate(QPointer<ConfigSiiPage> page);
    void onState();
    void setResolutionDate(std::optional<QDate> date);

    Container& m_container;
    QString m_orgId;
    std::shared_ptr<SettingsNotifier> m_notifier;
    QStackedWidget* m_stack;
    QWidget* m_content;
    QWidget* m_error = nullptr;
    QLineEdit* m_rate;
    QLabel* m_rateError;
    QLineEdit* m_branch;
    QLineEdit* m_date = nullptr;
    QLineEdit* m_number;
    QLabel* m_numberError;
    BusyTextButton* m_save;
    SiiCertificateSection* m_certificate;
    SiiFoliosSection* m_folios;
    SnackBar* m_snack;
    std::optional<QDate> m_resolutionDate;
    bool m_picking = false;
};

// Puts the page on "/settings/sii".
void registerConfigSiiPage(Container& container);

}  // namespace palvenor
