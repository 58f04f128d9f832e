/*
 * Keeps an amount field in grouped digits while the user types and reads the amount back as an
 * integer. A user's edit arrives through textEdited, goes through applyEdit() and the formatter,
 * and is written back to the line edit when the result differs. m_current holds the last accepted
 * text, which is what a refused edit falls back to. Text set by code skips the formatter and
 * reaches m_current through textChanged. The validator runs only when validate() is called, and
 * the next user edit hides its message.
 */
#include "core/widgets/clp_price_field.h"

#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"

#include <QAction>
#include <QFontMetrics>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

namespace palvenor {

QString ClpPriceFormatter::group(const QString& digits) {
    QString out;
    out.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A dot goes in wherever the number of digits still to come is a multiple of three. For
        // "1234567" that is at i = 1 and i = 4, giving "1.234.567"; the i > 0 test keeps "123"
        // from becoming ".123".
        if (i > 0 && (digits.size() - i) % 3 == 0) out.append(QLatin1Char('.'));
        out.append(digits.at(i));
    }
    return out;
}

// Rebuilds the text from its digits alone, so old dots, signs, spaces and letters all drop out.
// Typing 5 after "1.234" passes in "1.2345", which reduces to "12345" and returns as "12.345" with
// the caret at 6.
TextEditValue ClpPriceFormatter::formatEditUpdate(const TextEditValue& oldValue, const TextEditValue& newValue) const {
    QString digits;
    for (const QChar ch : newValue.text) {
        if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) digits.append(ch);
    }
    // The count includes leading zeros but not dots. A cap of 0 or less switches the limit off.
    if (maxDigits > 0 && digits.size() > maxDigits) return oldValue;
    if (digits.isEmpty()) return {};
    const QString text = group(digits);
    return {text, static_cast<int>(text.size())};
}

// The amount's line edit: draws the optional icon and the fixed "$" in front of the text.
class PriceLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

    void setPrefixIcon(const QPixmap& icon) {
        m_icon = icon;
        updateMargins();
        update();
    }
    // Reserves room for the prefix so that typed text starts to its right. The width depends on
    // both the icon and the font, so a change of either has to call this again.
    void updateMargins() { setTextMargins(iconSpace() + fontMetrics().horizontalAdvance(QStringLiteral("$ ")), 0, 0, 0); }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The base class paints first; drawn before it, the icon and "$" would be covered by the
        // field's own background.
        QLineEdit::paintEvent(event);
        QStyleOptionFrame option;
        initStyleOption(&option);
        // The contents rectangle still holds our margin: the icon and "$" go at its left.
        QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
        QPainter p(this);
        if (!m_icon.isNull()) {
            const int side = 20;
            p.drawPixmap(QRect(contents.left(), contents.center().y() - side / 2, side, side), m_icon);
        }
        p.setFont(font());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
        p.drawText(QRect(contents.left() + iconSpace(), contents.top(), contents.width(), contents.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("$"));
    }
    void changeEvent(QEvent* event) override {
        QLineEdit::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateMargins();
    }

private:
    // The 20 px icon that paintEvent() draws plus a gap of 8 px. The text margin and the position
    // of "$" both use this value, so they move together.
    int iconSpace() const { return m_icon.isNull() ? 0 : 28; }
    QPixmap m_icon;
};

ClpPriceField::ClpPriceField(ClpPriceFieldOptions options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)) {
    if (m_options.maxDigits) m_formatter.maxDigits = *m_options.maxDigits;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_label = new QLabel(m_options.label, this);
    m_label->setProperty("pvRole", QStringLiteral("muted"));
    m_label->setFont(appFont(12, 500));
    layout->addWidget(m_label);
    m_edit = new PriceLineEdit(this);
    m_edit->setObjectName(QStringLiteral("clpPriceEdit"));
    m_edit->setAccessibleName(m_options.label);
    m_edit->setAlignment(m_options.textAlign | Qt::AlignVCenter);
    m_edit->setInputMethodHints(Qt::ImhDigitsOnly);
    m_edit->setEnabled(m_options.enabled);
    if (m_options.dense) m_edit->setStyleSheet(QStringLiteral("QLineEdit { padding: 10px 8px; }"));
    if (m_options.placeholderPesos && *m_options.placeholderPesos >= 1) {
        m_edit->setPlaceholderText(display(*m_options.placeholderPesos));
    }
    if (!m_options.prefixIcon.isEmpty()) {
        m_edit->setPrefixIcon(materialIconPixmap(m_options.prefixIcon, widgetTheme(this).scheme.onSurfaceVariant, 20,
                                                 devicePixelRatioF()));
    }
    // setPrefixIcon() has already done this for a field with an icon; a field without one gets its
    // room for "$" here.
    m_edit->updateMargins();
    layout->addWidget(m_edit);
    m_error = new QLabel(this);
    m_error->setProperty("pvRole", QStringLiteral("error"));
    m_error->setFont(appFont(12));
    if (m_options.keepErrorPlace) {
        // The label starts without text, so one line of height is reserved before the first
        // message exists.
        m_error->setMinimumHeight(QFontMetrics(m_error->font()).height());
        QSizePolicy keepPlace = m_error->sizePolicy();
        keepPlace.setRetainSizeWhenHidden(true);
        m_error->setSizePolicy(keepPlace);
    }
    m_error->hide();
    layout->addWidget(m_error);
    connect(m_edit, &QLineEdit::textEdited, this, &ClpPriceField::applyEdit);
    // The message judged the old value; the next submit judges the new one.
    connect(m_edit, &QLineEdit::textEdited, this, [this] {
        if (m_error->isHidden()) return;
        m_error->hide();
        m_edit->setProperty("error", false);
        // A style sheet rule that selects on a dynamic property is not evaluated again when the
        // property changes; the style has to be reapplied for the error look to go away.
        m_edit->style()->unpolish(m_edit);
        m_edit->style()->polish(m_edit);
    });
    // Text set by code is taken as it is; the next edit starts from it.
    // Qt reports a user's edit as textEdited and then textChanged with the text as typed; when the
    // edit was reformatted meanwhile that late report no longer matches the field and is ignored.
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text != m_edit->text()) return;
        m_current = {text, static_cast<int>(m_edit->cursorPosition())};
    });
    connect(m_edit, &QLineEdit::returnPressed, this, [this] { Q_EMIT submitted(m_edit->text()); });
}

