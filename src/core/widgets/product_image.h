#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QPainter;

namespace palvenor {

class Container;

// The hue (0..359) of an item's initials tile: a 31-based hash of the UTF-16 units, kept to 31 bits.
double productHue(const QString& name);
// Up to two letters for an item without a picture: "Leche Entera" -> "LE", "Yogur" -> "YO",
// "7 Up" -> "UP" (pieces without a letter and stop words are skipped while others remain).
QString productInitials(const QString& name);

struct AppTheme;

struct ProductImageOptions {
    std::optional<QString> path;  // the picture's path in the media service
    std::optional<int> size;      // fixed side in logical pixels; none fills what the parent gives
    std::optional<double> radius; // corner radius; 12 when none
    bool dimmed = false;
    QString icon = QStringLiteral("inventory_2");
    int iconSize = 24;
    QString name;  // for the initials and the colour
};

// The square picture of a product or brand: the stored picture at one of the five size steps
// (fetched through the picture cache, drawn to cover the box), or a tile with the item's initials
// on a colour of its name, or an icon tile while loading and when there is no name.
class ProductImage : public QWidget {
    Q_OBJECT
public:
    enum class Shown { Icon, Initials, Picture };

    ProductImage(Container& container, ProductImageOptions options, QWidget* parent = nullptr);

    Shown shown() const { return m_shown; }
    // The stored picture was asked for and could not be had (the tile stands in for it).
    bool loadFailed() const { return m_failed; }
    // The address asked for (empty without a path) and its size step.
    QString requestedUrl() const { return m_url; }
    int requestedStep() const { return m_step; }
    const ProductImageOptions& options() const { return m_options; }

    // The logical size a picture is requested at: the fixed size, else the larger of the bounds
    // the parent gives (an unbounded one counts as 0), 400 when that is not above 0.
    static double logicalSizeFor(std::optional<int> fixedSize, double maxWidth, double maxHeight);

    QSize sizeHint() const override;

Q_SIGNALS:
    void shownChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void request();
    static QCoro::Task<void> fetchInto(QPointer<ProductImage> view, Container* container, QString url, int step);
    void setShown(Shown shown);

    Container& m_container;
    ProductImageOptions m_options;
    Shown m_shown = Shown::Icon;
    bool m_failed = false;
    QString m_url;
    int m_step = 0;
    QImage m_picture;
};

// Draws what ProductImage shows in a box with rounded corners (the caller's delegates use it to
// paint the same tiles without a widget per row): the picture covering the box, the name's
// initials on its colour, or the icon on the plain tile.
void paintProductImage(QPainter& p, const QRectF& box, ProductImage::Shown shown, const QImage& picture,
                       const QString& name, double radius, const QString& icon, int iconSize, const AppTheme& theme);

}  // namespace palvenor
