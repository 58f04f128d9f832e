#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace palvenor {

class AppRouter;
class AppShell;

// The app bar a module page puts on top of its content: a leading control, the title (not
// centred) and the page's actions, 56 pixels high. The leading control follows the shell
// around the page: a back button to "/home" outside a shell or in a shell without menu,
// nothing on desktop where the menu is in sight, otherwise a menu button that opens the
// drawer. The bar finds its shell when shown, so pages build it before they are wrapped.
class AppShellPageBar : public QWidget {
    Q_OBJECT
public:
    enum class Leading { Back, None, Menu };
    static constexpr int kHeight = 56;

    AppShellPageBar(AppRouter& router, const QString& title, const QList<QWidget*>& actions = {},
                    QWidget* parent = nullptr);

    Leading leading() const { return m_leading; }
    QToolButton* leadingButton() const { return m_leadingButton; }
    QString title() const;
    void setTitle(const QString& title);

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    void attachToShell();
    void updateLeading();

    AppRouter& m_router;
    QHBoxLayout* m_row;
    QToolButton* m_leadingButton;
    QLabel* m_title;
    Leading m_leading = Leading::Back;
    QPointer<AppShell> m_shell;
    QMetaObject::Connection m_shellConnection;
};

}  // namespace palvenor
