#pragma once

// The shared list parts (message view, cards) come with this header for the pages that use it.
#include "core/widgets/shared/list_card.h"
#include "core/widgets/shared/list_page_body.h"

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

}  // namespace palvenor

namespace palvenor {

// The page of an entity route reached without its entity (typed or restored address): a short
// note and a way back, never an empty form that would create a duplicate.
QWidget* entityNotFoundPage(const QString& text, std::function<void()> back);

}  // namespace palvenor
