/*
 * Lists the organisation's terminals with the folios each one holds. TerminalsPage fetches after
 * it opens, after every session change and on refresh, and shows the outcome in a stack as a
 * spinner, an error, an empty message or a scrolling list of TerminalCard widgets. Each fetch
 * carries a number from the page's generation counter, so when several overlap the newest alone
 * may change the view. Cards are snapshots: a new result replaces the whole list instead of
 * updating them.
 */
#include "features/settings/presentation/terminals_page.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/app_theme.h"
#include "core/theme/folio_colors.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/settings/data/terminals_grpc_datasource.h"
#include "features/settings/presentation/settings_form_kit.h"
#include "features/settings/presentation/settings_views.h"
#include "features/sii/domain/sii_exceptions.h"
#include "features/sii/presentation/widgets/folio_display.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

namespace {

QLabel* terminalsMuted(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setProperty("pvRole", QStringLiteral("muted"));
    label->setFont(AppTextStyles::productSub().font());
    return label;
}

// Reuses the muted label and then replaces its font with the tabular variant, so the order of the
// two steps matters.
QLabel* terminalsTabular(const QString& text, const QString& objectName, QWidget* parent) {
    QLabel* label = terminalsMuted(text, objectName, parent);
    label->setFont(AppTextStyles::productSub().tabular().font());
    return label;
}

// The point-of-sale icon on a tonal tile.
class TerminalIconTile : public QWidget {
public:
    explicit TerminalIconTile(QWidget* parent) : QWidget(parent) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& t = widgetTheme(this);
        p.setPen(Qt::NoPen);
        p.setBrush(t.scheme.secondaryContainer);
        p.drawRoundedRect(rect(), 10, 10);
        // The 9-pixel inset on each side leaves 40 - 2 × 9 = 22 pixels, which matches the icon
        // size passed at the end.
        paintMaterialIcon(p, rect().adjusted(9, 9, -9, -9), QStringLiteral("point_of_sale"), t.scheme.onSecondaryContainer, 22);
    }
};

// The amber box of folios left on a deactivated terminal.
class StrandedNotice : public QFrame {
public:
    StrandedNotice(qint64 totalFree, QWidget* parent) : QFrame(parent) {
        setObjectName(QStringLiteral("strandedNotice"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(8);
        m_icon = new QLabel(this);
        m_text = new QLabel(terminalStrandedText(totalFree), this);
        m_text->setObjectName(QStringLiteral("strandedText"));
        m_text->setWordWrap(true);
        row->addWidget(m_icon);
        row->addWidget(m_text, 1);
        restyle();
    }

protected:
    // The colours are worked out from the theme and fixed in a style sheet, so they must be
    // rebuilt when the palette changes. Setting the style sheet can itself cause a palette change,
    // and the flag stops that from calling restyle() again.
    void changeEvent(QEvent* event) override {
        QFrame::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !m_restyling) restyle();
    }

private:
    void restyle() {
        m_restyling = true;
        const AppTheme& t = widgetTheme(this);
        const QColor fg = FolioColors::badgeText(FolioFreeLevel::low, t.scheme);
        const QColor bg = FolioColors::badgeFill(FolioFreeLevel::low, t.scheme);
        // The background is tied to the frame's object name so that it does not spread to the
        // labels, which take just the text colour. The name must match the one set in the
        // constructor.
        setStyleSheet(QStringLiteral("#strandedNotice { background: %1; border-radius: 8px; } QLabel { color: %2; }")
                          .arg(cssColor(bg), cssColor(fg)));
        // A pixmap has its colour drawn in and ignores the style sheet, so the icon is made again
        // with each restyle.
        m_icon->setPixmap(materialIcon(QStringLiteral("info_outline"), fg, 18).pixmap(18, 18));
        m_restyling = false;
    }
    QLabel* m_icon;
    QLabel* m_text;
    bool m_restyling = false;
};

// One document type of a terminal: label and badge, consumed, the first two open blocks, the
// count of the others and of the exhausted ones.
QWidget* terminalDteRow(const TerminalFolioSummary& summary, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("dteRow"));
    box->setProperty("dteCode", summary.dteCode);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(2);
    auto* head = new QHBoxLayout;
    auto* label = new QLabel(dteDocumentLabel(summary.dteCode), box);
    label->setObjectName(QStringLiteral("dteLabel"));
    label->setFont(AppTextStyles::productName().font());
    head->addWidget(label, 1);
    // The level comes from free against total folios and feeds both the badge and its wording,
    // which keeps the two in agreement.
    const FolioFreeLevel level = folioFreeLevel(summary.free(), summary.total());
    auto* badge = new FolioFreeBadge(level, terminalFreeLabel(level, summary.free()), box);
    head->addWidget(badge);
    column->addLayout(head);
    column->addWidget(terminalsTabular(QStringLiteral("Consumidos ") + formatThousands(summary.consumed()),
                                       QStringLiteral("dteConsumed"), box));
    const QList<TerminalFolioBlock> open = summary.openBlocks();
    // With five open blocks the first two get a row each. terminalMoreBlocksText then receives the
    // full count, 5, and not the 3 left over; an empty text from it means no extra line.
    for (int i = 0; i < open.size() && i < 2; ++i) {
        const TerminalFolioBlock& b = open[i];
        column->addWidget(terminalsTabular(formatThousands(b.leaseStart) + QStringLiteral("–") + formatThousands(b.leaseEnd) +
                                               QStringLiteral("  ·  siguiente ") + formatThousands(b.nextFolio),
                                           QStringLiteral("dteBlock"), box));
    }
    const QString more = terminalMoreBlocksText(static_cast<int>(open.size()));
    if (!more.isEmpty()) column->addWidget(terminalsMuted(more, QStringLiteral("dteMore"), box));
    const QString exhausted = terminalExhaustedText(summary.exhaustedBlocks());
    if (!exhausted.isEmpty()) column->addWidget(terminalsMuted(exhausted, QStringLiteral("dteExhausted"), box));
    return box;
}

}  // namespace

