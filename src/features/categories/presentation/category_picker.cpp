#include "features/categories/presentation/category_picker.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/search_sheet.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/catalog/presentation/catalog_dialog.h"
#include "features/categories/data/category_grpc_datasource.h"
#include "features/categories/presentation/categories_page.h"
#include "features/categories/presentation/category_picker_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include "features/catalog/presentation/margin_list_view.h"
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

QList<CategoryEntity> pickableCategories(const QList<CategoryEntity>& all) {
    QSet<QString> parents;
    for (const CategoryEntity& c : all) {
        if (c.parentId) parents.insert(*c.parentId);
    }
    QList<CategoryEntity> out;
    for (const CategoryEntity& c : all) {
        if (!parents.contains(c.id)) out.append(c);
    }
    return out;
}

QList<CategoryEntity> filterPickableCategories(const QList<CategoryEntity>& offered, const QString& query) {
    const QString q = query.toLower().trimmed();
    if (q.isEmpty()) return offered;
    QList<CategoryEntity> out;
    for (const CategoryEntity& c : offered) {
        if (c.name.toLower().contains(q) || c.path.toLower().contains(q) || c.slug.toLower().contains(q)) out.append(c);
    }
    return out;
}

CategoryPickerSheet::CategoryPickerSheet(Container& container, QWidget* parent)
    : BottomSheet(parent), m_container(container) {
    setObjectName(QStringLiteral("categoryPickerSheet"));
    setHeightFraction(kInitialFraction);
    const AppTheme& theme = widgetTheme(this);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 8, 0);
    auto* title = new QLabel(QStringLiteral("Seleccionar categoría"), panel());
    title->setFont(appFont(16, 600));
    header->addWidget(title, 1);
    m_new = new QPushButton(QStringLiteral("Nueva"), panel());
    m_new->setObjectName(QStringLiteral("categoryPickerNew"));
    m_new->setProperty("variant", QStringLiteral("text"));
    m_new->setIcon(materialIcon(QStringLiteral("add"), theme.scheme.primary, 18));
    connect(m_new, &QPushButton::clicked, this, [this] { startDetached(openNewCategoryForm()); });
    header->addWidget(m_new);
    m_none = new QPushButton(QStringLiteral("Sin categoría"), panel());
    m_none->setObjectName(QStringLiteral("categoryPickerNone"));
    m_none->setProperty("variant", QStringLiteral("text"));
    connect(m_none, &QPushButton::clicked, this, [this] {
        m_choice = CategoryPickerChoice{};
        accept();
    });
    header->addWidget(m_none);
    body()->addLayout(header);
    m_search = new SearchTextField(QStringLiteral("Buscar categoría…"), false, panel());
    m_search->setObjectName(QStringLiteral("categoryPickerSearch"));
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 4, 16, 8);
    searchRow->addWidget(m_search);
    body()->addLayout(searchRow);
    connect(m_search, &SearchTextField::changed, this, [this](const QString& text) { applySearch(text); });
    m_stack = new QStackedWidget(panel());
    m_loading = new QWidget;
    {
        auto* l = new QVBoxLayout(m_loading);
        l->addWidget(new BusySpinner(28, 3, m_loading), 0, Qt::AlignCenter);
    }
    m_messageView = new QWidget;
    {
        auto* l = new QVBoxLayout(m_messageView);
        l->addStretch(1);
        m_message = new QLabel(m_messageView);
        m_message->setObjectName(QStringLiteral("categoryPickerMessage"));
        m_message->setAlignment(Qt::AlignCenter);
        m_message->setProperty("pvRole", QStringLiteral("muted"));
        l->addWidget(m_message);
        m_retry = new QPushButton(QStringLiteral("Reintentar"), m_messageView);
        m_retry->setObjectName(QStringLiteral("categoryPickerRetry"));
        connect(m_retry, &QPushButton::clicked, this, [this] { startDetached(load()); });
        l->addWidget(m_retry, 0, Qt::AlignCenter);
        l->addStretch(2);
    }
    m_model = new PickerListModel(this);
    m_list = new MarginListView;
    m_list->setObjectName(QStringLiteral("categoryPickerList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new PickerRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    static_cast<MarginListView*>(m_list)->setViewportMargins(0, 0, 0, 16);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& i) { choose(i.row()); });
    connect(m_list, &QListView::activated, this, [this](const QModelIndex& i) { choose(i.row()); });
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_messageView);
    m_stack->addWidget(m_list);
    body()->addWidget(m_stack, 1);
    QTimer::singleShot(0, this, [this] { startDetached(load()); });
}

