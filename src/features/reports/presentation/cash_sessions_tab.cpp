/*
 * Shows the cash sessions of the current report scope as a totals headline and clickable cards,
 * with a detail view opened in a dialog on wide windows and in a bottom sheet otherwise. The tab's
 * ReportEntry loads the data and signals each change, and render() turns that state into a
 * spinner, a message or a freshly built list. Colours are written into style sheets and pixmaps
 * when widgets are built, so a switch between light and dark has to rebuild them. The current time
 * is passed in as a value, so the texts and the stale marks of one build agree.
 */
#include "features/reports/presentation/cash_sessions_tab.h"

#include "core/theme/material_icons.h"
#include "core/theme/report_colors.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/reports/presentation/report_widgets.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Empties a layout but keeps the layout itself for refilling. takeAt() hands over the item and
// never deletes its widget, so both are dealt with here. A nested layout is its own item, so its
// contents are cleared first and the delete below then removes it.
void clearCashLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);  // gone from the view at once, deleted on the next turn
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) clearCashLayout(inner);
        delete item;
    }
}

QLabel* cashText(const QString& text, int px, int weight, const QColor& color) {
    QLabel* l = reportLabel(text, px, weight);
    setLabelColor(l, color);
    return l;
}

// A full-width tinted box with small text in the family's colour.
QWidget* cashNoteBox(const QString& text, CashFamily family, const QWidget* context) {
    auto* box = new QLabel(text);
    box->setObjectName(QStringLiteral("cashNote"));
    box->setWordWrap(true);
    // The colours come from context because the new box has no parent yet from which to take a
    // theme.
    box->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 10px 12px; "
                                      "font-size: 12px; }")
                           .arg(cssColor(cashFamilyBackground(family, context)), cssColor(cashFamilyText(family, context))));
    return box;
}

// Builds a label with a right-aligned amount. With signedAmount, a non-zero value carries its sign
// and is bold whatever the bold flag says, in the error colour when negative and amber when
// positive. Zero falls back to the plain format, so a balanced difference draws no attention.
QWidget* cashMoneyRow(const QString& label, qint64 cents, bool bold, bool signedAmount, const QWidget* context) {
    const AppTheme& theme = widgetTheme(context);
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 4);
    h->addWidget(reportLabel(label, 13, bold ? 700 : 400), 1);
    QLabel* amount = nullptr;
    if (signedAmount && cents != 0) {
        amount = cashText(reportSignedAmount(cents), 13, 700,
                          cents < 0 ? theme.scheme.error : ReportColors::amberAccent(theme.isDark));
    } else {
        amount = reportLabel(formatCLP(cents), 13, bold ? 700 : 400);
    }
    amount->setObjectName(QStringLiteral("cashAmount"));
    amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(amount);
    return row;
}

// One column of the headline: "Faltante" or "Sobrante".
QWidget* cashHeadlineColumn(const QString& label, qint64 amount, int count, const QColor& color) {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    QColor faded = color;
    // The count, not the amount, decides whether the column is empty. With a count of 0 the label
    // and the dash are faded, while the caption keeps the full colour.
    if (count == 0) faded.setAlphaF(0.55);
    v->addWidget(cashText(label, 12, 400, faded));
    // The sign is written by hand and the amount formatted without one, so a negative value does
    // not show two signs.
    const QString value = count == 0 ? QStringLiteral("\u2014")
                                     : (amount < 0 ? QStringLiteral("\u2212") : QStringLiteral("+")) + formatCLP(std::abs(amount));
    v->addWidget(cashText(value, 22, 800, count == 0 ? faded : color));
    const QString caption = count == 0 ? QStringLiteral("ningún cierre")
                                       : QStringLiteral("en ") + countNoun(count, QStringLiteral("cierre"), QStringLiteral("cierres"));
    v->addWidget(cashText(caption, 11, 400, color));
    return box;
}

}  // namespace

// Use it with cashFamilyText for the same family, as the two are chosen as a pair. Neutral leaves
// the switch and takes the final return, which also covers a value outside the enum.
QColor cashFamilyBackground(CashFamily family, const QWidget* context) {
    const AppTheme& theme = widgetTheme(context);
    switch (family) {
    case CashFamily::green: return ReportColors::greenBackground(theme.isDark);
    case CashFamily::amber: return ReportColors::amberBackground(theme.isDark);
    case CashFamily::red: return theme.scheme.errorContainer;
    case CashFamily::neutral: break;
    }
    return ReportColors::surfaceHighest(theme);
}

