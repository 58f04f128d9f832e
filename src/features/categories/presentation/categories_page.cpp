/*
 * Shows the category tree and the form that creates, edits or deletes one category. The notifier's
 * state drives the page: each change runs render, which picks the spinner, a message or the tree
 * and hands the flattened rows to the model. The delegate paints those rows and the click filter
 * tests the same rectangles, so a click matches what is drawn. Clicks change the selection in the
 * notifier, the expanded set in the page, or open the form in a dialog. When the dialog closes,
 * the page refreshes the list.
 */
#include "features/categories/presentation/categories_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/catalog/presentation/catalog_dialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include "features/catalog/presentation/margin_list_view.h"
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

// ---- slug --------------------------------------------------------------------------------------

namespace {

// The set differs from QChar::isSpace: U+FEFF counts as blank, while U+0085 does not and is
// deleted by toSlug when it stands inside the text.
bool slugIsBlank(char16_t c) {
    return c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u' ' || c == 0x00A0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Knows lowercase letters only, so toSlug lowers the text first. A letter not listed, such as ç,
// comes back unchanged and is then dropped by the ASCII filter.
char16_t slugFold(char16_t c) {
    switch (c) {
    case u'á': case u'à': case u'ä': case u'â': return u'a';
    case u'é': case u'è': case u'ë': case u'ê': return u'e';
    case u'í': case u'ì': case u'ï': case u'î': return u'i';
    case u'ó': case u'ò': case u'ö': case u'ô': return u'o';
    case u'ú': case u'ù': case u'ü': case u'û': return u'u';
    case u'ñ': return u'n';
    default: return c;
    }
}

}  // namespace

// Makes a slug of a-z, 0-9 and single hyphens. " Café & Té -- 2 " is trimmed and lowered, é
// becomes e, & is deleted, and the blanks and hyphens around it collapse, giving "cafe-te-2". A
// name without usable characters gives an empty slug, which the form refuses.
QString toSlug(const QString& name) {
    const QString lower = name.trimmed().toLower();
    // Folded, filtered; each blank run becomes one hyphen and hyphen runs collapse.
    QString out;
    out.reserve(lower.size());
    bool lastHyphen = false;
    for (const QChar qc : lower) {
        const char16_t c = slugFold(qc.unicode());
        char16_t keep = 0;
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            keep = c;
        } else if (c == u'-' || slugIsBlank(c)) {
            keep = u'-';
        } else {
            continue;  // deleted, so the letters around it join ("niños/juguetes" -> "ninosjuguetes")
        }
        if (keep == u'-') {
            // lastHyphen is left alone when a character is deleted, so the two blanks in "a & b"
            // still count as one run and give "a-b".
            if (lastHyphen) continue;
            lastHyphen = true;
        } else {
            lastHyphen = false;
        }
        out.append(QChar(keep));
    }
    // Trimming the name is not enough: in "& co" the deleted sign leaves the blank in front,
    // giving "-co". Runs are already collapsed, so one hyphen at most stands at each end.
    if (out.startsWith(QLatin1Char('-'))) out.remove(0, 1);
    if (out.endsWith(QLatin1Char('-'))) out.chop(1);
    return out;
}

// ---- tree ---------------------------------------------------------------------------------------

namespace {
// Walks depth first, so a parent comes directly before its visible descendants. Children of a
// collapsed node are skipped with their whole subtree, even where a deeper id is in the expanded
// set.
void categoryCollectRows(const QList<CategoryNode>& nodes, const QSet<QString>& expanded, int depth,
                         QList<CategoryTreeRow>& out) {
    for (const CategoryNode& n : nodes) {
        out.append({&n, depth});
        if (!n.children.isEmpty() && expanded.contains(n.category.id)) {
            categoryCollectRows(n.children, expanded, depth + 1, out);
        }
    }
}
}  // namespace

// The rows hold pointers to the nodes of tree, not copies. They are valid only while that tree
// exists and its lists are not modified.
QList<CategoryTreeRow> visibleCategoryRows(const QList<CategoryNode>& tree, const QSet<QString>& expanded) {
    QList<CategoryTreeRow> out;
    categoryCollectRows(tree, expanded, 0, out);
    return out;
}

