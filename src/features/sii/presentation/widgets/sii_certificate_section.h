#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QVBoxLayout;

namespace palvenor {

class Container;
class ProgressButton;
class SiiCertNotifier;

// The "CERTIFICADO" card: the organisation's active signing certificate (holder, RUT, validity)
// with "Desactivar" after a confirmation, or "Cargar Certificado" when there is none. Loads after
// its first frame. Messages for a snack bar go out through `message`.
class SiiCertificateSection : public QFrame {
    Q_OBJECT
public:
    SiiCertificateSection(Container& container, QString orgId, QWidget* parent = nullptr);
    ~SiiCertificateSection() override;

    // The button of the current state: "Cargar Certificado" without a certificate, "Desactivar"
    // with one; null while loading or failed.
    ProgressButton* actionButton() const { return m_action; }
    SiiCertNotifier& notifier() const { return *m_notifier; }

    void startUpload();
    void startDeactivation();
    void reload();

Q_SIGNALS:
    void message(const QString& text, bool error);

private:
    static QCoro::Task<void> runUpload(QPointer<SiiCertificateSection> self);
    static QCoro::Task<void> runDeactivation(QPointer<SiiCertificateSection> self);
    void render();

    Container& m_container;
    QString m_orgId;
    std::shared_ptr<SiiCertNotifier> m_notifier;
    QVBoxLayout* m_layout;
    QWidget* m_body = nullptr;
    ProgressButton* m_action = nullptr;
};

// "05-03-2024" for a validity date; "—" without one.
QString certificateDateText(const std::optional<QDateTime>& date);

}  // namespace palvenor