QColor cashFamilyText(CashFamily family, const QWidget* context) {
    const AppTheme& theme = widgetTheme(context);
    switch (family) {
    case CashFamily::green: return ReportColors::greenText(theme.isDark);
    case CashFamily::amber: return ReportColors::amberText(theme.isDark);
    case CashFamily::red: return theme.scheme.onErrorContainer;
    case CashFamily::neutral: break;
    }
    return theme.scheme.onSurfaceVariant;
}

CashSessionsHeadline::CashSessionsHeadline(const reports::CashSessionTotals& t, QWidget* parent)
    : QFrame(parent), m_family(cashHeadlineFamily(t)) {
    setObjectName(QStringLiteral("cashHeadline"));
    const QColor fg = cashFamilyText(m_family, this);
    setStyleSheet(QStringLiteral("#cashHeadline { background: %1; border-radius: 12px; }")
                      .arg(cssColor(cashFamilyBackground(m_family, this))));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 14, 16, 14);
    v->setSpacing(6);
    // The figures depend on there being at least one counted closing. Without one, a sentence
    // replaces them, so that no count at all is not mistaken for a balance of zero.
    if (t.countedCount >= 1) {
        auto* counted = cashText(countNoun(t.countedCount, QStringLiteral("cierre contado"), QStringLiteral("cierres contados")),
                                 11, 700, fg);
        v->addWidget(counted);
        if (cashHeadlineBalanced(t)) {
            v->addWidget(cashText(QStringLiteral("Cuadra"), 24, 800, fg));
        } else {
            auto* row = new QHBoxLayout;
            // cashHeadlineColumn picks the sign from the amount, so the shortage is forced
            // negative whichever sign the total arrives with.
            row->addWidget(cashHeadlineColumn(QStringLiteral("Faltante"), -std::abs(t.shortTotalCents), t.shortCount, fg), 1);
            row->addWidget(cashHeadlineColumn(QStringLiteral("Sobrante"), t.overTotalCents, t.overCount, fg), 1);
            v->addLayout(row);
        }
        if (cashHeadlineHasDiscrepancies(t)) {
            auto* net = cashText(QStringLiteral("Neto ") + reportSignedAmount(t.differenceTotalCents), 12, 400, fg);
            net->setObjectName(QStringLiteral("cashNet"));
            v->addWidget(net);
        }
    } else {
        v->addWidget(cashText(QStringLiteral("Ninguna caja del período se cerró con conteo"), 15, 700, fg));
    }
    // Open and uncounted sessions are reported apart from the figures above, and also when no
    // closing was counted.
    if (t.openCount > 0 || t.uncountedCount > 0) {
        auto* line = new QFrame;
        line->setFixedHeight(1);
        QColor c = fg;
        c.setAlphaF(0.3);
        line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(c)));
        v->addWidget(line);
        // The lambda captures locals by reference, so it may be called only while this constructor
        // runs.
        auto note = [&](const QString& icon, const QString& text) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            row->addWidget(reportIcon(icon, fg, 16));
            row->addWidget(cashText(text, 12, 400, fg), 1);
            v->addLayout(row);
        };
        if (t.openCount > 0) {
            note(QStringLiteral("lock_open"), QString::number(t.openCount) + QLatin1Char(' ') +
                                                  (t.openCount == 1 ? QStringLiteral("caja sigue abierta")
                                                                    : QStringLiteral("cajas siguen abiertas")));
        }
        if (t.uncountedCount > 0) {
            note(QStringLiteral("help_outline"),
                 QString::number(t.uncountedCount) + QLatin1Char(' ') +
                     (t.uncountedCount == 1 ? QStringLiteral("se cerró") : QStringLiteral("se cerraron")) +
                     QStringLiteral(" sin contar (fuera del acumulado)"));
        }
    }
}