// A full reset, because expanding one node can change any number of rows. The reset makes the view
// forget its current index, so the chosen category is kept here as an id and not in the view's own
// selection.
void CategoryTreeModel::setRows(QList<CategoryTreeRow> rows, QSet<QString> expanded, std::optional<QString> selected) {
    beginResetModel();
    m_rows = std::move(rows);
    m_expanded = std::move(expanded);
    m_selected = std::move(selected);
    endResetModel();
}

// An invalid QModelIndex has row -1 and so gives null; callers can pass index.row() without
// testing the index first.
const CategoryTreeRow* CategoryTreeModel::rowAt(int row) const {
    if (row < 0 || row >= m_rows.size()) return nullptr;
    return &m_rows[row];
}

// A flat list: the depth is only a number in the row, so an item reports no children of its own.
int CategoryTreeModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant CategoryTreeModel::data(const QModelIndex& index, int role) const {
    const CategoryTreeRow* r = rowAt(index.row());
    if (!r) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return r->node->category.name;
    if (role == Qt::UserRole) return r->node->category.id;
    return {};
}

// Each level indents by 28 pixels, the width of the expander itself. For a row at (0, 0) that is
// 48 high, depth 2 gives x = 16 + 56 = 72 and y = 10.
QRect CategoryTreeDelegate::expanderRect(const QRect& row, int depth) {
    return QRect(row.left() + 16 + 28 * depth, row.top() + (row.height() - 28) / 2, 28, 28);
}

// Measured from the right edge, so depth does not move it. QRect::right() is left + width - 1: a
// row 600 wide starting at 0 has right 599, and the button starts at x = 547.
QRect CategoryTreeDelegate::editRect(const QRect& row) {
    return QRect(row.right() - 16 - 36, row.top() + (row.height() - 36) / 2, 36, 36);
}

// The taller row makes room for the description line. The test for a description must stay the
// same as in paint, or the second line would be drawn in a row that is too low for it.
QSize CategoryTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const CategoryTreeRow* r = m_model->rowAt(index.row());
    const bool described = r && r->node->category.description && !r->node->category.description->isEmpty();
    return QSize(option.rect.width(), described ? 60 : 48);
}

