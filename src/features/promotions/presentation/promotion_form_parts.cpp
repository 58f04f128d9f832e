/*
 * Supplies the small widgets and dialogs the promotion form is put together from. One set of
 * functions maps a reward type to an icon and a pair of colours; the preview note uses it and
 * redraws itself when the promotion or the theme changes. The target chip only shows an entry and
 * reports a click on its remove button. The list sheet and the time dialog are opened through
 * static pick coroutines, which create the dialog, wait until it closes, read the answer and then
 * schedule its deletion, giving no value when it was dismissed or destroyed.
 */
#include "features/promotions/presentation/promotion_form_parts.h"

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/promotions/domain/promotion_summary.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {


// The strings are icon names for materialIconPixmap, so they must match names that the icon set
// knows.
QString PromotionTypeStyle::iconFor(pricing::PromotionRewardType type) {
    switch (type) {
    case pricing::PromotionRewardType::percentage:
        return QStringLiteral("percent");
    case pricing::PromotionRewardType::fixedAmount:
        return QStringLiteral("payments");
    case pricing::PromotionRewardType::freeItems:
        return QStringLiteral("redeem");
    case pricing::PromotionRewardType::bundlePrice:
        return QStringLiteral("inventory_2");
    }
    // Reached only by a value outside the cases above. The switch has no default, which lets a
    // compiler warn when a new reward type is added without an icon.
    return QStringLiteral("percent");
}

// Each colour is the one meant to be read on the background that bgColorFor gives for the same
// type, so the two switches have to change together.
QColor PromotionTypeStyle::colorFor(pricing::PromotionRewardType type, const ColorScheme& scheme) {
    switch (type) {
    case pricing::PromotionRewardType::percentage:
        return scheme.onPrimaryContainer;
    case pricing::PromotionRewardType::fixedAmount:
        return scheme.onSecondaryContainer;
    case pricing::PromotionRewardType::freeItems:
        return scheme.onTertiaryContainer;
    case pricing::PromotionRewardType::bundlePrice:
        return scheme.onSurfaceVariant;
    }
    return scheme.onPrimaryContainer;
}

QColor PromotionTypeStyle::bgColorFor(pricing::PromotionRewardType type, const ColorScheme& scheme) {
    switch (type) {
    case pricing::PromotionRewardType::percentage:
        return scheme.primaryContainer;
    case pricing::PromotionRewardType::fixedAmount:
        return scheme.secondaryContainer;
    case pricing::PromotionRewardType::freeItems:
        return scheme.tertiaryContainer;
    case pricing::PromotionRewardType::bundlePrice:
        // The scheme's highest surface container.
        return scheme.surfaceVariant;
    }
    return scheme.primaryContainer;
}

namespace {

// The colours are fixed in the style sheet when the badge is made. That is why restyleNow replaces
// the badges instead of recolouring them.
QLabel* promotionPartsBadge(const QString& text, const QColor& bg, const QColor& fg, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(appFont(11, 700));
    l->setStyleSheet(
        QStringLiteral("background: %1; color: %2; border-radius: 6px; padding: 2px 8px;").arg(cssColor(bg), cssColor(fg)));
    return l;
}

}  // namespace

PromotionPreviewNote::PromotionPreviewNote(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("promotionPreviewNote"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    m_icon = new QLabel(this);
    // The box is a little larger than the 20 px icon drawn in it and has a fixed size, so the text
    // beside it stays put when the icon changes.
    m_icon->setFixedSize(24, 24);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* caption = new QLabel(QStringLiteral("Vista previa"), this);
    caption->setProperty("pvRole", QStringLiteral("muted"));
    caption->setFont(appFont(12, 500));
    column->addWidget(caption);
    m_summary = new ElidedLabel(QString(), 2, this);
    m_summary->setObjectName(QStringLiteral("promotionPreviewSummary"));
    m_summary->setFont(appFont(14, 600));
    column->addWidget(m_summary);
    m_chipRow = new QWidget(this);
    auto* chips = new QHBoxLayout(m_chipRow);
    chips->setContentsMargins(0, 2, 0, 0);
    chips->setSpacing(6);
    // The trailing stretch keeps the chips to the left; restyleNow inserts them in front of it.
    chips->addStretch(1);
    column->addWidget(m_chipRow);
    row->addLayout(column, 1);
    // Comes last because it draws into m_icon and m_chipRow, which must exist by then.
    restyle();
}

void PromotionPreviewNote::setPromotion(const pricing::PromotionEntity& promotion, const QHash<QString, QString>& labels,
                                        const QString& problem) {
    // Kept even when a problem replaces the summary, so the icon, tint and chips still follow the
    // form, and a later theme change can redraw them without asking the page.
    m_promotion = promotion;
    m_summary->setFullText(problem.isEmpty() ? pricing::promotionSummaryFromEntity(promotion, labels) : problem);
    restyle();
}

// Gives the whole text, including whatever the two-line label cuts off on screen.
QString PromotionPreviewNote::summary() const { return m_summary->fullText(); }

QStringList PromotionPreviewNote::chips() const {
    QStringList out;
    for (QLabel* l : m_chips) out << l->text();
    return out;
}

void PromotionPreviewNote::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // Setting the style sheet below changes the palette too: only a theme change restyles.
    if (event->type() == QEvent::PaletteChange && !m_restyling) restyle();
}

// The flag is what stops the loop: restyleNow sets a style sheet, that raises a palette change,
// and changeEvent would call back in here without end.
void PromotionPreviewNote::restyle() {
    if (m_restyling) return;
    m_restyling = true;
    restyleNow();
    m_restyling = false;
}

void PromotionPreviewNote::restyleNow() {
    const ColorScheme& scheme = widgetTheme(this).scheme;
    const pricing::PromotionRewardType type = m_promotion.reward.type;
    QColor bg = PromotionTypeStyle::bgColorFor(type, scheme);
    // Only the frame's background is made translucent; the icon and the badges keep their full
    // colours.
    bg.setAlphaF(0.3);
    // The selector names this frame, so the labels inside do not take on the background. It must
    // match the object name set in the constructor.
    setStyleSheet(QStringLiteral("#promotionPreviewNote { background: %1; border-radius: 12px; }").arg(cssColor(bg)));
    m_icon->setPixmap(materialIconPixmap(PromotionTypeStyle::iconFor(type), PromotionTypeStyle::colorFor(type, scheme), 20,
                                         devicePixelRatioF()));
    // Deleted at once and not with deleteLater: a deleted widget leaves its layout immediately, so
    // the positions counted from 0 below are right again.
    for (QLabel* l : m_chips) delete l;
    m_chips.clear();
    auto* chips = static_cast<QHBoxLayout*>(m_chipRow->layout());
    // Next free position before the stretch. With priority 5 and exclusive on, the priority chip
    // goes to 0, the exclusive one to 1, and the stretch ends up at 2.
    int at = 0;
    // Zero counts as no priority and gets no chip; a negative value would show one.
    if (m_promotion.priority != 0) {
        auto* chip = promotionPartsBadge(QStringLiteral("Prioridad ") + QString::number(m_promotion.priority),
                                         scheme.secondaryContainer, scheme.onSecondaryContainer, m_chipRow);
        chips->insertWidget(at++, chip);
        m_chips << chip;
    }
    if (m_promotion.exclusive) {
        auto* chip = promotionPartsBadge(QStringLiteral("Exclusiva"), scheme.tertiaryContainer,
                                         scheme.onTertiaryContainer, m_chipRow);
        chips->insertWidget(at++, chip);
        m_chips << chip;
    }
    // An empty row is hidden so that it takes no height or spacing under the summary.
    m_chipRow->setVisible(!m_chips.isEmpty());
}

// The colours are read once, from the parent's theme when there is one. The chip does not react to
// a theme change, so it has to be built anew to take on other colours.
PromotionTargetChip::PromotionTargetChip(const QString& icon, const QString& label, bool exclusion, QWidget* parent)
    : QFrame(parent), m_label(label) {
    setObjectName(exclusion ? QStringLiteral("promotionExclusionChip") : QStringLiteral("promotionTargetChip"));
    const ColorScheme& scheme = widgetTheme(parent ? parent : this).scheme;
    const QColor bg = exclusion ? scheme.errorContainer : scheme.secondaryContainer;
    const QColor fg = exclusion ? scheme.onErrorContainer : scheme.onSecondaryContainer;
    // Uses objectName(), so the name must be set before this line; it differs between exclusions
    // and ordinary targets.
    setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 8px; } #%1 QLabel { color: %3; }")
                      .arg(objectName(), cssColor(bg), cssColor(fg)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 2, 2);
    row->setSpacing(6);
    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(materialIconPixmap(icon, fg, 16, devicePixelRatioF()));
    row->addWidget(iconLabel);
    auto* text = new QLabel(label, this);
    text->setFont(appFont(13, 500));
    row->addWidget(text);
    m_remove = new QToolButton(this);
    m_remove->setToolTip(QStringLiteral("Quitar"));
    m_remove->setAccessibleName(QStringLiteral("Quitar"));
    m_remove->setAutoRaise(true);
    m_remove->setIcon(materialIcon(QStringLiteral("close"), fg, 16));
    m_remove->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_remove);
    // The chip does not remove itself; its owner changes the state. The signal arrives while the
    // button is still handling its click, so a receiver should not delete the chip directly from
    // it.
    connect(m_remove, &QToolButton::clicked, this, &PromotionTargetChip::removeRequested);
}

