/*
 * Draws the two selling-page layouts as schematic cards and reports which one the user picks. The
 * picker builds one card per layout, and each card stacks a painted preview, a title with a check
 * mark, and a description. A left click or an activation key on a card emits tapped, which the
 * picker forwards to the callback it was given. Nothing becomes selected on that path: the owner
 * answers with setValue, which updates both cards. Colours are read from the theme at each paint.
 */
#include "features/settings/presentation/pos_layout_picker.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace palvenor {

namespace {

struct PosLayoutText {
    QString title;
    QString description;
};

PosLayoutText posLayoutText(PosLayout layout) {
    if (layout == PosLayout::market) {
        return {QStringLiteral("Minimarket"),
                QStringLiteral("Carrito a la izquierda y cobro siempre a la vista, pensado para escáner de códigos de barra.")};
    }
    return {QStringLiteral("Cafetería"),
            QStringLiteral("Catálogo con botones de producto; el cobro se confirma en un diálogo.")};
}

// Works on a copy, so the theme's own colour is untouched. The alpha replaces the one the colour
// had; it does not multiply it.
QColor posLayoutAlpha(QColor c, double alpha) {
    c.setAlphaF(alpha);
    return c;
}

class PosLayoutCheck : public QWidget {
public:
    explicit PosLayoutCheck(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintMaterialIcon(p, rect(), QStringLiteral("check_circle"), widgetTheme(this).scheme.primary, 20);
    }
};

}  // namespace

PosLayoutPreview::PosLayoutPreview(PosLayout layout, QWidget* parent) : QWidget(parent), m_layout(layout) {
    setObjectName(QStringLiteral("posLayoutPreview"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height follows the width through heightForWidth: a preview 240 pixels wide asks for 150.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumSize(160, 100);
    // A drawing only: nothing for assistive technology to read.
    setAccessibleName(QString());
    // The card handles the click, so the drawing must not be a mouse target of its own.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PosLayoutPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = widgetTheme(this);
    // Fit the 320 x 200 drawing into the largest 1.6 box inside the widget.
    double w = width();
    // Width decides first, and height takes over when the result is too tall. In a 400 x 200
    // widget h starts at 250, is cut to 200, and w becomes 320, which leaves 40 pixels free on
    // each side.
    double h = w / 1.6;
    if (h > height()) {
        h = height();
        w = h * 1.6;
    }
    // Translating before scaling keeps the centring offset in widget pixels. From here on all
    // coordinates are in the 320 x 200 drawing.
    p.translate((width() - w) / 2, (height() - h) / 2);
    p.scale(w / kSourceWidth, h / kSourceHeight);

    const QColor text = theme.scheme.onSurface;
    const QColor light = posLayoutAlpha(text, 0.14);
    const QColor strong = posLayoutAlpha(text, 0.28);
    QPainterPath back;
    back.addRoundedRect(QRectF(0, 0, kSourceWidth, kSourceHeight), 10, 10);
    p.fillPath(back, theme.scheme.background);

    auto panel = [&](const QRectF& r) {
        // A soft shadow under a rounded panel.
        QPainterPath shadow;
        shadow.addRoundedRect(r.translated(0, 2), 10, 10);
        p.fillPath(shadow, posLayoutAlpha(Qt::black, theme.isDark ? 0.35 : 0.08));
        QPainterPath path;
        path.addRoundedRect(r, 10, 10);
        p.fillPath(path, theme.isDark ? theme.scheme.surfaceVariant : theme.scheme.surface);
    };
    auto bar = [&](const QRectF& r, const QColor& c) {
        QPainterPath path;
        // The corner radius is half the height but at most 4, so an 8-unit line has round ends and
        // a 16-unit header only softened corners.
        path.addRoundedRect(r, qMin(r.height() / 2, 4.0), qMin(r.height() / 2, 4.0));
        p.fillPath(path, c);
    };
    const double pad = 10;
    const double gap = 10;
    // The two columns share what the margins and the gap leave, 320 - 20 - 10 = 290, in a 5 to 4
    // ratio: about 161 and 129 units.
    const double inner = kSourceWidth - 2 * pad - gap;
    const double leftW = inner * 5 / 9;
    const double rightW = inner * 4 / 9;

    auto cartLines = [&](const QRectF& r) {
        // Lines start every 16 units and are 8 high, so the fourth ends 68 units below the panel's
        // top.
        for (int i = 0; i < 4; ++i) bar(QRectF(r.left() + 10, r.top() + 12 + i * 16, r.width() - 20, 8), light);
    };
    if (m_layout == PosLayout::cafe) {
        const QRectF left(pad, pad, leftW, kSourceHeight - 2 * pad);
        const QRectF right(pad + leftW + gap, pad, rightW, kSourceHeight - 2 * pad);
        bar(QRectF(left.left(), left.top(), left.width(), 16), strong);
        const double tileGap = 8;
        const double tileW = (left.width() - 2 * tileGap) / 3;
        // The grid starts 24 units down, below the 16-unit search bar. With a column 180 high each
        // tile is (180 - 24 - 8) / 2 = 74, so the second row ends flush with the column.
        const double tileH = (left.height() - 24 - tileGap) / 2;
        for (int row = 0; row < 2; ++row) {
            for (int col = 0; col < 3; ++col) {
                panel(QRectF(left.left() + col * (tileW + tileGap), left.top() + 24 + row * (tileH + tileGap), tileW, tileH));
            }
        }
        panel(right);
        cartLines(right);
        bar(QRectF(right.left() + 10, right.bottom() - 50, right.width() / 2, 10), strong);
        bar(QRectF(right.left() + 10, right.bottom() - 30, right.width() - 20, 20), theme.scheme.primary);
    } else {
        bar(QRectF(pad, pad, kSourceWidth - 2 * pad, 16), strong);
        // The header bar spans both columns here, so the panels begin at 34 and are 156 units
        // high.
        const double top = pad + 24;
        const QRectF left(pad, top, leftW, kSourceHeight - top - pad);
        const QRectF right(pad + leftW + gap, top, rightW, kSourceHeight - top - pad);
        panel(left);
        cartLines(left);
        panel(right);
        bar(QRectF(right.left() + 10, right.top() + 10, right.width() / 2, 10), strong);
        // The 26 is two side margins of 10 plus a gap of 6 between the chips; the second chip
        // therefore starts at 16 + chipW and ends 10 units before the panel's edge.
        const double chipW = (right.width() - 26) / 2;
        bar(QRectF(right.left() + 10, right.top() + 28, chipW, 12), light);
        bar(QRectF(right.left() + 16 + chipW, right.top() + 28, chipW, 12), light);
        bar(QRectF(right.left() + 10, right.top() + 48, right.width() - 20, 10), light);
        bar(QRectF(right.left() + 10, right.top() + 64, right.width() - 20, 10), light);
        bar(QRectF(right.left() + 10, right.bottom() - 30, right.width() - 20, 20), theme.scheme.primary);
    }
}

PosLayoutCard::PosLayoutCard(PosLayout layout, bool selected, QWidget* parent)
    : QAbstractButton(parent), m_layout(layout), m_selected(selected) {
    // Must come before setSelected below, because setChecked has no effect on a button that is not
    // checkable.
    setCheckable(true);
    const PosLayoutText text = posLayoutText(layout);
    setObjectName(QStringLiteral("posLayoutCard_") + posLayoutName(layout));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Diseño ") + text.title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(new PosLayoutPreview(layout, this));
    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(text.title, this);
    title->setObjectName(QStringLiteral("posLayoutTitle"));
    title->setFont(appFont(14, 600));
    titleRow->addWidget(title, 1);
    m_check = new PosLayoutCheck(this);
    titleRow->addWidget(m_check);
    column->addLayout(titleRow);
    auto* description = new QLabel(text.description, this);
    description->setObjectName(QStringLiteral("posLayoutDescription"));
    description->setWordWrap(true);
    description->setProperty("pvRole", QStringLiteral("muted"));
    description->setFont(appFont(12, 400));
    column->addWidget(description);
    // Runs last because it shows or hides m_check, which has to exist by then.
    setSelected(selected);
}

// Keeps three things in step: m_selected for painting, the check mark, and the button's checked
// state for assistive technology. It does not emit tapped, so an owner may call it while handling
// a tap.
void PosLayoutCard::setSelected(bool selected) {
    m_selected = selected;
    m_check->setVisible(selected);
    setChecked(selected);
    update();
}

bool PosLayoutCard::showsCheck() const {
    // isHidden reads the card's own choice; isVisible would also be false while the card's window
    // is not shown.
    return !m_check->isHidden();
}

void PosLayoutCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = widgetTheme(this);
    const double border = m_selected ? 2 : 1;
    // A pen is centred on its path, so the rectangle shrinks by half the border width to keep the
    // whole line inside the widget: 1 pixel per side when selected.
    const QRectF r = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QPainterPath path;
    path.addRoundedRect(r, 12, 12);
    if (m_selected) {
        const QColor fill = theme.scheme.primaryContainer.isValid() ? theme.scheme.primaryContainer : theme.scheme.primary;
        p.fillPath(path, fill);
    }
    p.setPen(QPen(m_selected ? theme.scheme.primary : theme.scheme.outlineVariant, border));
    p.drawPath(path);
    if (hasFocus()) {
        p.setPen(QPen(posLayoutAlpha(theme.scheme.primary, 0.5), 1, Qt::DashLine));
        p.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 10, 10);
    }
}

