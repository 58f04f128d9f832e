#pragma once

#include <QPushButton>
#include <QString>

#include <functional>

namespace palvenor {

class BusySpinner;
struct AppTheme;

// A button with an icon that, while busy, is disabled and shows a small spinner in place of the
// icon and its busy text ("Procesando…") in place of its label.
class ProgressButton : public QPushButton {
    Q_OBJECT
public:
    ProgressButton(const QString& label, QString icon, QString busyLabel, QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // The icon's colour in a theme (the filled button's text colour unless set).
    void setIconColor(std::function<QColor(const AppTheme&)> color);
    // A style sheet of its own made from the theme (made again when the theme turns).
    void setThemedStyleSheet(std::function<QString(const AppTheme&)> css);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();
    void restyleNow();

    QString m_label;
    QString m_icon;
    QString m_busyLabel;
    bool m_busy = false;
    bool m_restyling = false;  // a style sheet set here turns the palette again
    std::function<QColor(const AppTheme&)> m_iconColor;
    std::function<QString(const AppTheme&)> m_css;
    BusySpinner* m_spinner;
};

}  // namespace palvenor
