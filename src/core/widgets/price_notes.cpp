/*
 * Writes the short notes shown with price fields: net and tax, margin per unit, and a pack's price
 * against its parts. The free functions turn plain amounts into an icon, a tone and a text,
 * without touching a widget. Each PriceNote subclass reads its line edits in refresh(), calls its
 * function and passes the result to present(). The base class keeps that content so it can
 * recolour the note when the palette changes.
 */
#include "core/widgets/price_notes.h"

#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

#include <cmath>

namespace palvenor {

namespace {

QString noteAmount(qint64 pesos) { return formatCLPFromPesos(pesos); }

// One decimal with a "." whatever the locale.
QString onePlaceDecimal(double value) { return QString::number(value, 'f', 1); }

// The QPointer becomes null when the line edit is deleted, so a note that outlives its field sees
// 0 pesos, the same as an empty field.
qint64 notePesosOf(const QPointer<QLineEdit>& edit) { return edit ? ClpPriceField::rawValue(edit->text()) : 0; }

}  // namespace

QString taxRateText(double ratePct) {
    // Writes 19.0 as "19", while 19.5 goes on to the line below. The finite and size checks come
    // before the cast because converting a NaN, an infinity or a value beyond 64 bits to an
    // integer is undefined.
    if (std::isfinite(ratePct) && ratePct == std::floor(ratePct) && std::fabs(ratePct) < 1e15) {
        return QString::number(static_cast<qint64>(ratePct));
    }
    return QLocale::c().toString(ratePct, 'g', QLocale::FloatingPointShortest);
}

PriceNoteContent netPriceNoteContent(qint64 p, double taxRatePct, bool isExempt) {
    const QString icon = QStringLiteral("calculate");
    const QString r = taxRateText(taxRatePct);
    // An exempt price carries no tax, so the whole amount is the net and no split is made. This
    // has to come before the general p > 0 case, which would otherwise take the exempt price too.
    if (p > 0 && isExempt) return {icon, PriceNoteContent::Tone::Muted, QStringLiteral("Exento de IVA · neto ") + noteAmount(p)};
    if (p > 0) {
        const NetTax split = splitGrossPrice(p, taxRatePct);
        return {icon, PriceNoteContent::Tone::Muted,
                QStringLiteral("Neto ") + noteAmount(split.net) + QStringLiteral("  +  IVA ") + r + QStringLiteral("% ") +
                    noteAmount(split.tax)};
    }
    // Without a positive price there is nothing to split, so the note only says how the price is
    // taxed.
    if (isExempt) return {icon, PriceNoteContent::Tone::Muted, QStringLiteral("Exento de IVA")};
    return {icon, PriceNoteContent::Tone::Muted, QStringLiteral("El precio incluye IVA ") + r + QStringLiteral("%")};
}

PriceNoteContent marginNoteContent(qint64 c, qint64 p) {
    // The cost is checked first, so with both fields empty the note speaks of the missing cost,
    // not of the price.
    if (c <= 0) return {QStringLiteral("info_outline"), PriceNoteContent::Tone::Muted, QStringLiteral("Sin costo no se puede calcular el margen")};
    if (p <= 0) {
        return {QStringLiteral("info_outline"), PriceNoteContent::Tone::Muted,
                QStringLiteral("Ingresa el precio de venta para ver el margen")};
    }
    if (c < p) {
        // The margin is a share of the price, not of the cost: a cost of 600 and a price of 1000
        // give 40.0% and 400 per unit. Both amounts are above 0 by now, so the division is
        // defined.
        const double m = static_cast<double>(p - c) / static_cast<double>(p) * 100.0;
        return {QStringLiteral("trending_up"), PriceNoteContent::Tone::Primary,
                QStringLiteral("Margen ") + onePlaceDecimal(m) + QStringLiteral("%  ·  ") + noteAmount(p - c) +
                    QStringLiteral(" por unidad")};
    }
    return {QStringLiteral("trending_down"), PriceNoteContent::Tone::Error,
            QStringLiteral("Vendes bajo el costo · pierdes ") + noteAmount(c - p) + QStringLiteral(" por unidad")};
}

PriceNoteContent packCompositionNoteContent(qint64 p, qint64 s) {
    if (p <= 0) return {QStringLiteral("info_outline"), PriceNoteContent::Tone::Muted, QStringLiteral("Por separado suman ") + noteAmount(s)};
    if (p < s) {
        // The saving is a share of the separate total: a pack at 8000 against 10000 saves 2000, or
        // 20.0%. The total is larger than a positive price here, so it cannot be 0.
        const double d = static_cast<double>(s - p) / static_cast<double>(s) * 100.0;
        return {QStringLiteral("savings"), PriceNoteContent::Tone::Primary,
                QStringLiteral("Ahorro ") + noteAmount(s - p) + QStringLiteral(" (") + onePlaceDecimal(d) +
                    QStringLiteral("%)  ·  por separado ") + noteAmount(s)};
    }
    return {QStringLiteral("warning_amber"), PriceNoteContent::Tone::Error,
            QStringLiteral("El pack cuesta ") + noteAmount(p - s) + QStringLiteral(" más que sus productos por separado (") +
                noteAmount(s) + QStringLiteral(")")};
}

PriceNote::PriceNote(QWidget* parent) : QWidget(parent), m_icon(new QLabel(this)), m_text(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 0, 0);
    row->setSpacing(4);
    m_icon->setFixedSize(14, 14);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    m_text->setWordWrap(true);
    m_text->setFont(appFont(12, 500));
    row->addWidget(m_text, 1);
}