// Draws one row from left to right: background, expander or dot, icon, name with badge, edit icon,
// and the description below. Positions come from expanderRect and editRect, which the click filter
// uses too, so move a control there and not here.
void CategoryTreeDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const CategoryTreeRow* r = m_model->rowAt(index.row());
    if (!r) return;
    const CategoryEntity& c = r->node->category;
    const AppTheme& theme = widgetTheme(option.widget);
    const bool selected = m_model->isSelected(c.id);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Selection is tested first, so the selected row does not change its colour under the mouse.
    if (selected) {
        QColor tint = theme.scheme.primary;
        tint.setAlphaF(0.10);
        p->fillRect(option.rect, tint);
    } else if (option.state & QStyle::State_MouseOver) {
        p->fillRect(option.rect, theme.hoverOverlay);
    }
    const QRect expander = expanderRect(option.rect, r->depth);
    const bool parent = !r->node->children.isEmpty();
    if (parent) {
        paintMaterialIcon(*p, expander, m_model->isExpanded(c.id) ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"),
                          theme.scheme.onSurfaceVariant, 22);
    } else {
        p->setPen(Qt::NoPen);
        p->setBrush(theme.scheme.outline);
        p->drawEllipse(expander.center(), 3, 3);
    }
    const QRect icon(expander.right() + 4, option.rect.top() + (option.rect.height() - 24) / 2, 24, 24);
    paintMaterialIcon(*p, icon, parent ? QStringLiteral("folder") : QStringLiteral("label"),
                      selected ? theme.scheme.primary : theme.scheme.onSurfaceVariant, 20);
    const QRect edit = editRect(option.rect);
    paintMaterialIcon(*p, edit, QStringLiteral("edit"), theme.scheme.onSurfaceVariant, 20);
    const int left = icon.right() + 10;
    // The space left between the icon and the edit button. In a row 600 wide at depth 0 the icon
    // ends at 70, so left is 80 and width is 547 - 8 - 80 = 459.
    const int width = edit.left() - 8 - left;
    const bool described = c.description && !c.description->isEmpty();
    QFont nameFont = appFont(14, selected ? 600 : 500);
    p->setFont(nameFont);
    QColor nameColor = theme.scheme.onSurface;
    if (!c.active) nameColor.setAlphaF(0.5);
    p->setPen(nameColor);
    // The badge is 62 wide plus a gap of 8. Reserving 70 before the name is shortened keeps the
    // badge in front of the edit icon; with width 459 the name gets 389.
    const int badgeW = c.active ? 0 : 70;
    const QString name = p->fontMetrics().elidedText(c.name, Qt::ElideRight, std::max(20, width - badgeW));
    const int nameH = p->fontMetrics().height();
    // With a description the name starts 8 pixels below the top and the second line follows it;
    // without one the name is centred in the row.
    const int top = described ? option.rect.top() + 8 : option.rect.top() + (option.rect.height() - nameH) / 2;
    p->drawText(QRect(left, top, width, nameH), Qt::AlignLeft | Qt::AlignVCenter, name);
    if (!c.active) {
        // Measured while the name's font is still set. After the switch to the smaller badge font
        // the same call would give too short a width, and the badge would cover the end of the
        // name.
        const int x = left + p->fontMetrics().horizontalAdvance(name) + 8;
        const QRect badge(x, top + (nameH - 18) / 2, 62, 18);
        p->setPen(Qt::NoPen);
        p->setBrush(theme.scheme.surfaceVariant);
        p->drawRoundedRect(badge, 9, 9);
        p->setPen(theme.scheme.onSurfaceVariant);
        p->setFont(appFont(10, 700));
        p->drawText(badge, Qt::AlignCenter, QStringLiteral("INACTIVA"));
    }
    if (described) {
        p->setFont(appFont(12, 400));
        p->setPen(theme.scheme.onSurfaceVariant);
        p->drawText(QRect(left, top + nameH + 2, width, p->fontMetrics().height()), Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(*c.description, Qt::ElideRight, width));
    }
    p->restore();
}

// ---- page --------------------------------------------------------------------------------------

namespace {

// Clicks on the rows: the expander, the edit button, or the row itself.
class CategoryClickFilter : public QObject {
public:
    CategoryClickFilter(CategoriesPage* page, QListView* view) : QObject(page), m_page(page), m_view(view) {}

protected:
    // Acts on the release of the button and maps the point to one of three actions. A release
    // outside the rows finds no row and goes on to the view.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonRelease) return false;
        auto* me = static_cast<QMouseEvent*>(event);
        const QPoint at = me->position().toPoint();
        const QModelIndex index = m_view->indexAt(at);
        const CategoryTreeRow* r = m_page->model()->rowAt(index.row());
        if (!r) return false;
        const QRect rect = m_view->visualRect(index);
        // A copy is needed: toggling or tapping leads to render, which replaces the rows that r
        // points into.
        const QString id = r->node->category.id;
        // Counts only for a row with children. On a leaf the dot in the same place is no control,
        // so a click there falls through to the row.
        if (!r->node->children.isEmpty() && CategoryTreeDelegate::expanderRect(rect, r->depth).contains(at)) {
            m_page->toggleExpanded(id);
        } else if (CategoryTreeDelegate::editRect(rect).contains(at)) {
            m_page->openForm(r->node->category);
        } else {
            m_page->tapRow(id);
        }
        // Keeps the release from the view. In a style that activates items on a single click, the
        // view would otherwise emit activated too, and the second tapRow would undo the first.
        return true;
    }

private:
    CategoriesPage* m_page;
    QListView* m_view;
};

}  // namespace

