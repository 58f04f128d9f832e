/*
 * Asks the cashier for a weight, volume or number of hours and hands the confirmed amount on as a
 * double. The rules object holds price, unit factor and minimum; it turns typed text into integer
 * thousandths of the price unit and judges them. The dialog re-reads the field on each text
 * change, stores the result in m_milli and derives the total, the message and the confirm button
 * from it. Two thin subclasses supply texts and rules for a product or a service. Amounts passed
 * in and out are in the price unit; the field alone works in the entry unit.
 */
#include "features/pos/presentation/widgets/weight_input_dialog.h"

#include "core/utils/price_formatter.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace palvenor {

namespace {

// Keeps digits, "," and "." of whatever is typed or pasted; the rest is dropped, not refused.
class QuantityCharsValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Rewrites the input in place and returns Acceptable whatever came in, so the line edit takes
    // the filtered text instead of rejecting the edit. Whether the number makes sense is decided
    // later by QuantityEntryRules.
    State validate(QString& input, int& pos) const override {
        QString kept;
        kept.reserve(input.size());
        int newPos = pos;
        for (int i = 0; i < input.size(); ++i) {
            const QChar ch = input.at(i);
            // isDigit() also accepts digits of other scripts, so the ASCII bound keeps those out.
            if (ch.isDigit() && ch.unicode() < 128) {
                kept.append(ch);
            } else if (ch == QLatin1Char(',') || ch == QLatin1Char('.')) {
                kept.append(ch);
            } else if (i < pos) {
                // Only characters dropped before the cursor pull it back. Pasting "$1.690" into an
                // empty field gives cursor 6; the "$" goes, the text becomes "1.690" and the
                // cursor ends at 5, still behind the last digit.
                --newPos;
            }
        }
        input = kept;
        pos = std::clamp(newPos, 0, static_cast<int>(kept.size()));
        return Acceptable;
    }
};

// The number field with its unit drawn at the right end, inside the box.
class QuantityLineEdit : public QLineEdit {
public:
    QuantityLineEdit(const QString& suffix, QWidget* parent) : QLineEdit(parent), m_suffix(suffix) {
        // QLineEdit does not take ownership of a validator, so the field is made its parent and
        // deletes it.
        setValidator(new QuantityCharsValidator(this));
        setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        setMinimumHeight(48);
        // Reserves the unit's width plus 20 px so typed digits don't run under it. paintEvent
        // insets the unit 16 px from the right edge, which leaves a 4 px gap; change the two
        // numbers together.
        const int room = fontMetrics().horizontalAdvance(m_suffix) + 20;
        setTextMargins(0, 0, room, 0);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The base class paints first, since its background would otherwise cover the unit.
        QLineEdit::paintEvent(event);
        QPainter p(this);
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.setFont(font());
        p.drawText(rect().adjusted(0, 0, -16, 0), Qt::AlignRight | Qt::AlignVCenter, m_suffix);
    }

private:
    QString m_suffix;
};

