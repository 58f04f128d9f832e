#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace palvenor {

struct PillSegmentedTheme;

// One segment: the value it stands for, its label and its icon.
struct PillItem {
    QVariant value;
    QString label;
    QString icon;
};

// A row of pills on a track, one of them selected (the one whose value equals the selected
// value; none when no item matches). Tapping another pill reports its value through
// changed(); the owner then sets the new selection. The control never grows beyond what
// its pills need and scales down to fit a narrower space. Icons show from a window width of
// 600. Looks come from the theme's PillSegmentedTheme. Tab reaches it; the arrow keys (and Home,
// End) report the neighbouring pill as a tap would, and a ring shows while it has the keyboard.
class PillSegmentedControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTrackPadding = 3;
    static constexpr int kIconMinWindowWidth = 600;
    static constexpr int kIconGap = 6;

    PillSegmentedControl(QList<PillItem> items, QVariant selected, QWidget* parent = nullptr);

    const QList<PillItem>& items() const { return m_items; }
    QVariant selected() const { return m_selected; }
    void setSelected(const QVariant& value);
    // The index of the selected pill, or -1.
    int selectedIndex() const;
    bool showsIcons() const;

    // A pill's place in the control's own coordinates (after any scaling down).
    QRectF pillRect(int index) const;
    // The scale the control is drawn at: 1, or less when squeezed.
    qreal scale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void changed(const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PillSegmentedTheme pillTheme() const;
    QList<QRectF> naturalPillRects() const;
    QSizeF naturalSize() const;

    QList<PillItem> m_items;
    QVariant m_selected;
    int m_previousIndex = -1;
    qreal m_progress = 1;
    QVariantAnimation* m_animation;
    // The window whose width decides the icons, and whether they were shown when last measured:
    // the size asked of the layout follows them, so the control keeps one size once shown.
    QPointer<QWidget> m_watchedWindow;
    mutable bool m_measuredWithIcons = false;
};

}  // namespace palvenor