CategoriesPage::CategoriesPage(Container& container, Frame frame, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(container.readShared(categoriesNotifierProvider)) {
    setObjectName(QStringLiteral("categoriesPage"));
    const AppTheme& theme = widgetTheme(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setProperty("pvRole", QStringLiteral("appBar"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 16, 8);
    if (frame == Frame::Route) {
        auto* back = new QToolButton(bar);
        back->setObjectName(QStringLiteral("categoriesBack"));
        back->setToolTip(QStringLiteral("Volver"));
        back->setAutoRaise(true);
        back->setIcon(materialIcon(QStringLiteral("arrow_back"), theme.appBar.foreground, 22));
        connect(back, &QToolButton::clicked, this, [this] {
            AppRouter& router = m_container.read(routerProvider);
            // With nothing to go back to, for example when this route was opened directly, the
            // catalog is shown instead.
            if (!router.pop()) router.go(QStringLiteral("/catalog"));
        });
        barRow->addWidget(back);
    }
    auto* title = new QLabel(QStringLiteral("Categorías"), bar);
    title->setProperty("pvRole", QStringLiteral("pageTitle"));
    barRow->addWidget(title, 1);
    column->addWidget(bar);

    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 8, 0, 0);
    m_count = new QLabel(body);
    m_count->setObjectName(QStringLiteral("categoriesCount"));
    m_count->setProperty("pvRole", QStringLiteral("muted"));
    m_count->setContentsMargins(16, 0, 16, 0);
    bodyColumn->addWidget(m_count);
    m_selectionBar = new QWidget(body);
    m_selectionBar->setObjectName(QStringLiteral("categoriesSelection"));
    {
        auto* row = new QHBoxLayout(m_selectionBar);
        row->setContentsMargins(16, 0, 8, 0);
        auto* arrow = new QLabel(m_selectionBar);
        setMaterialIcon(arrow, QStringLiteral("subdirectory_arrow_right"), theme.scheme.primary, 18);
        row->addWidget(arrow);
        m_selectionText = new QLabel(m_selectionBar);
        row->addWidget(m_selectionText, 1);
        m_clearSelection = new QToolButton(m_selectionBar);
        m_clearSelection->setObjectName(QStringLiteral("categoriesDeselect"));
        m_clearSelection->setToolTip(QStringLiteral("Deseleccionar"));
        m_clearSelection->setAutoRaise(true);
        m_clearSelection->setIcon(materialIcon(QStringLiteral("close"), theme.scheme.onSurfaceVariant, 18));
        connect(m_clearSelection, &QToolButton::clicked, this, [this] {
            // There is no separate way to clear: selecting the id that is already selected turns
            // it off.
            if (const auto* l = m_notifier->loaded(); l && l->selectedId) m_notifier->select(*l->selectedId);
        });
        row->addWidget(m_clearSelection);
    }
    bodyColumn->addWidget(m_selectionBar);
    m_stack = new QStackedWidget(body);
    m_loading = new QWidget;
    {
        auto* l = new QVBoxLayout(m_loading);
        l->addWidget(new BusySpinner(32, 3, m_loading), 0, Qt::AlignCenter);
    }
    // One page for two cases, a failed load and an empty list. render sets the text and shows the
    // retry button for the failure only.
    m_message = new QWidget;
    {
        auto* l = new QVBoxLayout(m_message);
        l->addStretch(1);
        m_messageText = new QLabel(m_message);
        m_messageText->setObjectName(QStringLiteral("categoriesMessage"));
        m_messageText->setAlignment(Qt::AlignCenter);
        m_messageText->setWordWrap(true);
        l->addWidget(m_messageText);
        m_retry = new QPushButton(QStringLiteral("Reintentar"), m_message);
        connect(m_retry, &QPushButton::clicked, this, [this] { startDetached(m_notifier->load(orgId())); });
        l->addWidget(m_retry, 0, Qt::AlignCenter);
        l->addStretch(2);
    }
    m_model = new CategoryTreeModel(this);
    m_view = new MarginListView;
    m_view->setObjectName(QStringLiteral("categoriesTree"));
    m_view->setModel(m_model);
    m_view->setItemDelegate(new CategoryTreeDelegate(m_model, m_view));
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setMouseTracking(true);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    static_cast<MarginListView*>(m_view)->setViewportMargins(0, 0, 0, 88);  // the floating button covers no row
    // Installed on the viewport, because that is the widget which receives an item view's mouse
    // events; the positions are then in the coordinates indexAt expects.
    m_view->viewport()->installEventFilter(new CategoryClickFilter(this, m_view));
    connect(m_view, &QListView::activated, this, [this](const QModelIndex& i) {
        if (const CategoryTreeRow* r = m_model->rowAt(i.row())) tapRow(r->node->category.id);
    });
    // The callback owns a reference to the notifier and only watches the page, so a refresh can
    // still start and finish without reading a page that has been destroyed.
    auto* refresh = new RefreshArea(m_view, [n = m_notifier, self = QPointer<CategoriesPage>(this)] {
        return n->refresh(self ? self->orgId() : QString());
    });
    // The order matters: render reaches the list by index 2, since the refresh area is not kept in
    // a member. Insert other pages after it or change that index.
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_message);
    m_stack->addWidget(refresh);
    bodyColumn->addWidget(m_stack, 1);
    column->addWidget(new DesktopConstrained(body), 1);

    m_new = new QPushButton(this);
    m_new->setObjectName(QStringLiteral("categoriesNew"));
    m_new->setMinimumHeight(52);
    m_new->setIcon(materialIcon(QStringLiteral("add"), theme.filledButton.foreground, 22));
    m_new->setCursor(Qt::PointingHandCursor);
    connect(m_new, &QPushButton::clicked, this, [this] { openForm(std::nullopt); });
    // The notifier is shared through the container and can outlive this page. With the page as the
    // receiver, the connection ends when the page is destroyed.
    connect(m_notifier.get(), &StateHolderBase::changed, this, &CategoriesPage::render);
    // The notifier may already hold a state from before this page existed, and no signal announces
    // that one. It runs last because render uses the widgets created above.
    render();
}

QString CategoriesPage::orgId() const {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

void CategoriesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_loadedOnce) {
        // Set before the load is started, so showing the same page object again, after it was
        // hidden for instance, does not load a second time.
        m_loadedOnce = true;
        // Every visit starts afresh: spinner, no selection, the server's list.
        QTimer::singleShot(0, this, [this] { startDetached(m_notifier->load(orgId())); });
    }
}

void CategoriesPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeNewButton();
}

// The button floats outside the layouts, so nothing else moves it: it is placed after each resize
// and each change of its text. In a page of 800 by 600, a button of 200 by 52 goes to (584, 532).
// Its size is adjusted first because the position depends on it.
void CategoriesPage::placeNewButton() {
    m_new->adjustSize();
    m_new->move(width() - m_new->width() - 16, height() - m_new->height() - 16);
    m_new->raise();
}

QString CategoriesPage::shownMessage() const {
    // Empty while the spinner or the tree is shown, even though the label may still hold an
    // earlier text.
    return m_stack->currentWidget() == m_message ? m_messageText->text() : QString();
}

void CategoriesPage::toggleExpanded(const QString& id) {
    // QSet::remove returns whether the id was there, so one call both tests and collapses. The set
    // belongs to the page and not to the state, so open branches stay open when the list is loaded
    // again.
    if (!m_expanded.remove(id)) m_expanded.insert(id);
    render();
}

void CategoriesPage::tapRow(const QString& id) { m_notifier->select(id); }

// Brings the widgets in line with the notifier's state and the expanded set. The parts around the
// stack are set first, for each state; after that, loading, failure and the empty list each choose
// their page and return, which leaves the tree for the end.
void CategoriesPage::render() {
    const CategoriesState& state = m_notifier->state();
    const CategoriesLoaded* loaded = std::get_if<CategoriesLoaded>(&state);
    // The selected parent's name, when the list still holds it.
    std::optional<QString> selectedName;
    if (loaded && loaded->selectedId) {
        for (const CategoryEntity& c : loaded->categories) {
            if (c.id == *loaded->selectedId) {
                selectedName = c.name;
                break;
            }
        }
    }
    // Without a selected name, also while loading or after a failure, the button offers a plain
    // new category. The text changes the button's width, hence the placing right after it.
    m_new->setText(selectedName ? QStringLiteral("Subcategoría de \"") + *selectedName + QLatin1Char('"')
                                : QStringLiteral("Nueva categoría"));
    placeNewButton();
    m_count->setVisible(loaded != nullptr);
    m_selectionBar->setVisible(selectedName.has_value());
    if (selectedName) m_selectionText->setText(QStringLiteral("Padre seleccionado: ") + *selectedName);
    if (std::holds_alternative<CategoriesLoading>(state)) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    if (const auto* failure = std::get_if<CategoriesFailure>(&state)) {
        m_messageText->setText(failure->message);
        m_retry->show();
        m_stack->setCurrentWidget(m_message);
        return;
    }
    // loaded cannot be null here: the two other states have already returned.
    m_count->setText(QString::number(loaded->categories.size()) + QStringLiteral(" categorías"));
    if (loaded->tree.isEmpty()) {
        m_messageText->setText(QStringLiteral("Aún no hay categorías.\nCrea la primera."));
        m_retry->hide();
        m_stack->setCurrentWidget(m_message);
        return;
    }
    // The model gets the same expanded set that was used to flatten the tree, so the arrows it
    // paints agree with the rows that are present.
    m_model->setRows(visibleCategoryRows(loaded->tree, m_expanded), m_expanded, loaded->selectedId);
    m_stack->setCurrentWidget(m_stack->widget(2));
}

