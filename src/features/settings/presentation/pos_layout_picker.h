#pragma once

#include "features/settings/domain/org_entities.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

namespace palvenor {

// A schematic drawing of a selling-page layout: drawn in a 320 by 200 area scaled to fit a box
// of aspect 1.6, in the theme's text colour at 14 % and 28 % on the page background.
class PosLayoutPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSourceWidth = 320;
    static constexpr int kSourceHeight = 200;

    explicit PosLayoutPreview(PosLayout layout, QWidget* parent = nullptr);
    PosLayout layout() const { return m_layout; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return qRound(width / 1.6); }
    QSize sizeHint() const override { return {kSourceWidth, kSourceHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PosLayout m_layout;
};

// One selectable card: preview, title with the check when chosen, description. A checkable
// button for assistive technology ("Diseño " and its title, checked when chosen); a tap only
// reports, the picker's owner decides the choice.
class PosLayoutCard : public QAbstractButton {
    Q_OBJECT
public:
    PosLayoutCard(PosLayout layout, bool selected, QWidget* parent = nullptr);

    PosLayout layout() const { return m_layout; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool showsCheck() const;

Q_SIGNALS:
    void tapped(PosLayout layout);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    PosLayout m_layout;
    bool m_selected;
    QWidget* m_check;
};

// The two layouts of the selling page, "Cafetería" and "Minimarket", side by side. It only
// reports a tap (also on the chosen card); the owner keeps the value.
class PosLayoutPicker : public QWidget {
    Q_OBJECT
public:
    PosLayoutPicker(std::optional<PosLayout> value, std::function<void(PosLayout)> onChanged, QWidget* parent = nullptr);

    void setValue(std::optional<PosLayout> value);
    PosLayoutCard* card(PosLayout layout) const;

private:
    PosLayoutCard* m_cafe;
    PosLayoutCard* m_market;
};

}  // namespace palvenor
