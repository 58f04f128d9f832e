/*
 * Builds the small widgets the report views are assembled from: badges, messages, cards, labels,
 * pills, clickable rows and the stack that switches between spinner, message and scrolling
 * content. Most helpers return plain Qt widgets that the caller places in a layout, which then
 * takes ownership. Text styling goes through reportLabel, and setLabelColor extends the style
 * sheet written there, so it has to come after it. Colours are resolved from the widget's theme or
 * passed in by the caller.
 */
#include "features/reports/presentation/report_widgets.h"

#include "core/theme/material_icons.h"
#include "core/theme/report_colors.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/reports/domain/report_texts.h"

#include <QEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

namespace palvenor {

DeltaBadge::DeltaBadge(std::optional<double> change, bool compact, QWidget* parent)
    : QLabel(deltaBadgeText(change), parent), m_change(change), m_compact(compact) {
    setObjectName(QStringLiteral("deltaBadge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    restyle();
}

// A style sheet that sets colours can itself raise PaletteChange. m_styling, held true while
// restyle() runs, keeps that from calling restyle() again without end; a palette change from
// outside still recolours the badge.
void DeltaBadge::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_styling) restyle();
}

void DeltaBadge::restyle() {
    m_styling = true;
    const AppTheme& theme = widgetTheme(this);
    if (!m_change) {
        setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 11px; background: transparent; }")
                          .arg(cssColor(theme.scheme.outline)));
    } else {
        const bool rise = deltaIsRise(*m_change);
        const QColor bg = rise ? ReportColors::greenBackground(theme.isDark) : theme.scheme.errorContainer;
        const QColor fg = rise ? ReportColors::greenText(theme.isDark) : theme.scheme.error;
        const int px = m_compact ? 11 : 13;
        // The first arg() call fills %1 and %2 together, and each later one fills the lowest
        // marker left, so the order of the calls matters. The radius follows the text size: (11 +
        // 6) / 2 + 2 = 10 px when compact, (13 + 6) / 2 + 2 = 11 px otherwise.
        setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px; font-size: %4px; "
                                     "font-weight: 700; padding: %5px %6px; }")
                          .arg(cssColor(fg), cssColor(bg))
                          .arg((px + 6) / 2 + 2)
                          .arg(px)
                          .arg(m_compact ? 1 : 2)
                          .arg(m_compact ? 6 : 8));
    }
    m_styling = false;
}