CashDifferenceChip::CashDifferenceChip(const CashSessionReportEntity& s, const QDateTime& now, QWidget* parent)
    : QLabel(parent) {
    setObjectName(QStringLiteral("cashDifferenceChip"));
    const CashChip chip = cashChip(s, now);
    setText(chip.text);
    const AppTheme& theme = widgetTheme(this);
    // An open session has no difference to colour yet, so the chip's family is ignored: the
    // background stays plain and only the text turns to the error colour when stale.
    if (chip.open) {
        stylePill(this, ReportColors::surfaceHighest(theme), chip.stale ? theme.scheme.error : theme.scheme.onSurfaceVariant, 12);
    } else {
        stylePill(this, cashFamilyBackground(chip.family, this), cashFamilyText(chip.family, this), 12);
    }
}

// Keeps the session and the time so that build() can run again later with the same content. The
// layout must exist before build(), which clears and refills it.
CashSessionDetail::CashSessionDetail(const CashSessionReportEntity& session, const QDateTime& now, QWidget* parent)
    : QWidget(parent), m_session(session), m_now(now) {
    setObjectName(QStringLiteral("cashSessionDetail"));
    new QVBoxLayout(this);
    build();
}

void CashSessionDetail::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Palette events also arrive for changes that keep the same brightness. build() records
    // m_dark, so only a real switch between light and dark rebuilds the content.
    if (event->type() == QEvent::PaletteChange && isDarkPalette(palette()) != m_dark) build();
}

// Refills the existing layout from m_session and m_now, so it can be called repeatedly. The cast
// below relies on the constructor having installed a QVBoxLayout.
void CashSessionDetail::build() {
    m_dark = isDarkPalette(palette());
    clearCashLayout(layout());
    const CashSessionReportEntity& s = m_session;
    const QDateTime& now = m_now;
    auto* v = static_cast<QVBoxLayout*>(layout());
    v->setContentsMargins(20, 16, 20, 20);
    v->setSpacing(8);
    v->addWidget(reportLabel(cashTitle(s), 17, 600));
    QString who = QStringLiteral("Abrió ") + (s.cashierName.isEmpty() ? QStringLiteral("\u2014") : s.cashierName);
    // The closer is named only when known and different from the cashier who opened, so a shift
    // handled by one person shows one name.
    if (!s.closedByName.isEmpty() && s.closedByName != s.cashierName) who += QStringLiteral(" · Cerró ") + s.closedByName;
    v->addWidget(reportLabel(who, 13));
    v->addWidget(reportLabel(cashTimesLine(s, now), 12, 400, QStringLiteral("muted")));
    v->addWidget(reportDivider());
    auto* sales = new QHBoxLayout;
    sales->addWidget(reportLabel(QStringLiteral("Ventas"), 13), 1);
    sales->addWidget(reportLabel(QString::number(s.saleCount) + QStringLiteral(" · ") + formatCLP(s.salesTotalCents), 13));
    v->addLayout(sales);
    // Open is tested first, so an open session never shows count figures even if hasCount is set.
    // A closed one shows the full reckoning only when the cash was counted; otherwise a note says
    // why there is none.
    if (s.isOpen) {
        const bool stale = s.isStale(now);
        QString text = QStringLiteral("La caja sigue abierta, así que todavía no hay arqueo.");
        if (stale) text += QStringLiteral(" Lleva más de un día sin cerrarse.");
        v->addWidget(cashNoteBox(text, stale ? CashFamily::red : CashFamily::neutral, this));
    } else if (s.hasCount) {
        v->addWidget(cashMoneyRow(QStringLiteral("Fondo inicial"), s.openingCashCents, false, false, this));
        v->addWidget(cashMoneyRow(QStringLiteral("Efectivo esperado"), s.expectedCashCents, true, false, this));
        v->addWidget(cashMoneyRow(QStringLiteral("Efectivo contado"), s.countedCashCents, true, false, this));
        v->addWidget(reportDivider());
        v->addWidget(cashMoneyRow(QStringLiteral("Diferencia"), s.differenceCents, true, true, this));
    } else {
        v->addWidget(cashNoteBox(QStringLiteral("Se cerró sin contar el efectivo. No hay arqueo: no se sabe cuánto había en el cajón."),
                                 CashFamily::neutral, this));
    }
    if (!s.closingNotes.isEmpty()) {
        auto* label = new QLabel(QStringLiteral("Nota de cierre"));
        label->setProperty("pvRole", QStringLiteral("sectionLabel"));
        v->addWidget(label);
        v->addWidget(cashNoteBox(s.closingNotes, CashFamily::neutral, this));
    }
    v->addStretch(1);
}