QString PriceNote::text() const { return m_text->text(); }

// The content has to be stored before paintIcon() runs, which takes the icon and the tone from
// m_content.
void PriceNote::present(const PriceNoteContent& content) {
    m_content = content;
    m_text->setText(content.text);
    paintIcon();
}

// Colours the text as well as the icon, so this one call is enough after a new content or a new
// theme.
void PriceNote::paintIcon() {
    const AppTheme& theme = widgetTheme(this);
    QColor color = theme.scheme.onSurfaceVariant;
    QColor iconColor = color;
    if (m_content.tone == PriceNoteContent::Tone::Primary) color = iconColor = theme.scheme.primary;
    if (m_content.tone == PriceNoteContent::Tone::Error) color = iconColor = theme.scheme.error;
    // The net-price calculator is drawn in the outline colour, its text stays muted.
    if (m_content.icon == QLatin1String("calculate")) iconColor = theme.scheme.outline;
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    setMaterialIcon(m_icon, m_content.icon, iconColor, 14);
}

void PriceNote::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // An empty icon means nothing has been presented yet, as in a pack note that stays hidden, so
    // there is nothing to recolour.
    if (event->type() == QEvent::PaletteChange && !m_content.icon.isEmpty()) paintIcon();
}

NetPriceNote::NetPriceNote(QLineEdit* priceController, double taxRatePct, bool isExempt, QWidget* parent)
    : PriceNote(parent), m_price(priceController), m_rate(taxRatePct), m_exempt(isExempt) {
    // refresh() takes no argument and reads the field itself. A reformatted edit in ClpPriceField
    // can send its typed text last, and the note must follow what the field really holds.
    if (priceController) connect(priceController, &QLineEdit::textChanged, this, &NetPriceNote::refresh);
    refresh();
}

void NetPriceNote::refresh() { present(netPriceNoteContent(notePesosOf(m_price), m_rate, m_exempt)); }

MarginNote::MarginNote(QLineEdit* costController, QLineEdit* priceController, QWidget* parent)
    : PriceNote(parent), m_cost(costController), m_price(priceController) {
    if (costController) connect(costController, &QLineEdit::textChanged, this, &MarginNote::refresh);
    if (priceController) connect(priceController, &QLineEdit::textChanged, this, &MarginNote::refresh);
    // Gives the note its first text from whatever the fields already contain; later changes to
    // either one recompute it from both.
    refresh();
}

void MarginNote::refresh() { present(marginNoteContent(notePesosOf(m_cost), notePesosOf(m_price))); }

PackCompositionNote::PackCompositionNote(QLineEdit* priceController, qint64 componentsTotalPesos, QWidget* parent)
    : PriceNote(parent), m_price(priceController), m_total(componentsTotalPesos) {
    // Returning before the connection and refresh() leaves the content empty. The total is fixed
    // at construction, so such a note never needs to come back.
    if (m_total < 1) {
        setFixedSize(0, 0);
        hide();
        return;
    }
    if (priceController) connect(priceController, &QLineEdit::textChanged, this, &PackCompositionNote::refresh);
    refresh();
}

void PackCompositionNote::refresh() { present(packCompositionNoteContent(notePesosOf(m_price), m_total)); }

}  // namespace palvenor