void CategoryPickerSheet::choose(int row) {
    if (row < 0 || row >= m_shown.size()) return;
    m_choice = CategoryPickerChoice{CategoryPickerResult{m_shown[row].id, m_shown[row].path}};
    accept();
}

QString CategoryPickerSheet::messageText() const {
    return m_stack->currentWidget() == m_messageView ? m_message->text() : QString();
}

QCoro::Task<void> CategoryPickerSheet::load() {
    return runLoad(QPointer<CategoryPickerSheet>(this), &m_container);
}

QCoro::Task<void> CategoryPickerSheet::runLoad(QPointer<CategoryPickerSheet> sheet, Container* container) {
    sheet->m_loadingFlag = true;
    sheet->m_error.reset();
    sheet->render();
    std::optional<QList<CategoryEntity>> all;
    try {
        auto task = container->read(categoryGrpcDatasourceProvider).listCategories();
        all = co_await task;
    } catch (...) {
        // Whatever failed, the same short text.
    }
    if (!sheet) co_return;
    if (all) {
        sheet->m_offered = pickableCategories(*all);
        sheet->m_shown = sheet->m_offered;  // a reload shows them all, whatever the field holds
    } else {
        sheet->m_error = QStringLiteral("No se pudieron cargar las categorías.");
    }
    sheet->m_loadingFlag = false;
    sheet->render();
    Q_EMIT sheet->loaded();
}

void CategoryPickerSheet::applySearch(const QString& text) {
    m_shown = filterPickableCategories(m_offered, text);
    render();
}

void CategoryPickerSheet::render() {
    if (m_loadingFlag) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    if (m_error) {
        m_message->setText(*m_error);
        m_retry->show();
        m_stack->setCurrentWidget(m_messageView);
        return;
    }
    if (m_shown.isEmpty()) {
        m_message->setText(m_search->text().isEmpty() ? QStringLiteral("No hay categorías.")
                                                      : QStringLiteral("Sin resultados."));
        m_retry->hide();
        m_stack->setCurrentWidget(m_messageView);
        return;
    }
    const CategoryPickerSheet* self = this;
    m_model->setRows(int(m_shown.size()), [self](int i) {
        const CategoryEntity& c = self->m_shown.at(i);
        return PickerRow{c.name, c.path, QString()};
    });
    m_stack->setCurrentWidget(m_list);
}

QCoro::Task<void> CategoryPickerSheet::openNewCategoryForm() {
    QPointer<CategoryPickerSheet> sheet(this);
    Container* container = &m_container;
    QPointer<CatalogDialog> dialog = new CatalogDialog(this, QSize(600, 700));
    dialog->setPage(new CategoriesPage(*container, CategoriesPage::Frame::Dialog));
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    if (dialog) dialog->deleteLater();
    if (!sheet) co_return;
    // A category made there is offered once it has no subcategories.
    auto reload = sheet->load();
    co_await reload;
}

QCoro::Task<std::optional<CategoryPickerChoice>> showCategoryPicker(QWidget* context, Container& container) {
    QPointer<CategoryPickerSheet> sheet = new CategoryPickerSheet(container, context);
    co_await showUntilClosed(QPointer<QDialog>(sheet.data()));
    if (!sheet) co_return std::nullopt;
    std::optional<CategoryPickerChoice> choice = sheet->result() == QDialog::Accepted ? sheet->choice() : std::nullopt;
    sheet->deleteLater();
    co_return choice;
}

}  // namespace palvenor
