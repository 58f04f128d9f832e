#pragma once

#include <QWidget>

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

}  // namespace palvenor