// m_current still holds the text from before this edit, because textChanged follows textEdited.
// That makes it the value to return to when the formatter refuses the edit.
void ClpPriceField::applyEdit(const QString& edited) {
    const TextEditValue result = m_formatter.formatEditUpdate(m_current, {edited, m_edit->cursorPosition()});
    // Covers both a regrouped edit and a refused one, where the result is the old text. setText()
    // emits textChanged but not textEdited, so this does not call applyEdit() again.
    if (result.text != edited) {
        m_edit->setText(result.text);
        // Still the person's typing, only regrouped: setText would count it as the program's.
        m_edit->setModified(true);
    }
    m_edit->setCursorPosition(result.cursor);
    m_current = result;
}

QLineEdit* ClpPriceField::lineEdit() const { return m_edit; }
QString ClpPriceField::label() const { return m_label->text(); }

void ClpPriceField::setLabel(const QString& label) {
    m_options.label = label;
    m_label->setText(label);
    m_edit->setAccessibleName(label);
}
QString ClpPriceField::text() const { return m_edit->text(); }
void ClpPriceField::setText(const QString& text) { m_edit->setText(text); }

// An empty message, also the result of having no validator, clears an earlier error, so calling
// this again after a correction is enough to reset the field.
QString ClpPriceField::validate() {
    const QString message = m_options.validator ? m_options.validator(m_edit->text()) : QString();
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
    m_edit->setProperty("error", !message.isEmpty());
    m_edit->style()->unpolish(m_edit);
    m_edit->style()->polish(m_edit);
    return message;
}

// An edit hides the label but leaves its text, so the hidden state decides. isHidden() reports an
// explicit hide, so a message is returned even while the surrounding window is not shown.
QString ClpPriceField::errorText() const { return m_error->isHidden() ? QString() : m_error->text(); }

// Reads "1.234.567" as 1234567 and "-1.500" as -1500. A number too large for 64 bits fails the
// conversion and gives 0, like other unreadable text.
qint64 ClpPriceField::rawValue(const QString& text) {
    QString digits = text;
    digits.remove(QLatin1Char('.'));
    digits = digits.trimmed();
    if (digits.isEmpty()) return 0;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 10);
    return ok ? value : 0;
}

QString ClpPriceField::display(qint64 pesos) {
    if (pesos == 0) return {};
    const bool negative = pesos < 0;
    // The magnitude as unsigned, so the smallest 64-bit value is written too.
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(pesos) : static_cast<quint64>(pesos);
    // Only the magnitude is grouped, since group() counts every character as a digit: "-123" would
    // come out as "-.123".
    const QString grouped = ClpPriceFormatter::group(QString::number(magnitude));
    return negative ? QStringLiteral("-") + grouped : grouped;
}

void ClpPriceField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it reappears; the flag limits this to the first one, so
    // a later show does not pull the focus away from another field.
    if (m_options.autofocus && !m_autofocusDone) {
        m_autofocusDone = true;
        m_edit->setFocus(Qt::OtherFocusReason);
    }
}

void ClpPriceField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The icon's colour is fixed in its pixmap, so a theme change needs a new pixmap. The "$"
    // takes its colour from the palette at each paint.
    if (event->type() == QEvent::PaletteChange && !m_options.prefixIcon.isEmpty()) {
        m_edit->setPrefixIcon(materialIconPixmap(m_options.prefixIcon, widgetTheme(this).scheme.onSurfaceVariant, 20,
                                                 devicePixelRatioF()));
    }
}

}  // namespace palvenor