PromotionPickSheet::PromotionPickSheet(const QString& title, const QString& emptyText, QStringList labels, QWidget* parent)
    : BottomSheet(parent), m_labels(std::move(labels)) {
    setObjectName(QStringLiteral("promotionPickSheet"));
    auto* heading = new QLabel(title, panel());
    heading->setObjectName(QStringLiteral("promotionPickSheetTitle"));
    heading->setProperty("pvRole", QStringLiteral("pageTitle"));
    heading->setContentsMargins(20, 4, 20, 8);
    body()->addWidget(heading);
    m_message = new QLabel(panel());
    m_message->setProperty("pvRole", QStringLiteral("muted"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    // With nothing to offer, the sheet ends here and m_search and m_list stay null. The methods
    // that use the list without a test are reached only through the connections made further down.
    if (m_labels.isEmpty()) {
        m_message->setText(emptyText);
        body()->addWidget(m_message);
        body()->addStretch(1);
        return;
    }
    m_search = new SearchTextField(QStringLiteral("Buscar"), true, panel());
    m_search->setObjectName(QStringLiteral("promotionPickSearch"));
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(20, 0, 20, 8);
    searchRow->addWidget(m_search);
    body()->addLayout(searchRow);
    m_list = new QListWidget(panel());
    m_list->setObjectName(QStringLiteral("promotionPickList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    // Keyboard focus stays in the search field, so typing goes on while eventFilter moves the
    // highlight in the list.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setStyleSheet(QStringLiteral("QListWidget::item { padding: 10px 20px; }"));
    body()->addWidget(m_list, 1);
    m_message->setText(QStringLiteral("Sin resultados"));
    m_message->hide();
    body()->addWidget(m_message, 1);
    connect(m_search, &QLineEdit::textChanged, this, &PromotionPickSheet::filter);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { take(m_list->row(item)); });
    m_search->installEventFilter(this);
    // Fills the list for the first time: an empty search matches every label.
    filter(QString());
    m_search->setFocus();
}

// isVisibleTo asks whether the message would show along with the sheet, so the answer is also
// right before the sheet itself is on screen.
QString PromotionPickSheet::shownMessage() const { return m_message->isVisibleTo(this) ? m_message->text() : QString(); }

QStringList PromotionPickSheet::shownLabels() const {
    QStringList out;
    if (!m_list) return out;
    for (int i = 0; i < m_list->count(); ++i) out << m_list->item(i)->text();
    return out;
}

// Rebuilds the rows instead of hiding them, so a row number no longer equals a label's position;
// the position is stored in each item. With the labels Pan, Leche and Panera, searching "pan"
// leaves rows 0 and 1, which carry 0 and 2.
void PromotionPickSheet::filter(const QString& text) {
    const QString needle = text.trimmed().toLower();
    m_list->clear();
    for (int i = 0; i < m_labels.size(); ++i) {
        if (!needle.isEmpty() && !m_labels[i].toLower().contains(needle)) continue;
        auto* item = new QListWidgetItem(m_labels[i], m_list);
        item->setData(Qt::UserRole, i);
    }
    const bool none = m_list->count() == 0;
    m_list->setVisible(!none);
    m_message->setVisible(none);
    // Highlights the first match after each search, so Enter has a row to take.
    if (!none) m_list->setCurrentRow(0);
}

// Turns a row into the label's original position. The range check also covers a search without
// matches: Enter then asks for row 0 of an empty list, and the sheet stays open.
void PromotionPickSheet::take(int row) {
    if (row < 0 || row >= m_list->count()) return;
    // Stored before accept(), since closing the sheet is what lets pick() go on and read it.
    m_chosen = m_list->item(row)->data(Qt::UserRole).toInt();
    accept();
}

bool PromotionPickSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int row = m_list->currentRow();
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            take(row < 0 ? 0 : row);
            // The key is consumed, so Enter neither reaches the field nor triggers the dialog's
            // own handling of it.
            return true;
        case Qt::Key_Down:
            if (row + 1 < m_list->count()) m_list->setCurrentRow(row + 1);
            // Consumed at the last row too; the highlight stops there and does not wrap around.
            return true;
        case Qt::Key_Up:
            if (row > 0) m_list->setCurrentRow(row - 1);
            return true;
        default:
            break;
        }
    }
    return BottomSheet::eventFilter(watched, event);
}

