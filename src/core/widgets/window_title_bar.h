#pragma once

#include "core/theme/app_theme.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QRgb>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QToolButton;

class QLabel;

namespace palvenor {

// One caption button: a 46 x 44 box with its icon centred, transparent until the pointer is
// over it. The ordinary arrow stays (no hand).
class CaptionButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 46;
    static constexpr int kHeight = 44;

    CaptionButton(QString icon, int iconSize, std::optional<QColor> hoverColor = std::nullopt,
                  QWidget* parent = nullptr);

    QString iconName() const { return m_icon; }
    int iconPixelSize() const { return m_iconSize; }
    void setIconName(const QString& icon, int iconSize);
    bool hovered() const { return m_hovered; }
    std::optional<QColor> hoverColor() const { return m_ownHover; }
    void setHoverColor(std::optional<QColor> color);
    void setTheme(const AppTheme& theme);

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_icon;
    int m_iconSize;
    std::optional<QColor> m_ownHover;
    bool m_hovered = false;
    QColor m_onSurface;
    QColor m_onSurfaceVariant;
};

// The program's own window caption, in place of the system's: the drag handle (drag moves the
// window, a double click maximises or restores), the three caption buttons, and once somebody
// is signed in the logo and the status, notification and account controls. The bar follows
// the window's state events, not its own toggles.
class WindowTitleBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;
    // Dark in both themes.
    static constexpr QRgb kBackgroundDark = 0xFF0F1218;
    static constexpr QRgb kBackgroundLight = 0xFF1F232A;

    explicit WindowTitleBar(QWidget* parent = nullptr);
    ~WindowTitleBar() override;

    void setTheme(const AppTheme& theme);
    // The session holds a value (loading, error and none count as signed out).
    void setSignedIn(bool signedIn);
    bool signedIn() const { return m_signedIn; }
    bool maximizedFlag() const { return m_maximized; }

    // The status icon's place in the signed-in controls; the view is owned by the bar.
    void setStatusWidget(QWidget* widget);
    // The notification button's place (the notifications feature's bell); the bar owns it and
    // announces its presses as notificationsRequested.
    void setNotificationButton(QToolButton* button);
    // The logo's place at the left of the drag area.
    void setLogoWidget(QWidget* widget);
    // A mark beside the logo naming a non-production environment ("development"); empty hides it.
    void setEnvironmentMark(const QString& text);
    QString environmentMark() const;

    CaptionButton* minimizeButton() const { return m_minimize; }
    CaptionButton* maximizeButton() const { return m_maximize; }
    CaptionButton* closeButton() const { return m_close; }
    QToolButton* notificationButton() const { return m_bell; }
    QToolButton* accountButton() const { return m_account; }
    QWidget* actionsWidget() const { return m_actions; }
    QWidget* logoWidget() const { return m_logo; }

    // Maximises or restores the window, asking the window whether it is maximised.
    void toggleMaximize();

Q_SIGNALS:
    // The notification bell was pressed.
    void notificationsRequested();
    // The account button was pressed.
    void accountRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void bindWindow();
    void syncFromWindow();
    void applySignedIn();
    QLabel* m_environmentMark = nullptr;
    void updateMaximizeIcon();
    void restyleActions();

    QPointer<QWidget> m_window;
    bool m_maximized = false;
    bool m_signedIn = false;
    bool m_dark = true;
    std::optional<QPoint> m_pressAt;

    QHBoxLayout* m_layout = nullptr;
    QWidget* m_logo = nullptr;
    QWidget* m_actions = nullptr;
    QHBoxLayout* m_actionsLayout = nullptr;
    QWidget* m_status = nullptr;
    QToolButton* m_bell = nullptr;
    QToolButton* m_account = nullptr;
    CaptionButton* m_minimize = nullptr;
    CaptionButton* m_maximize = nullptr;
    CaptionButton* m_close = nullptr;
};

}  // namespace palvenor