// Edits the category passed in, or creates a new one under the selected parent when there is none.
// While a form is open, further calls do nothing, so two clicks cannot open two dialogs.
void CategoriesPage::openForm(std::optional<CategoryEntity> category) {
    if (m_formOpen) return;
    std::optional<QString> parentId;
    if (!category) {
        if (const auto* l = m_notifier->loaded()) parentId = l->selectedId;
    }
    startDetached(runForm(QPointer<CategoriesPage>(this), &m_container, std::move(category), std::move(parentId)));
}

// Static, because the page can be destroyed while the dialog is open; the page is read again only
// after its pointer has been tested.
QCoro::Task<void> CategoriesPage::runForm(QPointer<CategoriesPage> page, Container* container,
                                          std::optional<CategoryEntity> category, std::optional<QString> parentId) {
    // Runs before openForm returns, since a QCoro task executes at once up to its first
    // suspension. The guard in openForm depends on that.
    page->m_formOpen = true;
    auto task = openCategoryFormDialog(page, *container, std::move(category), std::move(parentId));
    co_await task;
    if (!page) co_return;
    // Cleared before the signal, so a slot connected to formClosed can open the form again. The
    // refresh below follows a cancelled form as well as a saved one.
    page->m_formOpen = false;
    Q_EMIT page->formClosed();
    // Keeps the selection and shows no spinner.
    startDetached(page->m_notifier->refresh(page->orgId()));
}

// ---- form --------------------------------------------------------------------------------------