void PosLayoutCard::mousePressEvent(QMouseEvent* event) {
    // The base handler is left out so that the button does not press or toggle itself; the checked
    // state changes only through setSelected.
    event->accept();
}

void PosLayoutCard::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the card cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped(m_layout);
}

void PosLayoutCard::keyPressEvent(QKeyEvent* event) {
    // Space is taken here as well, since the base class would use it to press and toggle the
    // button.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT tapped(m_layout);
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

PosLayoutPicker::PosLayoutPicker(std::optional<PosLayout> value, std::function<void(PosLayout)> onChanged, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("posLayoutPicker"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // An empty value equals neither layout, so both cards start unselected.
    m_cafe = new PosLayoutCard(PosLayout::cafe, value == PosLayout::cafe, this);
    m_market = new PosLayoutCard(PosLayout::market, value == PosLayout::market, this);
    row->addWidget(m_cafe, 1, Qt::AlignTop);
    row->addWidget(m_market, 1, Qt::AlignTop);
    for (PosLayoutCard* card : {m_cafe, m_market}) {
        // Each connection holds its own copy of the callback, and an empty callback is skipped.
        connect(card, &PosLayoutCard::tapped, this, [onChanged](PosLayout layout) {
            if (onChanged) onChanged(layout);
        });
    }
}

void PosLayoutPicker::setValue(std::optional<PosLayout> value) {
    m_cafe->setSelected(value == PosLayout::cafe);
    m_market->setSelected(value == PosLayout::market);
}

PosLayoutCard* PosLayoutPicker::card(PosLayout layout) const {
    return layout == PosLayout::cafe ? m_cafe : m_market;
}

}  // namespace palvenor
