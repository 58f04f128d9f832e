/*
 * Lays out a sheet for choosing one row: a header with two buttons, a search field, and a stack
 * that shows a spinner, a message or the rows. Its buttons and rows only emit signals; searching,
 * loading and closing are left to the owner, which reports back through showLoading, showMessage
 * and showRows. The three views share one stack, so showing one replaces the others without
 * clearing what they hold.
 */
#include "core/widgets/shared/picker_sheet.h"

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace palvenor {

namespace {
// A list whose bottom margin leaves room under the last row.
class PickerSheetList : public QListView {
public:
    using QListView::QListView;
    using QListView::setViewportMargins;
};
}  // namespace

PickerSheet::PickerSheet(const Setup& setup, QWidget* parent) : BottomSheet(parent) {
    setObjectName(setup.name + QStringLiteral("Sheet"));
    setHeightFraction(kInitialFraction);
    const AppTheme& theme = widgetTheme(this);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 8, 0);
    auto* title = new QLabel(setup.title, panel());
    title->setFont(appFont(16, 600));
    // The title takes the spare width, which pushes both buttons to the right edge.
    header->addWidget(title, 1);
    m_new = new QPushButton(QStringLiteral("Nueva"), panel());
    m_new->setObjectName(setup.name + QStringLiteral("New"));
    m_new->setProperty("variant", QStringLiteral("text"));
    m_new->setIcon(materialIcon(QStringLiteral("add"), theme.scheme.primary, 18));
    connect(m_new, &QPushButton::clicked, this, &PickerSheet::newRequested);
    header->addWidget(m_new);
    m_none = new QPushButton(setup.noneLabel, panel());
    m_none->setObjectName(setup.name + QStringLiteral("None"));
    m_none->setProperty("variant", QStringLiteral("text"));
    connect(m_none, &QPushButton::clicked, this, &PickerSheet::noneRequested);
    header->addWidget(m_none);
    body()->addLayout(header);

    m_search = new SearchTextField(setup.searchHint, setup.focusSearch, panel());
    m_search->setObjectName(setup.name + QStringLiteral("Search"));
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 4, 16, 8);
    searchRow->addWidget(m_search);
    body()->addLayout(searchRow);

    m_stack = new QStackedWidget(panel());
    // The pages are made without a parent; m_stack adopts them when they are added below.
    m_spinner = new QWidget;
    {
        auto* l = new QVBoxLayout(m_spinner);
        l->addWidget(new BusySpinner(28, 3, m_spinner), 0, Qt::AlignCenter);
    }
    m_messageView = new QWidget;
    {
        auto* l = new QVBoxLayout(m_messageView);
        l->addStretch(1);
        m_message = new QLabel(m_messageView);
        m_message->setObjectName(setup.name + QStringLiteral("Message"));
        m_message->setAlignment(Qt::AlignCenter);
        m_message->setWordWrap(true);
        m_message->setContentsMargins(24, 0, 24, 0);
        l->addWidget(m_message);
        m_retry = new QPushButton(QStringLiteral("Reintentar"), m_messageView);
        m_retry->setObjectName(setup.name + QStringLiteral("Retry"));
        m_retry->hide();
        connect(m_retry, &QPushButton::clicked, this, &PickerSheet::retryRequested);
        l->addWidget(m_retry, 0, Qt::AlignCenter);
        l->addStretch(2);
    }
    // Keeps the derived type for the setViewportMargins call below, which QListView has as
    // protected and PickerSheetList makes public. m_list, a plain QListView pointer, could not
    // make that call.
    auto* list = new PickerSheetList;
    m_list = list;
    m_list->setObjectName(setup.name + QStringLiteral("List"));
    m_model = new PickerListModel(this);
    m_list->setModel(m_model);
    // A view does not take ownership of its delegate, so the list is made its parent to have it
    // deleted along.
    m_list->setItemDelegate(new PickerRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one row and use that size for the others, which holds only while the
    // delegate gives all rows the same size.
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // rows cut their texts instead
    // Without tracking, the view gets mouse moves only while a button is held, so rows could not
    // react to the pointer passing over them.
    m_list->setMouseTracking(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setViewportMargins(0, 0, 0, 16);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& i) { Q_EMIT rowChosen(i.row()); });
    // Brings in the keyboard: clicked alone would leave Enter without effect. Both signals report
    // the row's number in the model.
    connect(m_list, &QListView::activated, this, [this](const QModelIndex& i) { Q_EMIT rowChosen(i.row()); });
    m_stack->addWidget(m_spinner);
    m_stack->addWidget(m_messageView);
    m_stack->addWidget(m_list);
    body()->addWidget(m_stack, 1);
    showLoading();
}

// The label keeps its text after the stack moves on, so the current page decides whether there is
// a message to report.
QString PickerSheet::messageText() const {
    return m_stack->currentWidget() == m_messageView ? m_message->text() : QString();
}

bool PickerSheet::showsRows() const { return m_stack->currentWidget() == m_list; }

void PickerSheet::showLoading() { m_stack->setCurrentWidget(m_spinner); }

void PickerSheet::showMessage(const QString& text, bool error, bool offerRetry) {
    m_message->setText(text);
    m_message->setProperty("pvRole", error ? QStringLiteral("error") : QStringLiteral("muted"));
    // The style sheet looks at pvRole again only when the label is repolished; without this a
    // message after an error would keep the error's look.
    m_message->style()->unpolish(m_message);
    m_message->style()->polish(m_message);
    m_retry->setVisible(offerRetry);
    m_stack->setCurrentWidget(m_messageView);
}

// The model is filled before the list comes forward, so the old rows do not appear in between. A
// count of 0 still shows the list, with no rows; to tell the user that nothing matched, the owner
// calls showMessage instead.
void PickerSheet::showRows(int count, PickerListModel::RowAt rowAt) {
    m_model->setRows(count, std::move(rowAt));
    m_stack->setCurrentWidget(m_list);
}

}  // namespace palvenor