// The strings and labels are taken by value because the coroutine outlives the call that started
// it, and references could dangle while the sheet is open.
QCoro::Task<std::optional<int>> PromotionPickSheet::pick(QWidget* parent, QString title, QString emptyText,
                                                         QStringList labels) {
    // A QPointer, as the sheet is a child of `parent` and is destroyed with it if that happens
    // during the wait. The test after the wait then ends with no choice.
    QPointer<PromotionPickSheet> sheet = new PromotionPickSheet(title, emptyText, std::move(labels), parent);
    co_await showUntilClosed(QPointer<QDialog>(sheet.data()));
    if (!sheet) co_return std::nullopt;
    // The answer is copied out before the sheet is scheduled for deletion.
    const std::optional<int> chosen = sheet->result() == QDialog::Accepted ? sheet->chosen() : std::nullopt;
    sheet->deleteLater();
    co_return chosen;
}

PromotionTimeDialog::PromotionTimeDialog(const QString& title, QTime initial, QWidget* parent) : CappedDialog(parent, 360) {
    setObjectName(QStringLiteral("promotionTimeDialog"));
    auto* heading = new QLabel(title, panel());
    heading->setProperty("pvRole", QStringLiteral("pageTitle"));
    content()->addWidget(heading);
    m_edit = new QTimeEdit(initial, panel());
    m_edit->setObjectName(QStringLiteral("promotionTimeEdit"));
    m_edit->setDisplayFormat(QStringLiteral("HH:mm"));
    m_edit->setFont(appFont(28, 600));
    m_edit->setAlignment(Qt::AlignCenter);
    content()->addWidget(m_edit);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"), panel());
    cancel->setObjectName(QStringLiteral("promotionTimeCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    // Without this, the cancel button could become the dialog's default while it has focus, and
    // Enter would cancel instead of accepting.
    cancel->setAutoDefault(false);
    auto* ok = new QPushButton(QStringLiteral("Aceptar"), panel());
    ok->setObjectName(QStringLiteral("promotionTimeAccept"));
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(ok);
    content()->addSpacing(8);
    content()->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    m_edit->setFocus();
}

QTime PromotionTimeDialog::time() const { return m_edit->time(); }

// Follows the same steps as PromotionPickSheet::pick, with the same guard against the dialog being
// destroyed while it waits.
QCoro::Task<std::optional<QTime>> PromotionTimeDialog::pick(QWidget* parent, QString title, QTime initial) {
    QPointer<PromotionTimeDialog> dialog = new PromotionTimeDialog(title, initial, parent);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    if (!dialog) co_return std::nullopt;
    // The result decides, not the field: the edit holds a changed time even after a cancel.
    const std::optional<QTime> chosen =
        dialog->result() == QDialog::Accepted ? std::optional<QTime>(dialog->time()) : std::nullopt;
    dialog->deleteLater();
    co_return chosen;
}

}  // namespace palvenor
