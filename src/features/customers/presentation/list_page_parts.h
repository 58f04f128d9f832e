#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace palvenor {

// The primary action of the customer and service lists: a filled button for the page bar on
// desktop windows and a floating one over the host on narrow ones; place() shows the one that fits.
class ListActionButtons : public QObject {
    Q_OBJECT
public:
    ListActionButtons(const QString& label, const QString& objectName, std::function<void()> action);
    // The widget the floating button floats over (and that owns this object); placed on its resizes.
    void attach(QWidget* host);
    QPushButton* barButton() const { return m_bar; }
    QPushButton* fab() const { return m_fab; }
    // The bar's actions: the button and the space after it.
    QList<QWidget*> barActions() const { return {m_bar, m_gap}; }
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_host = nullptr;
    QPushButton* m_bar;
    QWidget* m_gap;
    QPushButton* m_fab;
};

// A centred message in a list's place: icon, text and an optional text button.
class ListMessageView : public QWidget {
    Q_OBJECT
public:
    explicit ListMessageView(const QString& objectPrefix, QWidget* parent = nullptr);
    // An empty button label hides the button.
    void show(const QString& icon, const QString& text, const QString& buttonLabel, bool error = false);
    QString text() const;
    QPushButton* button() const { return m_button; }

Q_SIGNALS:
    void buttonClicked();

private:
    QLabel* m_icon;
    QLabel* m_text;
    QPushButton* m_button;
};

// One row of a list: a clickable card that also answers Enter and Space once focused.
class ClickableCard : public QFrame {
    Q_OBJECT
public:
    explicit ClickableCard(QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_pressed = false;
};

// The square icon tile at the start of a card.
QLabel* cardIconTile(const QString& icon, QWidget* parent);
// The chevron at the end of a card.
QLabel* cardChevron(QWidget* parent);

}  // namespace palvenor

namespace palvenor {

// The page of an entity route reached without its entity (typed or restored address): a short
// note and a way back, never an empty form that would create a duplicate.
QWidget* entityNotFoundPage(const QString& text, std::function<void()> back);

}  // namespace palvenor