// The rounded tag with the unit price: an icon and the text, on the primary container.
class PriceTag : public QWidget {
public:
    PriceTag(QString icon, QString text, QWidget* parent) : QWidget(parent), m_icon(std::move(icon)), m_text(std::move(text)) {
        // sizeHint() measures the text with this font, so the font belongs to the tag's width as
        // well as its look.
        setFont(appFont(14, 600));
        setFixedHeight(32);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Left padding 12, icon 18, gap 6, text, right padding 12. paintEvent repeats these numbers:
    // the text starts at 36, the sum of the first three. With the Fixed policy the layout gives
    // the tag this width, so a change in one place needs the other.
    QSize sizeHint() const override { return {QFontMetrics(font()).horizontalAdvance(m_text) + 12 + 18 + 6 + 12, 32}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& s = widgetTheme(this).scheme;
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(box, s.primaryContainer);
        paintMaterialIcon(p, QRectF(12, (height() - 18) / 2.0, 18, 18), m_icon, s.onPrimaryContainer, 18);
        p.setPen(s.onPrimaryContainer);
        p.setFont(font());
        p.drawText(QRectF(12 + 18 + 6, 0, width() - 36, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    QString m_icon;
    QString m_text;
};

QString hoursMinimumText(double hours) {
    // Whole minimums as integers, others with one decimal: 2 and 1,5.
    if (std::abs(hours - std::round(hours)) < 1e-9) return QString::number(static_cast<qint64>(std::llround(hours)));
    return QString::number(hours, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

// Guarantees that a stored minimum is above zero, so the rest of the rules need only ask whether
// one exists. The negated comparison also turns NaN into no minimum, and a value that converts to
// zero thousandths counts as none too.
std::optional<qint64> positiveMinimumMilli(std::optional<double> minimum) {
    if (!minimum || !(*minimum > 0)) return std::nullopt;
    const auto milli = milliFromDouble(*minimum);
    if (!milli || *milli <= 0) return std::nullopt;
    return milli;
}

}  // namespace

// ---- rules ----------------------------------------------------------------------------------------

QuantityEntryRules QuantityEntryRules::forProduct(const ProductEntity& product) {
    const WeighEntry entry = weighEntryUnit(product.priceUnit, product.saleUnit);
    QuantityEntryRules rules;
    rules.unitPriceCents = product.unitPriceCents;
    // quantityMilli divides by the factor, so a zero or negative one falls back to 1, which means
    // typing in the price unit itself.
    rules.factor = entry.factor > 0 ? entry.factor : 1.0;
    rules.entryUnit = entry.unit;
    // The minimum is kept in thousandths of the price unit, like the quantity it is compared with;
    // minimumText converts it to the entry unit for display.
    rules.minimumMilli = positiveMinimumMilli(product.minSaleQty);
    return rules;
}

QuantityEntryRules QuantityEntryRules::forService(const ServiceEntity& service) {
    QuantityEntryRules rules;
    rules.unitPriceCents = service.unitPriceCents;
    rules.entryUnit = QStringLiteral("hora");
    rules.minimumMilli = positiveMinimumMilli(service.minDurationHours);
    rules.hours = true;
    return rules;
}

std::optional<qint64> QuantityEntryRules::quantityMilli(const QString& text) const {
    // Read the Chilean way (readTypedQty); the cart counts thousandths, so the typed value is converted
    // from the entry unit in integers (1250 g of a price per kg is exactly 1250 thousandths).
    const auto typed = parseMilliQty(text);
    if (!typed) return std::nullopt;
    // Without a conversion the typed thousandths already are the cart's, so up to three decimals
    // pass unchanged.
    if (factor == 1.0) return typed;
    // A thousandth of the price unit is the cart's finest step: what falls between two steps
    // ("250,5" g) is refused, with wholeUnitsProblem saying why, never rounded in silence.
    if (!wholeUnitsProblem(text).isEmpty()) return std::nullopt;
    // The typed number is in thousandths of the entry unit. With a factor of 1000, 735 g reads as
    // 735000 and gives 735, which is 0,735 of the price unit.
    return static_cast<qint64>(std::llround(static_cast<double>(*typed) / factor));
}

// Returns the message for a number that falls between two cart steps, or an empty string when
// there is nothing to object to, including text that could not be read. quantityMilli uses that
// emptiness as its test, so message and refusal cannot disagree.
QString QuantityEntryRules::wholeUnitsProblem(const QString& text) const {
    const qint64 step = std::llround(factor);
    // A factor that rounds to 1 or less needs no whole units, and leaving here also keeps a zero
    // step out of the modulo below.
    if (step <= 1) return {};
    const auto typed = parseMilliQty(text);
    // With a factor of 1000, "250,5" reads as 250500, which leaves 500 over, so the message
    // suggests "250 o 251". "0,5" would suggest "0 o 1", and as zero can't be sold the example is
    // then just "1".
    if (!typed || *typed % step == 0) return {};
    // The typed units are thousandths here (readTypedQty): the whole units around the typed number.
    const qint64 below = *typed / kMilliPerUnit;
    const QString example = below < 1 ? QStringLiteral("1")
                                      : QString::number(below) + QStringLiteral(" o ") + QString::number(below + 1);
    return QStringLiteral("Ingresa los %1 sin decimales (ej.: %2)").arg(entryUnit, example);
}

// The minimum itself is accepted: with a minimum of 500 thousandths, 500 passes and 499 does not.
// Without a minimum, anything above zero within the cart line's bound passes.
bool QuantityEntryRules::accepts(std::optional<qint64> milli) const {
    if (!milli || *milli <= 0 || tooLarge(milli)) return false;
    return !minimumMilli || *milli >= *minimumMilli;
}

bool QuantityEntryRules::tooLarge(std::optional<qint64> milli) const {
    return milli && !cartLineWithinBound(unitPriceCents, *milli);
}

// No quantity is not below the minimum, so unread text brings up no minimum message. A typed zero
// is, when a minimum exists.
bool QuantityEntryRules::belowMinimum(std::optional<qint64> milli) const {
    return milli && minimumMilli && *milli < *minimumMilli;
}

// The inverse of quantityMilli: takes an amount in the price unit and writes it in the entry unit,
// so 0.735 with a factor of 1000 shows as 735.
QString QuantityEntryRules::entryText(double quantity) const {
    // Written as the cart shows it ("0,735"); the field reads a comma as the decimal point.
    return displayQty(quantity * factor);
}

QString QuantityEntryRules::minimumText() const {
    if (!minimumMilli) return {};
    if (hours) return hoursMinimumText(milliToDouble(*minimumMilli)) + QStringLiteral(" hora(s)");
    return displayQty(milliToDouble(*minimumMilli) * factor) + QLatin1Char(' ') + entryUnit;
}

QString QuantityEntryRules::hintText() const {
    if (!minimumMilli) return {};
    return QStringLiteral("Mínimo ") + minimumText();
}

QString QuantityEntryRules::minimumMessageText() const {
    if (!minimumMilli) return {};
    return (hours ? QStringLiteral("El mínimo es ") : QStringLiteral("La cantidad mínima es ")) + minimumText();
}

// ---- dialog ---------------------------------------------------------------------------------------

QuantityInputDialog::QuantityInputDialog(QWidget* parent, Content content, QuantityEntryRules rules,
                                         std::optional<double> initial, std::function<void(double)> onConfirm)
    : CappedDialog(parent, 420), m_rules(std::move(rules)), m_onConfirm(std::move(onConfirm)),
      m_title(content.title), m_tagText(content.tagText) {
    // The parameter named content hides the inherited content() layout, which is why the layout is
    // reached through this-> in this constructor.
    auto* title = new ElidedLabel(content.title, 2, panel());
    title->setObjectName(QStringLiteral("quantityTitle"));
    title->setProperty("pvRole", QStringLiteral("pageTitle"));
    this->content()->addWidget(title);

    auto* tagRow = new QHBoxLayout();
    tagRow->addWidget(new PriceTag(content.tagIcon, content.tagText, panel()));
    tagRow->addStretch(1);
    this->content()->addLayout(tagRow);
    this->content()->addSpacing(4);

    auto* label = new QLabel(content.fieldLabel, panel());
    label->setProperty("pvRole", QStringLiteral("muted"));
    this->content()->addWidget(label);
    m_field = new QuantityLineEdit(content.suffix, panel());
    m_field->setObjectName(QStringLiteral("quantityField"));
    m_field->setPlaceholderText(m_rules.hintText());
    // Lets eventFilter see Enter before the field handles it.
    m_field->installEventFilter(this);
    this->content()->addWidget(m_field);

    m_totalRow = new QWidget(panel());
    auto* totalLayout = new QHBoxLayout(m_totalRow);
    totalLayout->setContentsMargins(0, 4, 0, 0);
    auto* totalLabel = new QLabel(QStringLiteral("Total:"), m_totalRow);
    m_total = new QLabel(m_totalRow);
    m_total->setObjectName(QStringLiteral("quantityTotal"));
    m_total->setFont(appFont(18, 700));
    m_total->setForegroundRole(QPalette::Link);  // the theme's primary colour
    totalLayout->addWidget(totalLabel);
    totalLayout->addStretch(1);
    totalLayout->addWidget(m_total);
    this->content()->addWidget(m_totalRow);

    m_minimum = new QLabel(panel());
    m_minimum->setObjectName(QStringLiteral("quantityMinimum"));
    m_minimum->setProperty("pvRole", QStringLiteral("error"));
    m_minimum->setFont(appFont(12, 400));
    m_minimum->setWordWrap(true);  // the refusal of an amount is longer than the minimum's line
    this->content()->addWidget(m_minimum);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), panel());
    m_cancel->setProperty("variant", QStringLiteral("text"));
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter could then
    // press Cancelar.
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(initial ? QStringLiteral("Actualizar") : QStringLiteral("Agregar"), panel());
    m_confirm->setAutoDefault(false);
    actions->addWidget(m_cancel);
    actions->addWidget(m_confirm);
    this->content()->addSpacing(8);
    this->content()->addLayout(actions);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QuantityInputDialog::confirm);
    // Connected after the total row, the message label and the confirm button exist, because
    // onTextChanged touches all three.
    connect(m_field, &QLineEdit::textChanged, this, &QuantityInputDialog::onTextChanged);

    if (initial) m_field->setText(m_rules.entryText(*initial));
    m_field->selectAll();
    // textChanged is not emitted when the field starts empty, so this call sets the first state of
    // the total, the message and the confirm button.
    onTextChanged(m_field->text());
    m_field->setFocus();
}

// The last amount read, in the price unit. It can be below the minimum; acceptance is checked in
// confirm().
std::optional<double> QuantityInputDialog::quantity() const {
    if (!m_milli) return std::nullopt;
    return milliToDouble(*m_milli);
}

QString QuantityInputDialog::titleText() const { return m_title; }
QString QuantityInputDialog::priceTagText() const { return m_tagText; }
// isHidden() reports the explicit hide, whereas isVisible() would be false for every child until
// the dialog is shown.
QString QuantityInputDialog::totalText() const { return m_totalRow->isHidden() ? QString() : m_total->text(); }
QString QuantityInputDialog::minimumMessage() const { return m_minimum->isHidden() ? QString() : m_minimum->text(); }

void QuantityInputDialog::onTextChanged(const QString& text) {
    m_milli = m_rules.quantityMilli(text);
    // A quantity whose line no tax document carries is refused here, before it reaches the cart.
    const bool tooLarge = m_rules.tooLarge(m_milli);
    // An amount below the minimum still counts here, so its total appears together with the
    // minimum message.
    const bool positive = m_milli && *m_milli > 0 && !tooLarge;
    if (positive) m_total->setText(formatCLP(weightedGrossCents(m_rules.unitPriceCents, *m_milli)));
    m_totalRow->setVisible(positive);
    const bool below = m_rules.belowMinimum(m_milli);
    // A point that groups no thousands, or a fourth decimal: said at once, nothing is read.
    const TypedQty typed = readTypedQty(text);
    const QString unread = typed.status == TypedQty::Status::decimalPoint ||
                                   typed.status == TypedQty::Status::tooManyDecimals
                               ? typedQtyProblem(typed)
                               : m_rules.wholeUnitsProblem(text);
    // One message at a time, the size limit first and the minimum second. Text refused for its
    // format or decimals leaves m_milli empty, which makes both of those false and lets its own
    // reason through.
    m_minimum->setText(tooLarge ? kCartLineTooLarge : below ? m_rules.minimumMessageText() : unread);
    m_minimum->setVisible(tooLarge || below || !unread.isEmpty());
    m_confirm->setEnabled(canConfirm());
}

void QuantityInputDialog::confirm() {
    // Enter arrives here without passing through the button, so its disabled state is not enough.
    // The check also guards the dereference of m_milli below.
    if (!canConfirm()) return;
    const double value = milliToDouble(*m_milli);
    // The callback runs before accept(), while the dialog is still open, and gets the price unit:
    // 1250 g typed for a price per kg arrives as 1.25.
    if (m_onConfirm) m_onConfirm(value);
    accept();
}

bool QuantityInputDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Key_Return is the main key and Key_Enter the one on the numeric keypad.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter confirms only when confirming is allowed, and never reaches the dialog's default.
            confirm();
            return true;
        }
    }
    return CappedDialog::eventFilter(watched, event);
}

