#pragma once

#include <QByteArray>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class QLabel;

namespace palvenor {

class BusySpinner;
class Container;

// The file field of the upload dialogs: a caption, then a box with a document icon, the chosen
// file's name on one line (cut with "…") or "Buscar archivo…", and a folder icon, or a small
// spinner while the chooser is open. A click (or Enter/Space) opens the chooser, except while it
// is open. A file read with content replaces the earlier choice; an empty one, or a failing
// chooser, leaves it and reports the error text.
class FilePickField : public QFrame {
    Q_OBJECT
public:
    FilePickField(Container& container, const QString& caption, QString filterLabel, QStringList extensions,
                  QString logPrefix, QWidget* parent = nullptr);

    const QString& fileName() const { return m_fileName; }
    const QByteArray& bytes() const { return m_bytes; }
    bool hasFile() const { return !m_bytes.isEmpty(); }
    bool isPicking() const { return m_picking; }
    QString shownText() const;

    // Opens the chooser (what a click does).
    void pick();

Q_SIGNALS:
    // The picking flag or the chosen file changed.
    void changed();
    // A failure to show (empty clears the earlier one when a pick starts).
    void errorChanged(const QString& message);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<void> runPick(QPointer<FilePickField> self);
    void setPicking(bool picking);
    void showName();
    void restyle();

    Container& m_container;
    QString m_filterLabel;
    QStringList m_extensions;
    QString m_logPrefix;
    QString m_fileName;
    QByteArray m_bytes;
    bool m_picking = false;
    QFrame* m_box;
    QLabel* m_caption;
    QLabel* m_lead;
    QLabel* m_name;
    QLabel* m_trail;
    BusySpinner* m_spinner;
};

}  // namespace palvenor
