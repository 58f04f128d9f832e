#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace palvenor {
class AppRouter;
}

namespace palvenor::devtools {

// The bar of a developer-tools page: a back arrow (to the page below on the stack, else "/dev"),
// the title and the page's actions.
class DevPageBar : public QWidget {
    Q_OBJECT
public:
    DevPageBar(AppRouter& router, const QString& title, const QList<QWidget*>& actions = {}, QWidget* parent = nullptr);
    QToolButton* backButton() const { return m_back; }

private:
    QToolButton* m_back;
};

// A bar action: an icon button with its tooltip.
QToolButton* devBarAction(QWidget* parent, const QString& icon, const QString& tooltip);

// One clickable row of the developer tools: an icon on a tinted 44 by 44 tile, the title over a
// muted line, any trailing widgets, then a chevron.
class DevToolCard : public QFrame {
    Q_OBJECT
public:
    DevToolCard(const QString& icon, const QString& title, const QString& line, const QList<QWidget*>& trailing = {},
                QWidget* parent = nullptr);
    QString title() const;
    QString line() const;

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_line;
};

}  // namespace palvenor::devtools