// Everything is read from the terminal during construction and nothing is kept. showStore is
// passed on to the meta line; the page sets it when there are no store headings to carry that
// information.
TerminalCard::TerminalCard(const TerminalEntity& terminal, bool showStore, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("terminalCard"));
    setProperty("pvRole", QStringLiteral("card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(new TerminalIconTile(this));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* name = new QLabel(terminal.name, this);
    name->setObjectName(QStringLiteral("terminalName"));
    name->setFont(AppTextStyles::productName().font());
    titles->addWidget(name);
    const QString meta = terminalMetaLine(terminal, showStore);
    if (!meta.isEmpty()) titles->addWidget(terminalsMuted(meta, QStringLiteral("terminalMeta"), this));
    head->addLayout(titles, 1);
    if (!terminal.active) {
        auto* pill = new QLabel(QStringLiteral("DADO DE BAJA"), this);
        pill->setObjectName(QStringLiteral("terminalInactive"));
        pill->setProperty("pvRole", QStringLiteral("muted"));
        pill->setFont(appFont(11, 600));
        head->addWidget(pill, 0, Qt::AlignTop);
    }
    column->addLayout(head);
    // Independent of the inactive pill above: the notice depends on hasStrandedFolios(), the pill
    // on the active flag.
    if (terminal.hasStrandedFolios()) column->addWidget(new StrandedNotice(terminal.totalFree(), this));
    const QList<TerminalFolioSummary> summaries = terminal.folioSummaries();
    if (summaries.isEmpty()) {
        column->addWidget(terminalsMuted(
            QStringLiteral("Sin folios reservados todavía. Se reservan al emitir el primer documento."),
            QStringLiteral("terminalNoBlocks"), this));
    }
    for (const TerminalFolioSummary& s : summaries) column->addWidget(terminalDteRow(s, this));
}

// The spinner must be added first, because reload() selects it by index 0. The first reload waits
// for the event loop and is dropped if the page is destroyed before then.
TerminalsPage::TerminalsPage(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("terminalsPage"));
    m_stack = new QStackedWidget;
    m_stack->addWidget(settingsLoadingView());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsModuleScaffold(container.read(routerProvider), SettingsTab::terminales, m_stack, {}, nullptr, this));
    connect(&container.read(sessionProvider), &StateHolderBase::changed, this, &TerminalsPage::reload);
    QTimer::singleShot(0, this, &TerminalsPage::reload);
}

TerminalsPage::~TerminalsPage() = default;

// Null before the first result, when there is no view to search. An error view or the empty
// message simply yields no cards.
QList<TerminalCard*> TerminalsPage::cards() const {
    return m_current ? m_current->findChildren<TerminalCard*>() : QList<TerminalCard*>();
}

