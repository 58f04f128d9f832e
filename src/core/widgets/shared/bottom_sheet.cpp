/*
 * Builds a bottom panel with a drag handle above a body layout, and lets a coroutine wait until a
 * dialog closes. The sheet filters its handle's mouse events: a left press records the pointer and
 * height, moves set a new height from those two, and the release ends the drag. Heights set here
 * pass through setHeightFraction, which applies the sheet's current limits.
 */
#include "core/widgets/shared/bottom_sheet.h"

#include "core/async/signal_wait.h"
#include "core/widgets/shared/widget_theme.h"

#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// The grip at the top of a sheet: 12 px, a 40 x 4 bar, 8 px.
class SheetHandleBar : public QWidget {
public:
    SheetHandleBar(BottomSheet::HandleTone tone, QWidget* parent) : QWidget(parent), m_tone(tone) {
        setObjectName(QStringLiteral("sheetHandle"));
        // The height is the sum of the parts: 12 above the bar, 4 for the bar and 8 below it.
        setFixedHeight(24);
        setCursor(Qt::SizeVerCursor);
        setToolTip(QStringLiteral("Arrastra para cambiar el alto"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& scheme = widgetTheme(this).scheme;
        QColor color = m_tone == BottomSheet::HandleTone::Outline ? scheme.outlineVariant : scheme.onSurfaceVariant;
        if (m_tone == BottomSheet::HandleTone::Muted) color.setAlphaF(0.4f);
        QPainterPath bar;
        bar.addRoundedRect(QRectF((width() - 40) / 2.0, 12, 40, 4), 2, 2);
        p.fillPath(bar, color);
    }

private:
    BottomSheet::HandleTone m_tone;
};

}  // namespace

BottomSheet::BottomSheet(QWidget* parent, HandleTone tone, int maxWidth)
    : ScrimDialog(parent, Placement::Bottom, maxWidth, true), m_tone(tone) {
    auto* outer = new QVBoxLayout(panel());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_handle = new SheetHandleBar(tone, panel());
    m_handle->installEventFilter(this);
    outer->addWidget(m_handle);
    m_body = new QVBoxLayout();
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    // Stretch 1 gives the body all the height the fixed handle leaves.
    outer->addLayout(m_body, 1);
    setHeightFraction(kInitialFraction);
}

// Uses the class constants, not the limits a sheet may have been given through setHeightLimits.
double BottomSheet::clampFraction(double fraction) {
    return qBound(kMinFraction, fraction, kMaxFraction);
}

void BottomSheet::setHeightFraction(double fraction) {
    setPanelHeightFraction(qBound(m_minFraction, fraction, m_maxFraction));
}

void BottomSheet::setHeightLimits(double minFraction, double maxFraction) {
    m_minFraction = qBound(0.0, minFraction, 1.0);
    // The maximum is bounded by the minimum just stored, so the range can't turn inside out:
    // limits of 0.6 and 0.5 become 0.6 and 0.6.
    m_maxFraction = qBound(m_minFraction, maxFraction, 1.0);
    setHeightFraction(heightFraction());
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_handle) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton) {
                m_dragging = true;
                m_dragStartY = press->globalPosition().y();
                m_dragStartFraction = heightFraction();
                return true;
            }
            break;
        }
        case QEvent::MouseMove:
            if (m_dragging && height() > 0) {
                // Global coordinates are needed because the handle moves with the sheet. Screen y
                // grows downwards, so moving up gives a positive dy: in a 600 px high dialog, 60
                // px up from 0.7 asks for 0.8. Measuring from the press, not the last move, keeps
                // the handle under the pointer after it has overshot a limit.
                const double dy = m_dragStartY - static_cast<QMouseEvent*>(event)->globalPosition().y();
                setHeightFraction(m_dragStartFraction + dy / height());
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (m_dragging) {
                m_dragging = false;
                return true;
            }
            break;
        default:
            break;
        }
    }
    return ScrimDialog::eventFilter(watched, event);
}

QCoro::Task<void> showUntilClosed(QPointer<QDialog> dialog) {
    if (!dialog) co_return;
    dialog->show();
    // If show() didn't leave the dialog visible, waiting could hang on a finished signal that
    // never comes.
    if (!dialog->isVisible()) co_return;
    co_await awaitSignal(dialog.data(), &QDialog::finished);
}

}  // namespace palvenor
