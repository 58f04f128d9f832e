#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QAction;
class QProgressBar;
class QVBoxLayout;

namespace palvenor {

// The desktop form of pull-to-refresh around a list or page: F5 (while the focus is inside the
// area) and refreshAction() (for a toolbar button or menu, "Actualizar") run the refresh; a thin
// bar runs along the top meanwhile. One refresh at a time: a request during a run is ignored. A
// failing refresh is reported through failed() and the area is ready again.
class RefreshArea : public QWidget {
    Q_OBJECT
public:
    using Refresh = std::function<QCoro::Task<void>()>;

    RefreshArea(QWidget* content, Refresh refresh, QWidget* parent = nullptr);

    QAction* refreshAction() const { return m_action; }
    QWidget* content() const { return m_content; }
    bool isRefreshing() const { return m_running; }
    // Starts a refresh unless one runs; true when it started.
    bool refresh();

Q_SIGNALS:
    void refreshed();
    void failed(const QString& message);

private:
    static QCoro::Task<void> runRefresh(QPointer<RefreshArea> area, Refresh refresh);
    void setRunning(bool running);

    QWidget* m_content;
    Refresh m_refresh;
    QAction* m_action;
    QProgressBar* m_bar;
    bool m_running = false;
};

}  // namespace palvenor