// m_refresh is set just while a non-empty list is the current view, so after an error or an empty
// result a reload goes back to the spinner. Raising the generation makes every earlier fetch out
// of date.
void TerminalsPage::reload() {
    // A list already shown stays while the new one loads.
    if (!m_refresh) m_stack->setCurrentIndex(0);
    startDetached(fetch(QPointer<TerminalsPage>(this), &m_container, ++m_generation));
}

// Static, with the page in a QPointer, because the page can be destroyed while the request runs.
// If a session change starts fetch 2 while fetch 1 is waiting, fetch 1 finds m_generation at 2 and
// returns without touching the page.
QCoro::Task<void> TerminalsPage::fetch(QPointer<TerminalsPage> page, Container* container, quint64 generation) {
    const AuthSessionPtr session = container->read(sessionProvider).session();
    const QString orgId = session ? session->orgId() : QString();
    // Without a session or an organisation nothing is requested and the page shows its empty
    // message.
    if (orgId.isEmpty()) {
        if (page && page->m_generation == generation) page->showTerminals({});
        co_return;
    }
    // Nothing has been awaited yet, so the page that started the fetch still exists and needs no
    // test here.
    page->m_loading = true;
    QString error;
    QList<TerminalEntity> terminals;
    // Failures are turned into a text so that the checks below run once for every outcome. A
    // SiiException supplies its own message, other standard exceptions a general one.
    try {
        auto listing = container->read(terminalsGrpcDatasourceProvider).listTerminals();
        terminals = co_await listing;
    } catch (const SiiException& e) {
        error = e.message();
    } catch (const std::exception&) {
        error = QStringLiteral("No se pudieron cargar los terminales.");
    }
    // An outdated fetch also leaves m_loading alone, since the newer one is responsible for it.
    if (!page || page->m_generation != generation) co_return;
    page->m_loading = false;
    if (!error.isEmpty()) {
        page->showError(error);
    } else {
        page->showTerminals(terminals);
    }
}

// The old view is deleted later because the call can come from within it: a refresh started by
// RefreshArea ends by replacing that same area, and a retry starts in the error view's button.
void TerminalsPage::replaceCurrent(QWidget* next) {
    if (m_current) {
        m_stack->removeWidget(m_current);
        m_current->deleteLater();
    }
    m_current = next;
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
}

void TerminalsPage::showError(const QString& message) {
    // The refresh area is about to be deleted, so the pointer is cleared first.
    m_refresh = nullptr;
    replaceCurrent(new SettingsErrorView(message, [this] { reload(); }));
}

void TerminalsPage::showTerminals(const QList<TerminalEntity>& terminals) {
    if (terminals.isEmpty()) {
        m_refresh = nullptr;
        auto* empty = new QLabel(QStringLiteral("Aún no hay terminales registrados"));
        empty->setObjectName(QStringLiteral("terminalsEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setProperty("pvRole", QStringLiteral("muted"));
        replaceCurrent(empty);
        return;
    }
    QWidget* column = nullptr;
    QVBoxLayout* layout = nullptr;
    auto* scroll = settingsScrollBody(&column, &layout, 20, 10);
    const QList<TerminalStoreGroup> groups = groupTerminalsByStore(terminals);
    // One store needs no heading, so its name goes on the cards instead; with two or more stores
    // the headings carry the names and the cards leave them out.
    const bool headings = groups.size() > 1;
    for (const TerminalStoreGroup& group : groups) {
        if (headings) layout->addWidget(new SectionLabel(group.storeName.toUpper(), true, column));
        for (const TerminalEntity& t : group.terminals) layout->addWidget(new TerminalCard(t, !headings, column));
    }
    layout->addStretch(1);
    // The lambda is not a coroutine itself: it returns fetch's task, which holds its own copies of
    // the page pointer and container, so nothing waits on the captures. If the page is gone it
    // returns a task that finishes at once.
    auto* area = new RefreshArea(scroll, [self = QPointer<TerminalsPage>(this), c = &m_container]() -> QCoro::Task<void> {
        if (!self) return []() -> QCoro::Task<void> { co_return; }();
        return fetch(self, c, ++self->m_generation);
    });
    m_refresh = area;
    replaceCurrent(area);
}

}  // namespace palvenor
