#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace palvenor {

class AppRouter;
class AppShellPageBar;

// The frame a module's section pages share: the shell's page bar with the section's title and the
// page's actions, the body below it, and an optional floating button kept at the bottom-right
// corner. The background stays transparent so the shell behind it shows through.
class ModuleSectionScaffold : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFabInset = 16;

    ModuleSectionScaffold(AppRouter& router, const QString& title, QWidget* body, const QList<QWidget*>& actions = {},
                          QWidget* floatingButton = nullptr, QWidget* parent = nullptr);

    AppShellPageBar* pageBar() const { return m_bar; }
    QWidget* body() const { return m_body; }
    QWidget* floatingButton() const { return m_fab; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeFloatingButton();

    AppShellPageBar* m_bar;
    QWidget* m_body;
    QPointer<QWidget> m_fab;
};

}  // namespace palvenor