CategoryFormPage::CategoryFormPage(Container& container, std::optional<CategoryEntity> category,
                                   std::optional<QString> parentId, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_category(std::move(category)),
      m_parentId(std::move(parentId)),
      m_notifier(makeCategoryFormNotifier(container)) {
    setObjectName(QStringLiteral("categoryFormPage"));
    const AppTheme& theme = widgetTheme(this);
    const FormPageFrame frame = buildFormPageFrame(
        this, true, m_category ? QStringLiteral("Editar categoría") : QStringLiteral("Nueva categoría"),
        m_category.has_value());
    // Stays without effect for a new category, which has nothing to delete; setBusy tests m_delete
    // for that reason.
    if (frame.deleteButton) {
        m_delete = frame.deleteButton;
        m_delete->setObjectName(QStringLiteral("categoryDelete"));
        connect(m_delete, &QToolButton::clicked, this, [this] { startDetached(confirmDelete()); });
    }
    QWidget* host = frame.host;
    QVBoxLayout* form = frame.rows;

    if (m_category && !m_category->path.isEmpty()) {
        auto* pathBox = new QFrame(host);
        pathBox->setProperty("pvRole", QStringLiteral("panelFill"));
        auto* row = new QHBoxLayout(pathBox);
        auto* icon = new QLabel(pathBox);
        setMaterialIcon(icon, QStringLiteral("account_tree"), theme.scheme.onSurfaceVariant, 18);
        row->addWidget(icon);
        auto* path = new QLabel(m_category->path, pathBox);
        path->setObjectName(QStringLiteral("categoryPath"));
        row->addWidget(path, 1);
        form->addWidget(pathBox);
    }
    const FormTextRow nameRow = addFormTextRow(form, host, QStringLiteral("Nombre *"), QStringLiteral("categoryName"), true);
    m_name = nameRow.field;
    m_nameError = nameRow.error;
    const FormTextRow slugRow = addFormTextRow(form, host, QStringLiteral("Slug *"), QStringLiteral("categorySlug"), true);
    m_slug = slugRow.field;
    m_slugError = slugRow.error;
    form->addWidget(formNote(QStringLiteral("Identificador legible (se genera automáticamente)"), host));
    m_description =
        addFormTextRow(form, host, QStringLiteral("Descripción"), QStringLiteral("categoryDescription"), false).field;
    m_order = addFormTextRow(form, host, QStringLiteral("Orden"), QStringLiteral("categoryOrder"), false).field;
    // Lets digits only be typed, with no sign. The pattern also accepts an empty field, which
    // submit reads as 0.
    m_order->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_order));
    m_order->setInputMethodHints(Qt::ImhDigitsOnly);
    form->addWidget(formNote(QStringLiteral("Menor número = aparece primero"), host));
    // The box exists only while editing. A new category has none and is submitted as active, so
    // later uses of m_active test the pointer.
    if (m_category) {
        m_active = new QCheckBox(QStringLiteral("Categoría activa"), host);
        m_active->setObjectName(QStringLiteral("categoryActive"));
        form->addWidget(formCheckRow(m_active, QStringLiteral("Las categorías inactivas no aparecen en el listado"), host));
    }
    m_submit = new QPushButton(m_category ? QStringLiteral("Guardar cambios") : QStringLiteral("Crear categoría"), host);
    m_submit->setObjectName(QStringLiteral("categorySubmit"));
    connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
    addFormSubmit(form, m_submit);
    m_snack = new SnackBar(this);

    m_name->setText(m_category ? m_category->name : QString());
    m_slug->setText(m_category ? m_category->slug : QString());
    m_description->setText(m_category ? m_category->description.value_or(QString()) : QString());
    m_order->setText(m_category ? QString::number(m_category->sortOrder) : QStringLiteral("0"));
    if (m_active) m_active->setChecked(m_category->active);
    // The automatic slug follows changes of the name's text from now on, until the slug is typed
    // in; filling the fields above did not touch it, and moving the cursor never replaces a stored
    // slug.
    connect(m_name, &QLineEdit::textChanged, this, [this] {
        if (!m_slugEdited) m_slug->setText(toSlug(m_name->text()));
    });
    // textEdited fires for the user's typing but not for setText, so the slug filled in from the
    // name does not count as edited. Clearing the slug by hand does count and ends the automatic
    // filling.
    connect(m_slug, &QLineEdit::textEdited, this, [this] { m_slugEdited = true; });
    connect(m_name, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(m_notifier.get(), &StateHolderBase::changed, this, &CategoryFormPage::onState);
}

bool CategoryFormPage::eventFilter(QObject* watched, QEvent* event) { return QWidget::eventFilter(watched, event); }

// Uses isHidden and not isVisible: a label inside a window that is not on screen is invisible
// without being hidden, and its error would then be missed.
QString CategoryFormPage::nameError() const { return m_nameError->isHidden() ? QString() : m_nameError->text(); }
QString CategoryFormPage::slugError() const { return m_slugError->isHidden() ? QString() : m_slugError->text(); }

