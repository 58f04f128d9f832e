#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>

#include <qcoro/qcorotask.h>

class QFrame;

namespace palvenor {

// A modal of the program's own drawing inside its window, not a second decorated window: it
// covers the parent's window with a scrim and shows its panel centred (a dialog) or along the
// bottom edge (a sheet), as tall as the panel needs within the window. It follows the window
// when that moves or changes size. Escape rejects; a tap on the scrim rejects only when
// dismissible. A dialog that holds work a person typed or chose asks before discarding it
// (setAsksBeforeDiscarding): then every way of rejecting it (Escape, a tap on the scrim,
// "Cancelar", a close button) asks "Descartar cambios" while there is work, and closes at once
// otherwise.
class ScrimDialog : public QDialog {
    Q_OBJECT
public:
    enum class Placement { Centered, Bottom };
    static constexpr int kWindowMargin = 24;

    ScrimDialog(QWidget* parent, Placement placement, int maxPanelWidth, bool dismissibleByScrim);

    // The visible panel; put the content in its layout.
    QFrame* panel() const { return m_panel; }
    Placement placement() const { return m_placement; }
    // Covers the parent's window (or the primary screen) and places the panel in it.
    void placeOverWindow();
    // A panel as tall as this share of the window instead of its content (0: the content).
    void setPanelHeightFraction(double fraction);
    // Places the panel again for what it now holds.
    void refitPanel() { placePanel(); }
    double panelHeightFraction() const { return m_heightFraction; }

    void setAsksBeforeDiscarding(bool ask) { m_asksBeforeDiscarding = ask; }
    bool asksBeforeDiscarding() const { return m_asksBeforeDiscarding; }
    // Typed text in a field of the panel or a form there that reports work of its own (see
    // holdsUnsavedWork in unsaved_work.h); a dialog adds the choices it keeps elsewhere.
    virtual bool holdsUnsavedWork() const;
    // The open "Descartar cambios" question, if any.
    QDialog* discardQuestion() const { return m_question; }
    // Rejects, after the question when there is work to lose; nothing while the question is open.
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placePanel();
    void takeBackdrop();
    static QCoro::Task<void> askBeforeDiscarding(QPointer<ScrimDialog> self);

    Placement m_placement;
    int m_maxPanelWidth;
    bool m_dismissible;
    double m_heightFraction = 0;
    bool m_asksBeforeDiscarding = false;
    QPointer<QDialog> m_question;
    QFrame* m_panel = nullptr;
    QPointer<QWidget> m_window;
    // The window as it looked under the dialog, with the scrim already over it: a repaint of the
    // sheet (its rows, while a list fills) draws it once instead of blending the scrim again.
    QPixmap m_shaded;
};

}  // namespace palvenor
