#pragma once

#include "core/theme/status_colors.h"

#include <QString>
#include <QToolButton>

namespace palvenor {

// An icon button whose icon carries a small coloured dot at its top-right corner telling a
// status (printer, cash, connection) at a glance.
class StatusDotButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kIconSize = 20;
    static constexpr int kDotSize = 8;

    StatusDotButton(const QString& icon, const QString& tooltip, StatusDotTone tone, QWidget* parent = nullptr);

    StatusDotTone tone() const { return m_tone; }
    void setTone(StatusDotTone tone);
    QString iconName() const { return m_icon; }
    // Where the dot is drawn: 2 pixels beyond the icon's top and right edges.
    QRectF dotRect() const;
    QColor dotColor() const;

    QSize sizeHint() const override { return QSize(40, 40); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF iconRect() const;

    QString m_icon;
    StatusDotTone m_tone;
};

}  // namespace palvenor
