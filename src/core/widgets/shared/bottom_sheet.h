#pragma once

#include "core/widgets/shared/scrim_dialog.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace palvenor {

// The draggable modal sheet of the program's searches and pickers: along the bottom of the
// window, 70 % of its height when it opens, dragged by its handle between 40 % and 95 %; the
// content below the handle (typically a list) takes whatever height the sheet has. Escape and a
// tap on the scrim dismiss it.
class BottomSheet : public ScrimDialog {
    Q_OBJECT
public:
    static constexpr double kInitialFraction = 0.7;
    static constexpr double kMinFraction = 0.4;
    static constexpr double kMaxFraction = 0.95;
    static constexpr int kMaxWidth = 720;

    enum class HandleTone { Muted, Outline };

    explicit BottomSheet(QWidget* parent, HandleTone tone = HandleTone::Muted, int maxWidth = kMaxWidth);

    // Where the content goes, under the handle.
    QVBoxLayout* body() const { return m_body; }
    QWidget* handle() const { return m_handle; }

    // The sheet's share of the window height, kept between the two limits.
    void setHeightFraction(double fraction);
    double heightFraction() const { return panelHeightFraction(); }
    static double clampFraction(double fraction);
    // Other limits for the drag (a sheet that must keep more of its list in view); the current
    // height is kept within them.
    void setHeightLimits(double minFraction, double maxFraction);
    double minHeightFraction() const { return m_minFraction; }
    double maxHeightFraction() const { return m_maxFraction; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_handle = nullptr;  // the base class filters events before the handle is made
    QVBoxLayout* m_body;
    HandleTone m_tone;
    bool m_dragging = false;
    double m_dragStartY = 0;
    double m_dragStartFraction = 0;
    double m_minFraction = kMinFraction;
    double m_maxFraction = kMaxFraction;
};

// Shows the dialog and completes once it has closed (accepted or not). The caller reads what it
// needs from it and deletes it (not WA_DeleteOnClose: that deletion would come before this resumes).
QCoro::Task<void> showUntilClosed(QPointer<QDialog> dialog);

}  // namespace palvenor
