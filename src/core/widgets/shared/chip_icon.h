#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace palvenor {

// A filter chip's leading icon: primary when its chip is selected, the default icon colour
// otherwise. Callers give 14 to 16 pixels.
class ChipIcon : public QWidget {
    Q_OBJECT
public:
    ChipIcon(const QString& icon, bool selected, int size, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QColor color() const;

    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    bool m_selected;
    int m_size;
};

}  // namespace palvenor
