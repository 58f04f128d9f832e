#pragma once

#include "core/providers/container.h"

#include <QSet>
#include <QString>
#include <QToolButton>

class QVariantAnimation;

namespace palvenor {

// The title bar's bell: the unread count as a badge in the colour of the most severe
// notification, a tooltip that counts them, and a 900 ms shake when an unread notification
// appears. The first inbox change after the bell is built only primes it. Pressing it opens
// the notifications drawer (when closed) and refreshes the inbox.
class NotificationBell : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kIconPx = 20;

    explicit NotificationBell(Container& container, QWidget* parent = nullptr);

    int unreadCount() const;
    bool isShaking() const;
    double shakeValue() const { return m_t; }
    QString iconName() const;
    QColor iconColor() const;
    bool hasBadge() const { return unreadCount() > 0; }

    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onInboxChanged();
    void onPressed();

    Container& m_container;
    QVariantAnimation* m_shake;
    double m_t = 1.0;
    QSet<QString> m_keys;
    bool m_primed = false;
};

}  // namespace palvenor
