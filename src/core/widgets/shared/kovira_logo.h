#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <optional>

namespace palvenor {

// The horizontal product logo, drawn from its vector drawing at a given height (kept in
// proportion, centred). Three looks: all white (on brand panels), for dark backgrounds and
// for light ones; the last two have their accent redrawn in the brand's seed colour.
class KoviraLogo : public QWidget {
    Q_OBJECT
public:
    enum class Variant { Light, Dark, White };

    // onDark: none follows the theme's brightness.
    explicit KoviraLogo(qreal height, std::optional<bool> onDark = std::nullopt, bool white = false,
                        QWidget* parent = nullptr);

    // The drawing of a variant with its accent already replaced.
    static QByteArray svgFor(Variant variant);
    // The resource path of a variant's drawing.
    static QString assetFor(Variant variant);
    // A variant drawn at the height (width in proportion) on a transparent image.
    static QImage render(Variant variant, qreal height, qreal devicePixelRatio = 1.0);

    // The variant for the widget's current look.
    Variant variant() const;
    qreal logoHeight() const { return m_height; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_height;
    std::optional<bool> m_onDark;
    bool m_white;
};

// The drawing with every occurrence of one colour (as "#RRGGBB", any letter case) written
// as another; other colours stay.
QByteArray replaceSvgColor(const QByteArray& svg, QRgb from, QRgb to);

}  // namespace palvenor
