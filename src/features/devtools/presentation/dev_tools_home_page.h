#pragma once

#include "core/providers/container.h"

#include <QWidget>

namespace palvenor::devtools {

class DevToolCard;

// "/dev": the four tools, each pushed on top of this page so its back arrow returns here.
class DevToolsHomePage : public QWidget {
    Q_OBJECT
public:
    explicit DevToolsHomePage(Container& container, QWidget* parent = nullptr);
    QList<DevToolCard*> cards() const { return m_cards; }

private:
    QList<DevToolCard*> m_cards;
};

}  // namespace palvenor::devtools
