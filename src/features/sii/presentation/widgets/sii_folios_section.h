#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QVBoxLayout;

namespace palvenor {

class Container;
class ProgressButton;
class SiiFolioNotifier;

// The organisation's CAF ranges of one tax environment under "FOLIOS", grouped by document
// type with each group's free folios, each range with its usage; "Cargar CAF" uploads a file.
// Loads after its first frame. Messages for a snack bar go out through `message`.
class SiiFoliosSection : public QWidget {
    Q_OBJECT
public:
    SiiFoliosSection(Container& container, QString orgId, QString environment, QWidget* parent = nullptr);
    ~SiiFoliosSection() override;

    const QString& environment() const { return m_environment; }
    ProgressButton* uploadButton() const { return m_upload; }
    QWidget* body() const { return m_body; }
    SiiFolioNotifier& notifier() const { return *m_notifier; }

    // What "Cargar CAF" does.
    void startUpload();
    void reload();

Q_SIGNALS:
    void message(const QString& text, bool error);

private:
    static QCoro::Task<void> runUpload(QPointer<SiiFoliosSection> self);
    void render();
    QWidget* buildLoaded();

    Container& m_container;
    QString m_orgId;
    QString m_environment;
    std::shared_ptr<SiiFolioNotifier> m_notifier;
    ProgressButton* m_upload;
    QVBoxLayout* m_layout;
    QWidget* m_body = nullptr;
};

}  // namespace palvenor