// The dialog or sheet is given the top-level window rather than the clicked card, since render()
// deletes the cards whenever it replaces the list.
void showCashSessionDetail(QWidget* context, const CashSessionReportEntity& session, const QDateTime& now) {
    QWidget* window = context->window();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(new CashSessionDetail(session, now));
    if (reportWideWindow(context)) {
        auto* dialog = new CappedDialog(window, 520);
        dialog->setObjectName(QStringLiteral("cashSessionDialog"));
        // Nothing here keeps the pointer, so closing must free the dialog along with the scroll
        // area inside it.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Asks for 420 pixels but leaves 80 of the window free: a window 450 high gives 370, one
        // 600 high gives 420.
        scroll->setMinimumHeight(std::min(420, window->height() - 80));
        dialog->content()->addWidget(scroll);
        dialog->open();
    } else {
        auto* sheet = new BottomSheet(window);
        sheet->setObjectName(QStringLiteral("cashSessionSheet"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->body()->addWidget(scroll);
        sheet->setHeightFraction(0.6);
        sheet->open();
    }
}

// Order matters here. The views must exist before render() can use them, and the changed signal is
// connected before followScope() and the first refetch, so that no early state change is missed.
CashSessionsTab::CashSessionsTab(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("cashSessionsTab"));
    m_entry = std::make_unique<ReportEntry<CashSessionsResult>>(
        container,
        [](ReportGrpcDatasource& ds, SalesScope scope) { return ds.listCashSessions(scope.period, scope.storeId); },
        QStringLiteral("No se pudieron cargar las cajas."));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_progress = reportThinProgress();
    column->addWidget(m_progress);
    auto* stackBox = new QWidget;
    column->addWidget(stackBox, 1);
    const ReportStack views = buildReportStack(stackBox, [this] { refresh(); });
    m_stack = views.stack;
    m_spinner = views.spinner;
    m_messageBox = views.messageBox;
    m_scroll = views.scroll;
    m_refresh = views.refresh;
    connect(m_entry.get(), &StateHolderBase::changed, this, [this] { render(); });
    m_entry->followScope();
    m_entry->refetch(false);
}

void CashSessionsTab::refresh() {
    m_entry->refetch(true);
}

void CashSessionsTab::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The new brightness is recorded even when nothing is redrawn. During a fetch the rebuild is
    // left to the render() that follows its result, which picks up the current theme.
    if (event->type() == QEvent::PaletteChange && isDarkPalette(palette()) != m_dark) {
        m_dark = isDarkPalette(palette());
        if (m_entry->state().value.hasValue() && !m_entry->state().fetching) render();
    }
}

// Maps the load state to one page of the stack. The checks run in order: loading, error, a fetch
// over an existing value, no sessions, and last the list. m_hasList tells whether the list is the
// page in use, so the next load knows whether to dim it or show the spinner.
void CashSessionsTab::render() {
    const auto& load = m_entry->state();
    m_progress->setVisible(load.fetching);
    if (load.value.isLoading()) {
        if (m_hasList) {
            // A newer load runs: the shown list stays, dimmed.
            auto* effect = new QGraphicsOpacityEffect;
            effect->setOpacity(0.5);
            m_scroll->setGraphicsEffect(effect);
            return;
        }
        m_stack->setCurrentWidget(m_spinner);
        return;
    }
    // Setting null removes and deletes the dimming effect; without it a finished load would stay
    // half transparent.
    m_scroll->setGraphicsEffect(nullptr);
    if (load.value.hasError()) {
        // The box is reused, so the previous message has to go first or messages would pile up.
        clearCashLayout(m_messageBox->layout());
        m_messageBox->layout()->addWidget(
            new ReportMessage(QStringLiteral("cloud_off"), load.value.errorMessage(), [this] { m_entry->refetch(false); }));
        m_stack->setCurrentWidget(m_messageBox);
        m_hasList = false;
        return;
    }
    // A value exists but a newer one is on its way, so the current page stays and nothing is
    // rebuilt until the fetch ends.
    if (load.fetching) {
        auto* effect = new QGraphicsOpacityEffect;
        effect->setOpacity(0.5);
        m_scroll->setGraphicsEffect(effect);
        return;
    }
    const CashSessionsResult& result = load.value.value();
    if (result.totals.total == 0) {
        clearCashLayout(m_messageBox->layout());
        auto* empty = new ReportMessage(QStringLiteral("point_of_sale"), QStringLiteral("No hay cajas en este período"));
        auto* sub = reportLabel(QStringLiteral("Las cajas se abren y se cierran desde el punto de venta."), 12, 400,
                                QStringLiteral("muted"));
        sub->setAlignment(Qt::AlignCenter);
        sub->setWordWrap(true);
        // Index 3 places the line after the first three items of ReportMessage's layout, which
        // must be a QVBoxLayout. A change to that layout has to be matched here.
        static_cast<QVBoxLayout*>(empty->layout())->insertWidget(3, sub);
        m_messageBox->layout()->addWidget(empty);
        m_stack->setCurrentWidget(m_messageBox);
        m_hasList = false;
        return;
    }
    // setWidget() would delete the old list at once. Taking it out first and using deleteLater()
    // lets a handler still running in one of its cards finish.
    QWidget* old = m_scroll->takeWidget();
    if (old) old->deleteLater();
    m_scroll->setWidget(reportMaxWidth(buildList(result), 960));
    m_stack->setCurrentWidget(m_refresh);
    m_hasList = true;
}

