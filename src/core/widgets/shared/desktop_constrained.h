#pragma once

#include <QMargins>
#include <QWidget>

class QScrollArea;

namespace palvenor {

// Wraps a page body: on desktop windows the body keeps a comfortable reading width
// (at most kMaxWidth, centred); below the breakpoint it fills the space.
class DesktopConstrained : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 1200;

    explicit DesktopConstrained(QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void place();

    QWidget* m_child;
};

// A vertical scroll whose content is the column, at most maxWidth wide and centred in whatever
// width is left, inside the margins.
QScrollArea* centredColumnScroll(QWidget* column, int maxWidth, QMargins margins);

}  // namespace palvenor
