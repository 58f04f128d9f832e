#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QFrame;

namespace palvenor {

// A small heading over a group of fields or entries, in the section-label style and the
// on-surface-variant colour. Without divider it is followed by 8 pixels; with one, by an
// 8-pixel gap, a 1-pixel divider and 16 pixels. Callers upper-case the text themselves.
class SectionLabel : public QWidget {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& text, bool divider = false, QWidget* parent = nullptr);

    QString text() const;
    bool hasDivider() const { return m_divider != nullptr; }
    QLabel* label() const { return m_label; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QLabel* m_label;
    QFrame* m_divider = nullptr;
};

}  // namespace palvenor