// Builds a new list on every call and leaves ownership to the caller. The headline uses the totals
// that came with the result rather than adding up the sessions, and the cards keep the result's
// order.
QWidget* CashSessionsTab::buildList(const CashSessionsResult& result) {
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("cashSessionsList"));
    auto* v = new QVBoxLayout(list);
    v->setContentsMargins(16, 16, 16, 24);
    v->setSpacing(10);
    v->addWidget(new CashSessionsHeadline(result.totals));
    // Read once, so all cards judge staleness and open time against the same moment.
    const QDateTime now = m_container.read(reportClockProvider).now();
    const AppTheme& theme = widgetTheme(this);
    for (const auto& s : result.sessions) {
        auto* card = new ReportClickRow;
        card->setObjectName(QStringLiteral("cashSessionCard"));
        card->setProperty("pvRole", QStringLiteral("card"));
        auto* h = new QHBoxLayout(card);
        h->setContentsMargins(12, 10, 12, 10);
        h->setSpacing(12);
        const bool stale = s.isStale(now);
        auto* tile = new QLabel;
        tile->setFixedSize(40, 40);
        tile->setAlignment(Qt::AlignCenter);
        // The tile only warns about stale sessions; a shortage or surplus is left to the chip on
        // the right.
        const CashFamily tileFamily = stale ? CashFamily::red : CashFamily::neutral;
        tile->setPixmap(materialIconPixmap(s.isOpen ? QStringLiteral("lock_open") : QStringLiteral("point_of_sale"),
                                           cashFamilyText(tileFamily, this), 22, devicePixelRatioF()));
        tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(cssColor(cashFamilyBackground(tileFamily, this))));
        h->addWidget(tile);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = reportLabel(cashTitle(s), 14, 600);
        // Ignoring the width hint lets a long title be cut instead of widening the card and
        // pushing the chip out. The two lines below do the same.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(title);
        auto* sub = reportLabel(cashSubtitle(s, now), 12);
        sub->setObjectName(QStringLiteral("cashSubtitle"));
        sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(sub);
        auto* third = reportLabel(countNoun(s.saleCount, QStringLiteral("venta"), QStringLiteral("ventas")) + QStringLiteral(" · ") +
                                      formatCLP(s.salesTotalCents),
                                  12, 400, QStringLiteral("muted"));
        third->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(third);
        h->addLayout(texts, 1);
        h->addWidget(new CashDifferenceChip(s, now), 0, Qt::AlignVCenter);
        Container* c = &m_container;
        // The session is captured by copy because s refers into a result that may be replaced
        // before the click. The clock is read again so the detail shows the time of the click, and
        // using card as context ends the connection with it.
        QObject::connect(card, &ReportClickRow::clicked, card, [card, s, c] {
            showCashSessionDetail(card, s, c->read(reportClockProvider).now());
        });
        v->addWidget(card);
    }
    Q_UNUSED(theme);
    v->addStretch(1);
    return list;
}

}  // namespace palvenor