ReportMessage::ReportMessage(const QString& icon, const QString& text, std::function<void()> retry, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("reportMessage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    // This stretch and the equal one at the end share the spare height, which keeps the message
    // vertically centred.
    column->addStretch(1);
    column->addWidget(reportIcon(icon, widgetTheme(this).scheme.onSurfaceVariant, 40), 0, Qt::AlignHCenter);
    m_text = reportLabel(text, 14, 400, QStringLiteral("muted"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    column->addWidget(m_text);
    // Without a retry action no button is made and retryButton() returns null, so callers must
    // check it.
    if (retry) {
        m_retry = new QPushButton(QStringLiteral("Reintentar"));
        m_retry->setProperty("variant", QStringLiteral("outlined"));
        m_retry->setIcon(materialIcon(QStringLiteral("refresh"), widgetTheme(this).scheme.primary, 18));
        m_retry->setCursor(Qt::PointingHandCursor);
        QObject::connect(m_retry, &QPushButton::clicked, this, [retry] { retry(); });
        column->addWidget(m_retry, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}

QString ReportMessage::text() const {
    return m_text->text();
}

ReportCard::ReportCard(const QString& title, QWidget* parent) : QFrame(parent) {
    setProperty("pvRole", QStringLiteral("card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(10);
    // An untitled card has no title row at all; m_titleRow stays null and addTitleButton() tests
    // for that.
    if (!title.isEmpty()) {
        m_titleRow = new QWidget;
        auto* row = new QHBoxLayout(m_titleRow);
        row->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(title);
        label->setProperty("pvRole", QStringLiteral("sectionLabel"));
        row->addWidget(label, 1);
        column->addWidget(m_titleRow);
    }
    m_content = new QVBoxLayout;
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    column->addLayout(m_content);
}

// Meant for a card with a title: the button joins the title row, which then owns it, and the
// label's stretch pushes it to the right edge. On an untitled card the button is returned without
// a parent and stays the caller's to place or delete. The cast holds because the constructor gives
// the row a QHBoxLayout.
QPushButton* ReportCard::addTitleButton(const QString& label) {
    auto* button = new QPushButton(label);
    button->setProperty("variant", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    if (m_titleRow) static_cast<QHBoxLayout*>(m_titleRow->layout())->addWidget(button);
    return button;
}

QLabel* reportLabel(const QString& text, int px, int weight, const QString& role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    label->setFont(f);
    if (!role.isEmpty()) label->setProperty("pvRole", role);
    // Size and weight are repeated as a style sheet because a sheet's font rules take precedence
    // over setFont(). The declarations carry no selector and end with a semicolon, which is what
    // lets setLabelColor() append to them.
    label->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: %2;").arg(px).arg(weight));
    return label;
}

QLabel* reportIcon(const QString& name, const QColor& color, int px, QWidget* parent) {
    auto* label = new QLabel(parent);
    setMaterialIcon(label, iconLigature(name), color, px);
    label->setFixedSize(px, px);
    return label;
}

// Expects a sheet of bare declarations, such as reportLabel() writes, since the colour is added at
// its end. After repeated calls the last colour wins.
void setLabelColor(QLabel* label, const QColor& color) {
    QString sheet = label->styleSheet();
    sheet += QStringLiteral(" color: %1;").arg(cssColor(color));
    label->setStyleSheet(sheet);
}

QWidget* reportThinProgress(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("reportProgress"));
    // An equal minimum and maximum of 0 is Qt's way to ask for a busy bar without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    return bar;
}

QWidget* reportCentredSpinner(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("reportSpinner"));
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    layout->addWidget(new BusySpinner(32, 3), 0, Qt::AlignCenter);
    layout->addStretch(1);
    return box;
}

ReportStack buildReportStack(QWidget* host, std::function<void()> refresh) {
    ReportStack views;
    views.stack = new QStackedLayout(host);
    views.spinner = reportCentredSpinner();
    // The first widget added to a QStackedLayout becomes the current one, so a new stack starts on
    // the spinner.
    views.stack->addWidget(views.spinner);
    views.messageBox = new QWidget;
    new QVBoxLayout(views.messageBox);
    views.stack->addWidget(views.messageBox);
    views.scroll = new QScrollArea;
    // The content follows the viewport's width and, with no horizontal bar, has to wrap or shrink
    // to fit; it scrolls only vertically.
    views.scroll->setWidgetResizable(true);
    views.scroll->setFrameShape(QFrame::NoFrame);
    views.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The task ends as soon as `refresh` returns, so it does not wait for a load that `refresh`
    // merely starts. `refresh` must be callable: invoking an empty std::function throws.
    views.refresh = new RefreshArea(views.scroll, [refresh]() -> QCoro::Task<void> {
        refresh();
        co_return;
    });
    views.stack->addWidget(views.refresh);
    return views;
}

namespace {
// Keeps its one child at most `maxWidth` wide, centred, the excess split to both sides.
class ReportCentred : public QWidget {
public:
    ReportCentred(QWidget* content, int maxWidth, QWidget* parent) : QWidget(parent), m_content(content), m_max(maxWidth) {
        content->setParent(this);
    }
    QSize sizeHint() const override { return m_content->sizeHint(); }
    QSize minimumSizeHint() const override { return m_content->minimumSizeHint(); }
    bool hasHeightForWidth() const override { return m_content->hasHeightForWidth(); }
    // The height is asked for the width the child will really get. In a 1200 px parent with a 900
    // px limit, wrapped text is measured at 900, matching resizeEvent().
    int heightForWidth(int w) const override { return m_content->heightForWidth(std::min(w, m_max)); }

protected:
    // There is no layout here, so the child is placed by hand: 1200 px of width and a 900 px limit
    // put it at x = 150.
    void resizeEvent(QResizeEvent*) override {
        const int w = std::min(width(), m_max);
        m_content->setGeometry((width() - w) / 2, 0, w, height());
    }

private:
    QWidget* m_content;
    int m_max;
};
}  // namespace

QWidget* reportMaxWidth(QWidget* content, int maxWidth, QWidget* parent) {
    return new ReportCentred(content, maxWidth, parent);
}

void stylePill(QLabel* label, const QColor& background, const QColor& text, int px, bool bold) {
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px; font-size: %4px; "
                                        "font-weight: %5; padding: 2px 8px; }")
                             .arg(cssColor(text), cssColor(background))
                             .arg(px / 2 + 4)
                             .arg(px)
                             .arg(bold ? 700 : 400));
}

QFrame* reportDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("pvRole", QStringLiteral("divider"));
    line->setFixedHeight(1);
    return line;
}

bool reportWideWindow(const QWidget* context) {
    const QWidget* window = context ? context->window() : nullptr;
    // Exactly 900 px still counts as narrow, and so does a null context.
    return window && window->width() > 900;
}

}  // namespace palvenor

#include <QKeyEvent>
#include <QMouseEvent>

namespace palvenor {

ReportClickRow::ReportClickRow(QWidget* parent) : QFrame(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("reportClickRow"));
}

void ReportClickRow::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // Letting go outside the row cancels the click, as with an ordinary button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
}

void ReportClickRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT clicked();
        // Returning without the base call leaves the key accepted, so Space does not travel on to
        // a parent that might scroll.
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace palvenor
