#include "app/first_page_watch.h"

#include "app/app_frame.h"
#include "core/diagnostics/app_logger.h"
#include "core/router/app_router.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace palvenor {

FirstPageWatch::FirstPageWatch(AppFrame& frame, AppRouter& router, QElapsedTimer sinceStart, QObject* parent)
    : QObject(parent), m_frame(&frame), m_router(router), m_sinceStart(sinceStart) {
    // A page covers the page area, which then gets no paint of its own: the page's widgets are
    // watched through the application until the first report.
    qApp->installEventFilter(this);
}

bool FirstPageWatch::settled() const {
    const RouterInputs& inputs = m_router.inputs();
    return m_frame && m_frame->updateGate()->showingChild() && m_frame->pageArea()->currentPage() &&
           !m_frame->pageArea()->waitingForInputs() &&
           inputs.session.status != RouterSession::Status::Loading && inputs.device != DeviceRecordStatus::Loading;
}

bool FirstPageWatch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint || m_pending || m_reported || !m_frame) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && m_frame->pageArea()->isAncestorOf(widget) && settled()) {
        m_pending = true;
        // After the paint, once the loop turns: the window then takes input.
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            if (m_reported || !settled()) return;
            m_reported = true;
            qApp->removeEventFilter(this);
            AppLogger::info(QStringLiteral("boot"), QStringLiteral("ventana lista: %1 (%2 ms desde el inicio)")
                                                        .arg(m_router.currentLocation())
                                                        .arg(m_sinceStart.elapsed()));
            Q_EMIT ready();
        });
    }
    return false;
}

}  // namespace palvenor