// Validates the fields and starts saving. It returns the values handed to the notifier, or nothing
// when a save is already running or a required field is blank; a returned value does not mean the
// save succeeded, as the outcome arrives through onState.
std::optional<CategoryFormValues> CategoryFormPage::submit() {
    if (m_notifier->isLoading()) return std::nullopt;
    const QString name = m_name->text().trimmed();
    const QString slug = m_slug->text().trimmed();
    // Both fields are checked before returning, so two blank fields show both errors at once. An
    // empty text clears the error of an earlier attempt.
    showFieldError(m_nameError, m_name, name.isEmpty() ? QStringLiteral("El nombre es obligatorio") : QString());
    showFieldError(m_slugError, m_slug, slug.isEmpty() ? QStringLiteral("El slug es obligatorio") : QString());
    if (name.isEmpty() || slug.isEmpty()) return std::nullopt;
    CategoryFormValues v;
    v.id = m_category ? std::optional<QString>(m_category->id) : std::nullopt;
    // The form cannot move a category: an edited one keeps its parent.
    v.parentId = m_category ? m_category->parentId : m_parentId;
    v.name = name;
    v.slug = slug;
    const QString description = m_description->text().trimmed();
    // A blank description is left unset and not sent on as an empty text.
    if (!description.isEmpty()) v.description = description;
    bool ok = false;
    const qint64 order = m_order->text().trimmed().toLongLong(&ok);
    // An empty field and a number too large for 64 bits both fail to parse and become 0, so the
    // order never blocks a save.
    v.sortOrder = ok ? order : 0;
    v.active = m_active ? m_active->isChecked() : true;
    startDetached(m_notifier->save(v));
    return v;
}

QCoro::Task<void> CategoryFormPage::confirmDelete() {
    if (!m_category) co_return;
    QPointer<CategoryFormPage> self(this);
    // Copied before the question is shown: once the await returns, the page and its m_category may
    // no longer exist.
    const QString id = m_category->id;
    auto asking = ConfirmDialog::ask(this, QStringLiteral("Eliminar categoría"),
                                     QStringLiteral("¿Seguro que deseas eliminar \"") + m_category->name +
                                         QStringLiteral("\"?\nLa categoría quedará inactiva."),
                                     QStringLiteral("Eliminar"), true);
    const bool yes = co_await asking;
    // The page is checked after the answer, since it can be closed while the question is open.
    if (!yes || !self) co_return;
    startDetached(self->m_notifier->remove(id));
}

// Locks the form while the notifier works and opens it again afterwards. The button's text is set
// on both paths, so the dots do not remain after a failure.
void CategoryFormPage::setBusy(bool busy) {
    for (QWidget* w : std::initializer_list<QWidget*>{m_name, m_slug, m_description, m_order, m_submit}) {
        w->setEnabled(!busy);
    }
    if (m_active) m_active->setEnabled(!busy);
    if (m_delete) m_delete->setEnabled(!busy);
    m_submit->setText(busy ? QStringLiteral("…")
                           : (m_category ? QStringLiteral("Guardar cambios") : QStringLiteral("Crear categoría")));
}

// Reacts to the notifier: a finished save or deletion asks the owner to close the form, and a
// failure is shown while the typed values stay in place.
void CategoryFormPage::onState() {
    const CategoryFormState& state = m_notifier->state();
    // Comes first so that each state other than loading unlocks the fields, which lets the user
    // correct them after a failure.
    setBusy(std::holds_alternative<CategoryFormLoading>(state));
    if (std::holds_alternative<CategoryFormSuccess>(state) || std::holds_alternative<CategoryFormDeleted>(state)) {
        Q_EMIT closeRequested();
        return;
    }
    if (const auto* failure = std::get_if<CategoryFormFailure>(&state)) {
        // Shown before the reset: failure points into the notifier's state, and the reset may
        // replace it.
        m_snack->showError(failure->message);
        m_notifier->reset();
    }
}

// Shows the form in its own dialog and finishes when that dialog has closed, whether by saving,
// deleting or cancelling. The result is not reported, so the caller has to read the list again to
// see a change.
QCoro::Task<void> openCategoryFormDialog(QWidget* context, Container& container, std::optional<CategoryEntity> category,
                                         std::optional<QString> parentId) {
    QPointer<CatalogDialog> dialog = new CatalogDialog(context, QSize(600, 700));
    auto* form = new CategoryFormPage(container, std::move(category), std::move(parentId));
    dialog->setPage(form);
    // The form does not know the dialog it sits in; its request to close is connected to accept
    // here.
    QObject::connect(form, &CategoryFormPage::closeRequested, dialog.data(), &QDialog::accept);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    // The dialog can be destroyed with its context during the wait, hence the guarded pointer.
    // deleteLater leaves the deletion to the event loop, after the dialog's own handlers have
    // returned.
    if (dialog) dialog->deleteLater();
}

}  // namespace palvenor