// The tag quotes the price per price unit while the field's suffix is the entry unit, so a product
// priced per kg can be typed in g. The initial amount is expected in the price unit, as entryText
// multiplies it by the factor.
WeightInputDialog::WeightInputDialog(const ProductEntity& product, std::function<void(double)> onConfirm,
                                     std::optional<double> initial, QWidget* parent)
    : QuantityInputDialog(parent,
                          Content{product.name, QStringLiteral("sell"),
                                  formatCLP(product.unitPriceCents) + QStringLiteral(" / ") + product.priceUnit,
                                  QStringLiteral("Cantidad"), QuantityEntryRules::forProduct(product).entryUnit},
                          QuantityEntryRules::forProduct(product), initial, std::move(onConfirm)) {}

ServiceHoursInputDialog::ServiceHoursInputDialog(const ServiceEntity& service, std::function<void(double)> onConfirm,
                                                 std::optional<double> initial, QWidget* parent)
    : QuantityInputDialog(parent,
                          Content{service.name, QStringLiteral("schedule"),
                                  formatCLP(service.unitPriceCents) + QStringLiteral(" / hora"), QStringLiteral("Horas"),
                                  QStringLiteral("hora")},
                          QuantityEntryRules::forService(service), initial, std::move(onConfirm)) {}

// The product wins when the item has one; otherwise the label is hourly, with a price of zero if
// there is no service either.
QString weighablePriceLabel(const CartItemEntity& item) {
    if (item.product) return formatCLP(item.product->unitPriceCents) + QLatin1Char('/') + item.product->priceUnit;
    const qint64 cents = item.service ? item.service->unitPriceCents : 0;
    return formatCLP(cents) + QStringLiteral("/hora");
}

}  // namespace palvenor
