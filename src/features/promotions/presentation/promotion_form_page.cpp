/*
 * Builds and runs the page that creates or edits a promotion. m_s holds the form's state: handlers
 * copy the typed texts into it with syncTexts(), change a field and call refresh(), which updates
 * the controls, rebuilds the scope card and redraws the preview. Pickers and the save are detached
 * coroutines that hold a QPointer to the page and test it after each wait. submit() checks the
 * fields and starts runSave(), which gives the built entity to the shared list notifier; no
 * message back means closed() is emitted, otherwise the message appears in the banner.
 */
#include "features/promotions/presentation/promotion_form_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/catalog/presentation/product_picker_field.h"
#include "features/categories/presentation/categories_notifier.h"
#include "features/promotions/data/promotion_repository.h"
#include "features/promotions/presentation/promotion_form_parts.h"
#include "features/promotions/presentation/promotion_list_notifier.h"
#include "features/services/data/service_repository_impl.h"
#include "features/services/domain/service_repository.h"
#include "features/settings/presentation/org_config_providers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace palvenor {

namespace {

using RewardType = pricing::PromotionRewardType;
using MatchType = pricing::PromotionMatchType;

QLineEdit* promotionFormLine(const QString& objectName, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(objectName);
    e->setMinimumHeight(40);
    return e;
}

ClpPriceFieldOptions promotionFormPriceOptions(const QString& label) {
    ClpPriceFieldOptions options;
    options.label = label;
    return options;
}

// The default branch serves products and also the type all, which has no icon of its own.
QString promotionFormMatchIcon(MatchType type) {
    switch (type) {
    case MatchType::category:
        return QStringLiteral("folder");
    case MatchType::service:
        return QStringLiteral("miscellaneous_services");
    default:
        return QStringLiteral("inventory_2");
    }
}

// A bold section title over a card holding the section's controls.
QVBoxLayout* promotionFormSection(QVBoxLayout* form, QWidget* host, const QString& title, const QString& objectName) {
    auto* heading = new QLabel(title, host);
    heading->setFont(appFont(16, 700));
    form->addSpacing(12);
    form->addWidget(heading);
    auto* card = new QFrame(host);
    card->setObjectName(objectName);
    card->setProperty("pvRole", QStringLiteral("card"));
    auto* l = new QVBoxLayout(card);
    l->setContentsMargins(16, 14, 16, 14);
    l->setSpacing(8);
    form->addWidget(card);
    return l;
}

QPushButton* promotionFormTextButton(const QString& label, const QString& icon, const QString& objectName,
                                     QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setObjectName(objectName);
    b->setProperty("variant", QStringLiteral("text"));
    b->setCursor(Qt::PointingHandCursor);
    // In a dialog, Qt lets Enter press an auto-default button; switching that off keeps Enter in a
    // text field from triggering it.
    b->setAutoDefault(false);
    if (!icon.isEmpty()) b->setIcon(materialIcon(icon, widgetTheme(parent).scheme.primary, 16));
    return b;
}

QPushButton* promotionFormRoundButton(const QString& icon, const QString& objectName, const QString& tip, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(objectName);
    b->setToolTip(tip);
    // The button shows only an icon, so the tooltip text is also the name a screen reader gets.
    b->setAccessibleName(tip);
    b->setProperty("variant", QStringLiteral("text"));
    b->setIcon(materialIcon(icon, widgetTheme(parent).scheme.onSurface, 18));
    b->setFixedSize(36, 36);
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Creates the check box, hands it back through box and returns the widget to put in the layout:
// the box itself, or a row that holds it with its subtitle. Callers must add the returned widget,
// not the box. Passing subtitleOut asks for the row even when the subtitle is null, for a text
// that is filled in later, as the time window's is.
QWidget* promotionFormSwitch(QCheckBox*& box, const QString& label, const QString& objectName, const QString& subtitle,
                             QWidget* parent, QLabel** subtitleOut = nullptr) {
    box = new QCheckBox(label, parent);
    box->setObjectName(objectName);
    box->setCursor(Qt::PointingHandCursor);
    if (subtitle.isNull() && !subtitleOut) {
        return box;
    }
    return formCheckRow(box, subtitle, parent, subtitleOut);
}

}  // namespace

// m_s is read from m_item and not from the parameter, which the move has already emptied, so
// m_item has to be initialised before m_s. Without an item the state starts from its defaults and
// the page is in its "new" form. The body builds every control first and fills the changing ones
// with a single refresh() at the end.
PromotionFormPage::PromotionFormPage(Container& container, std::optional<pricing::PromotionSyncItem> item, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_item(std::move(item)),
      m_s(m_item ? PromotionFormState::fromItem(*m_item) : PromotionFormState{}),
      m_list(container.readShared(promotionListProvider)),
      m_categories(container.readShared(categoriesNotifierProvider)) {
    setObjectName(QStringLiteral("promotionFormPage"));
    // Lets the page itself hold the keyboard focus, so Escape reaches keyPressEvent() even when no
    // field is focused.
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setProperty("pvRole", QStringLiteral("appBar"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 16, 8);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("promotionFormBack"));
    m_back->setToolTip(QStringLiteral("Volver"));
    m_back->setAccessibleName(QStringLiteral("Volver"));
    m_back->setAutoRaise(true);
    barRow->addWidget(m_back);
    m_title = new QLabel(isNew() ? QStringLiteral("Nueva promoción") : QStringLiteral("Editar promoción"), bar);
    m_title->setObjectName(QStringLiteral("promotionFormTitle"));
    m_title->setProperty("pvRole", QStringLiteral("pageTitle"));
    barRow->addWidget(m_title, 1);
    outer->addWidget(bar);
    connect(m_back, &QToolButton::clicked, this, &PromotionFormPage::goBack);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("promotionFormScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* canvas = new QWidget;
    auto* centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(16, 16, 16, 24);
    auto* column = new QWidget(canvas);
    // The column takes nearly all the width through its stretch of 100 against 1 on each side.
    // Once it reaches 800 pixels, the two side stretches share the remainder and keep it centred.
    column->setMaximumWidth(800);
    centre->addStretch(1);
    centre->addWidget(column, 100);
    centre->addStretch(1);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(8);
    m_scroll->setWidget(canvas);
    outer->addWidget(m_scroll, 1);

    m_readOnlyNote = new QLabel(
        QStringLiteral("Esta promoción tiene datos que este programa no sabe leer: no se puede editar aquí."), column);
    m_readOnlyNote->setObjectName(QStringLiteral("promotionReadOnlyNote"));
    m_readOnlyNote->setWordWrap(true);
    m_readOnlyNote->setProperty("pvRole", QStringLiteral("error"));
    m_readOnlyNote->setVisible(m_s.readOnly);
    columnLayout->addWidget(m_readOnlyNote);

    // Everything editable lives in the form host, so a read-only promotion disables it whole.
    m_formHost = new QWidget(column);
    auto* form = new QVBoxLayout(m_formHost);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(8);
    columnLayout->addWidget(m_formHost);
    buildName(form);
    buildReward(form);
    buildConditions(form);
    auto* scopeLayout = promotionFormSection(form, m_formHost, QStringLiteral("Sobre qué se aplica"),
                                             QStringLiteral("promotionScopeCard"));
    // This host stays for the life of the page; rebuildScope() replaces only the content widget
    // inside its layout. The layout must therefore exist before the first refresh().
    m_scope = new QWidget(m_formHost);
    m_scope->setObjectName(QStringLiteral("promotionScope"));
    auto* scopeInner = new QVBoxLayout(m_scope);
    scopeInner->setContentsMargins(0, 0, 0, 0);
    scopeLayout->addWidget(m_scope);
    buildBehaviour(form);
    // A new promotion has no state section, so m_activeSwitch is not created for it and refresh()
    // tests the pointer before use.
    if (!isNew()) buildState(form);
    // Qt passes the disabled state on to children, including those added later, so the scope
    // controls that rebuildScope() creates in a read-only form are disabled too.
    m_formHost->setEnabled(!m_s.readOnly);

    m_banner = new QFrame(column);
    m_banner->setObjectName(QStringLiteral("promotionErrorBanner"));
    {
        auto* row = new QHBoxLayout(m_banner);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        m_bannerIcon = new QLabel(m_banner);
        row->addWidget(m_bannerIcon, 0, Qt::AlignTop);
        m_bannerText = new QLabel(m_banner);
        m_bannerText->setObjectName(QStringLiteral("promotionErrorText"));
        m_bannerText->setWordWrap(true);
        row->addWidget(m_bannerText, 1);
    }
    // The banner belongs to the column and not to the form host, so it is not greyed out with the
    // fields. refresh() shows it when m_error has text.
    m_banner->hide();
    columnLayout->addSpacing(8);
    columnLayout->addWidget(m_banner);

    m_save = new QPushButton(QStringLiteral("Guardar"), column);
    m_save->setObjectName(QStringLiteral("promotionSave"));
    m_save->setMinimumSize(140, 44);
    m_save->setAutoDefault(false);
    m_save->setCursor(Qt::PointingHandCursor);
    // The spinner lies inside the button. While a save runs, refresh() empties the button's text
    // and shows the spinner in its place; the minimum size set above stops the button from
    // collapsing without its text.
    auto* spinnerLayout = new QHBoxLayout(m_save);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    m_saveSpinner = new BusySpinner(18, 2, m_save);
    m_saveSpinner->hide();
    spinnerLayout->addWidget(m_saveSpinner, 0, Qt::AlignCenter);
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    saveRow->addWidget(m_save);
    columnLayout->addSpacing(8);
    columnLayout->addLayout(saveRow);
    columnLayout->addStretch(1);
    m_save->setVisible(!m_s.readOnly);
    connect(m_save, &QPushButton::clicked, this, &PromotionFormPage::submit);

    // Category names, exclusion warnings and the service buttons depend on data that can arrive
    // after the page is built, so a change in either source redraws the form. Having the page as
    // context ends both connections when it is destroyed, although the notifiers live on.
    connect(m_categories.get(), &StateHolderBase::changed, this, [this] { refresh(); });
    connect(&m_container.read(orgSellsProvider), &StateHolderBase::changed, this, [this] { refresh(); });
    // Both calls come last because they use controls from all the sections above, the banner and
    // the save button included.
    applyThemeColours();
    refresh();

    // After the first frame: the categories, and the names of an edited promotion's items.
    QPointer<PromotionFormPage> self(this);
    // The coroutine keeps this plain pointer across its waits, so the container has to outlive the
    // task. The page may go earlier, which is why it is held through a QPointer.
    Container* c = &m_container;
    QTimer::singleShot(0, this, [self, c] {
        if (!self) return;
        startDetached(self->m_categories->load(self->orgId()));
        // Only an edited promotion arrives with bare target ids; in a new one the pickers supply
        // each name together with its id.
        if (self->m_item) startDetached(loadItemNames(self, c, self->m_item->promotion.targets));
    });
}

PromotionFormPage::~PromotionFormPage() = default;

// Read from the session on each call, so it follows the current one; without a session the result
// is an empty string.
QString PromotionFormPage::orgId() const {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

void PromotionFormPage::buildName(QVBoxLayout* form) {
    form->addWidget(formFieldLabel(QStringLiteral("Nombre"), m_formHost));
    m_name = promotionFormLine(QStringLiteral("promotionName"), m_formHost);
    m_name->setText(m_s.name);
    form->addWidget(m_name);
    m_nameError = formErrorLine(m_formHost);
    form->addWidget(m_nameError);
    form->addWidget(formNote(QStringLiteral("Es lo que se imprime en el ticket del cliente"), m_formHost));
    form->addWidget(formFieldLabel(QStringLiteral("Descripción (opcional)"), m_formHost));
    m_description = promotionFormLine(QStringLiteral("promotionDescription"), m_formHost);
    m_description->setText(m_s.description);
    form->addWidget(m_description);
    // Typing removes the error mark at once without checking the text again; submit() is what
    // brings it back. textEdited reports only the user's changes, so setText() above does not
    // trigger it.
    connect(m_name, &QLineEdit::textEdited, this, [this] { showFieldError(m_nameError, m_name, QString()); });
    connect(m_description, &QLineEdit::textEdited, this, &PromotionFormPage::refreshPreview);
}

// The selector, the combo box and the stacked pages all follow m_s.rewardType and m_s.fixedScope.
// Each reward type has its own page, and its fields exist all the time, hidden or not, because
// syncTexts() reads every one of them whichever type is chosen.
void PromotionFormPage::buildReward(QVBoxLayout* form) {
    auto* l = promotionFormSection(form, m_formHost, QStringLiteral("Qué descuenta"), QStringLiteral("promotionRewardCard"));
    QList<PillItem> pills;
    // The percent icon already shows "%": its segment is named in words.
    for (const auto& [type, label] : {std::pair{RewardType::percentage, QStringLiteral("Porcentaje")},
                                      std::pair{RewardType::fixedAmount, QStringLiteral("Monto")},
                                      std::pair{RewardType::freeItems, QStringLiteral("NxM")},
                                      std::pair{RewardType::bundlePrice, QStringLiteral("Combo")}}) {
        // Each segment carries the enum's number as its value. The changed handler casts it back,
        // so the segments could be shown in another order without breaking the choice.
        pills << PillItem{static_cast<int>(type), label, PromotionTypeStyle::iconFor(type)};
    }
    m_rewardSelector = new PillSegmentedControl(pills, static_cast<int>(m_s.rewardType), m_formHost);
    m_rewardSelector->setObjectName(QStringLiteral("promotionRewardType"));
    l->addWidget(m_rewardSelector, 0, Qt::AlignLeft);
    // What was typed for the old reward type is stored before the type changes, so
    // chooseRewardType() works on current texts.
    connect(m_rewardSelector, &PillSegmentedControl::changed, this, [this](const QVariant& v) {
        syncTexts();
        m_s.chooseRewardType(static_cast<RewardType>(v.toInt()));
        refresh();
    });
    m_preview = new PromotionPreviewNote(m_formHost);
    l->addWidget(m_preview);

    // refresh() uses the number of the reward type as the page index, so pages must be added in
    // enum order: percentage 0, fixed amount 1, free items 2, bundle price 3. Adding one elsewhere
    // would show the wrong fields for a type.
    m_rewardStack = new QStackedWidget(m_formHost);
    // Percentage.
    {
        auto* page = new QWidget;
        auto* v = new QVBoxLayout(page);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(formFieldLabel(QStringLiteral("Porcentaje"), page));
        auto* row = new QHBoxLayout;
        m_pct = promotionFormLine(QStringLiteral("promotionPct"), page);
        m_pct->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        m_pct->setText(m_s.pctText);
        row->addWidget(m_pct, 1);
        row->addWidget(new QLabel(QStringLiteral("%"), page));
        v->addLayout(row);
        m_pctError = formErrorLine(page);
        v->addWidget(m_pctError);
        connect(m_pct, &QLineEdit::textEdited, this, [this] {
            showFieldError(m_pctError, m_pct, QString());
            refreshPreview();
        });
        m_rewardStack->addWidget(page);
    }
    // Fixed amount.
    {
        auto* page = new QWidget;
        auto* v = new QVBoxLayout(page);
        v->setContentsMargins(0, 0, 0, 0);
        m_amount = new ClpPriceField(promotionFormPriceOptions(QStringLiteral("Monto a descontar")), page);
        m_amount->setObjectName(QStringLiteral("promotionAmount"));
        m_amount->setText(m_s.amountText);
        v->addWidget(m_amount);
        v->addWidget(formFieldLabel(QStringLiteral("Se aplica"), page));
        m_per = new QComboBox(page);
        m_per->setObjectName(QStringLiteral("promotionPer"));
        // The scope travels as item data, and refresh() finds the row with findData(), so the
        // order and wording of the rows are free to change.
        m_per->addItem(QStringLiteral("Una vez por venta"), static_cast<int>(pricing::FixedAmountScope::sale));
        m_per->addItem(QStringLiteral("Por cada producto distinto"), static_cast<int>(pricing::FixedAmountScope::line));
        m_per->addItem(QStringLiteral("Por cada unidad"), static_cast<int>(pricing::FixedAmountScope::unit));
        v->addWidget(m_per);
        // textChanged also fires for text set by code, unlike textEdited. The connection comes
        // after setText() because refreshPreview() reads fields of later sections, such as
        // m_minField and m_segField, that are not built yet at this point.
        connect(m_amount->lineEdit(), &QLineEdit::textChanged, this, &PromotionFormPage::refreshPreview);
        // activated is emitted for a choice by the user and not for setCurrentIndex(), so
        // refresh() can set the row without coming back here. Missing item data counts as once per
        // sale.
        connect(m_per, &QComboBox::activated, this, [this](int index) {
            syncTexts();
            const QVariant v = m_per->itemData(index);
            m_s.fixedScope = v.isValid() ? static_cast<pricing::FixedAmountScope>(v.toInt()) : pricing::FixedAmountScope::sale;
            refresh();
        });
        m_rewardStack->addWidget(page);
    }
    // Free items.
    {
        auto* page = new QWidget;
        auto* v = new QVBoxLayout(page);
        v->setContentsMargins(0, 0, 0, 0);
        auto* row = new QHBoxLayout;
        auto* buyCol = new QVBoxLayout;
        buyCol->addWidget(formFieldLabel(QStringLiteral("Lleva"), page));
        m_buy = promotionFormLine(QStringLiteral("promotionBuy"), page);
        m_buy->setInputMethodHints(Qt::ImhDigitsOnly);
        m_buy->setText(m_s.buyText);
        buyCol->addWidget(m_buy);
        buyCol->addStretch(1);
        auto* payCol = new QVBoxLayout;
        payCol->addWidget(formFieldLabel(QStringLiteral("Paga"), page));
        m_pay = promotionFormLine(QStringLiteral("promotionPay"), page);
        m_pay->setInputMethodHints(Qt::ImhDigitsOnly);
        m_pay->setText(m_s.payText);
        payCol->addWidget(m_pay);
        m_payError = formErrorLine(page);
        payCol->addWidget(m_payError);
        // Both columns keep their fields at the top when the stack gives the page more height.
        payCol->addStretch(1);
        row->addLayout(buyCol, 1);
        row->addLayout(payCol, 1);
        v->addLayout(row);
        v->addWidget(formNote(QStringLiteral("Quedan gratis las unidades más baratas de cada grupo. Los productos por peso no "
                                             "participan."),
                              page));
        // The two numbers are judged together and share one error line under "Paga", so editing
        // either of them clears it.
        for (QLineEdit* e : {m_buy, m_pay}) {
            connect(e, &QLineEdit::textEdited, this, [this] {
                showFieldError(m_payError, m_pay, QString());
                refreshPreview();
            });
        }
        m_rewardStack->addWidget(page);
    }
    // Bundle price.
    {
        auto* page = new QWidget;
        auto* v = new QVBoxLayout(page);
        v->setContentsMargins(0, 0, 0, 0);
        m_combo = new ClpPriceField(promotionFormPriceOptions(QStringLiteral("Precio del combo completo")), page);
        m_combo->setObjectName(QStringLiteral("promotionComboPrice"));
        m_combo->setText(m_s.comboText);
        v->addWidget(m_combo);
        v->addWidget(formNote(QStringLiteral("Se arma con un grupo por cada parte del combo. Si el combo sale más caro que sus "
                                             "partes, no se aplica."),
                              page));
        // Connected after setText() for the same reason as the amount field: a preview now would
        // read fields that do not exist yet.
        connect(m_combo->lineEdit(), &QLineEdit::textChanged, this, &PromotionFormPage::refreshPreview);
        m_rewardStack->addWidget(page);
    }
    l->addWidget(m_rewardStack);
}

// The controls here edit the conditions: days, time window, minimum purchase and customer
// segments. Each switch only sets its flag in m_s, and refresh() shows or hides the fields that
// belong to it. Hidden fields keep their text, so switching a condition off and on again brings
// back what was typed.
void PromotionFormPage::buildConditions(QVBoxLayout* form) {
    auto* l = promotionFormSection(form, m_formHost, QStringLiteral("Cuándo aplica"), QStringLiteral("promotionWhenCard"));
    m_noConditionNote = formNote(QStringLiteral("Sin ninguna condición, aplica siempre."), m_formHost);
    m_noConditionNote->setObjectName(QStringLiteral("promotionNoConditionNote"));
    l->addWidget(m_noConditionNote);
    auto* days = new QHBoxLayout;
    days->setSpacing(6);
    const QStringList names = {QStringLiteral("Lun"), QStringLiteral("Mar"), QStringLiteral("Mié"), QStringLiteral("Jue"),
                               QStringLiteral("Vie"), QStringLiteral("Sáb"), QStringLiteral("Dom")};
    // Day numbers run from 1 for Monday to 7 for Sunday, as in the rule's days, while names and
    // m_dayChips start at 0. Chip d is therefore at d - 1, here and in refresh(). The loop must
    // add the chips in day order.
    for (int d = 1; d <= 7; ++d) {
        auto* chip = new QPushButton(names[d - 1], m_formHost);
        chip->setObjectName(QStringLiteral("promotionDay_%1").arg(d));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setCheckable(true);
        chip->setAutoDefault(false);
        chip->setCursor(Qt::PointingHandCursor);
        // toggled fires for changes made by code as well, which is why refresh() blocks the chip's
        // signals when it sets the checks. The day is captured by value because the loop variable
        // is gone when the click comes.
        connect(chip, &QPushButton::toggled, this, [this, d](bool on) {
            syncTexts();
            if (on) {
                m_s.days.insert(d);
            } else {
                m_s.days.remove(d);
            }
            refresh();
        });
        days->addWidget(chip);
        m_dayChips << chip;
    }
    days->addStretch(1);
    l->addLayout(days);

    // No subtitle text is given, but the label is asked for: refresh() writes the current window
    // into it and shows it only while the switch is on.
    l->addWidget(promotionFormSwitch(m_timeSwitch, QStringLiteral("Solo en un horario"), QStringLiteral("promotionTimeSwitch"),
                                     QString(), m_formHost, &m_timeSubtitle));
    m_timeButtons = new QWidget(m_formHost);
    {
        auto* v = new QVBoxLayout(m_timeButtons);
        v->setContentsMargins(26, 0, 0, 0);
        auto* row = new QHBoxLayout;
        m_fromButton = new QPushButton(m_timeButtons);
        m_fromButton->setObjectName(QStringLiteral("promotionFrom"));
        m_toButton = new QPushButton(m_timeButtons);
        m_toButton->setObjectName(QStringLiteral("promotionTo"));
        for (QPushButton* b : {m_fromButton, m_toButton}) {
            b->setProperty("variant", QStringLiteral("outlined"));
            b->setAutoDefault(false);
            b->setCursor(Qt::PointingHandCursor);
            row->addWidget(b, 1);
        }
        v->addLayout(row);
        m_timeError = formErrorLine(m_timeButtons);
        m_timeError->setObjectName(QStringLiteral("promotionTimeError"));
        v->addWidget(m_timeError);
    }
    l->addWidget(m_timeButtons);
    connect(m_timeSwitch, &QCheckBox::toggled, this, [this](bool on) {
        syncTexts();
        m_s.timeRangeOn = on;
        refresh();
    });
    // Both buttons use the same coroutine; true edits the start of the window and false its end.
    connect(m_fromButton, &QPushButton::clicked, this,
            [this] { startDetached(pickTime(QPointer<PromotionFormPage>(this), true)); });
    connect(m_toButton, &QPushButton::clicked, this,
            [this] { startDetached(pickTime(QPointer<PromotionFormPage>(this), false)); });

    l->addWidget(promotionFormSwitch(m_minSwitch, QStringLiteral("Solo sobre un monto de compra"),
                                     QStringLiteral("promotionMinSwitch"), QString(), m_formHost));
    m_minField = new ClpPriceField(promotionFormPriceOptions(QStringLiteral("Monto mínimo de la compra")), m_formHost);
    m_minField->setObjectName(QStringLiteral("promotionMinAmount"));
    m_minField->setText(m_s.minPurchaseText);
    l->addWidget(m_minField);
    connect(m_minSwitch, &QCheckBox::toggled, this, [this](bool on) {
        syncTexts();
        m_s.minPurchaseOn = on;
        refresh();
    });
    // A change made by code must also reach the preview, so textChanged is used. By now the only
    // field syncTexts() reads that is still missing is m_segField, and connecting after setText()
    // keeps the handler from running before that one is built.
    connect(m_minField->lineEdit(), &QLineEdit::textChanged, this, &PromotionFormPage::refreshPreview);

    l->addWidget(promotionFormSwitch(m_segSwitch, QStringLiteral("Solo para un segmento de clientes"),
                                     QStringLiteral("promotionSegmentsSwitch"),
                                     QStringLiteral("El cliente se identifica por RUT al cobrar"), m_formHost));
    m_segRow = new QWidget(m_formHost);
    {
        auto* v = new QVBoxLayout(m_segRow);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(formFieldLabel(QStringLiteral("Segmentos"), m_segRow));
        m_segField = promotionFormLine(QStringLiteral("promotionSegments"), m_segRow);
        m_segField->setText(m_s.segmentsText);
        v->addWidget(m_segField);
        v->addWidget(formNote(QStringLiteral("Separados por coma: vip, mayorista"), m_segRow));
    }
    l->addWidget(m_segRow);
    connect(m_segSwitch, &QCheckBox::toggled, this, [this](bool on) {
        syncTexts();
        m_s.segmentsOn = on;
        refresh();
    });
    connect(m_segField, &QLineEdit::textEdited, this, &PromotionFormPage::refreshPreview);
}

void PromotionFormPage::buildBehaviour(QVBoxLayout* form) {
    auto* l = promotionFormSection(form, m_formHost, QStringLiteral("Comportamiento"), QStringLiteral("promotionBehaviourCard"));
    l->addWidget(promotionFormSwitch(m_exclusive, QStringLiteral("Exclusiva"), QStringLiteral("promotionExclusive"),
                                     QStringLiteral("Ninguna otra promoción toca los productos que esta descuente"),
                                     m_formHost));
    connect(m_exclusive, &QCheckBox::toggled, this, [this](bool on) {
        syncTexts();
        m_s.exclusive = on;
        refresh();
    });
    auto* row = new QHBoxLayout;
    row->addWidget(formFieldLabel(QStringLiteral("Prioridad"), m_formHost));
    row->addSpacing(12);
    auto* pill = new QFrame(m_formHost);
    pill->setObjectName(QStringLiteral("promotionPriorityPill"));
    // The selector names the pill, so the border is not inherited by the buttons and the number
    // inside it.
    pill->setStyleSheet(QStringLiteral("#promotionPriorityPill { border: 1px solid %1; border-radius: 18px; }")
                            .arg(cssColor(widgetTheme(this).scheme.outlineVariant)));
    auto* pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(2, 0, 2, 0);
    m_priorityMinus = promotionFormRoundButton(QStringLiteral("remove"), QStringLiteral("promotionPriorityMinus"),
                                               QStringLiteral("Bajar prioridad"), pill);
    m_priorityValue = new QLabel(pill);
    m_priorityValue->setObjectName(QStringLiteral("promotionPriority"));
    m_priorityValue->setFont(appFont(15, 700));
    m_priorityValue->setMinimumWidth(32);
    m_priorityValue->setAlignment(Qt::AlignCenter);
    m_priorityPlus = promotionFormRoundButton(QStringLiteral("add"), QStringLiteral("promotionPriorityPlus"),
                                              QStringLiteral("Subir prioridad"), pill);
    pillRow->addWidget(m_priorityMinus);
    pillRow->addWidget(m_priorityValue);
    pillRow->addWidget(m_priorityPlus);
    row->addWidget(pill);
    row->addStretch(1);
    l->addLayout(row);
    l->addWidget(formNote(QStringLiteral("Se resuelven de mayor a menor prioridad. Importa cuando dos promociones tocan el "
                                         "mismo producto."),
                          m_formHost));
    // The priority has no lower bound on this page: a click at 0 gives -1. The label is not
    // changed here; refresh() writes the new number.
    connect(m_priorityMinus, &QPushButton::clicked, this, [this] {
        syncTexts();
        --m_s.priority;
        refresh();
    });
    connect(m_priorityPlus, &QPushButton::clicked, this, [this] {
        syncTexts();
        ++m_s.priority;
        refresh();
    });
}

// PromotionEntity has no active flag, so this switch is not part of what build() returns; submit()
// passes m_s.active to the save beside the entity.
void PromotionFormPage::buildState(QVBoxLayout* form) {
    auto* l = promotionFormSection(form, m_formHost, QStringLiteral("Estado"), QStringLiteral("promotionStateCard"));
    l->addWidget(promotionFormSwitch(m_activeSwitch, QStringLiteral("Activa"), QStringLiteral("promotionActive"),
                                     QStringLiteral("Apagarla la deja de aplicar en los terminales al sincronizar"),
                                     m_formHost));
    connect(m_activeSwitch, &QCheckBox::toggled, this, [this](bool on) {
        syncTexts();
        m_s.active = on;
        refresh();
    });
}

// Copies every text field into m_s, hidden ones included. The copy goes one way: nothing here or
// in refresh() writes m_s texts back to the fields. Code that changes one of these texts in m_s
// must also set the field, or the next call overwrites the change. All the fields must exist
// before the first call.
void PromotionFormPage::syncTexts() {
    m_s.name = m_name->text();
    m_s.description = m_description->text();
    m_s.pctText = m_pct->text();
    m_s.amountText = m_amount->text();
    m_s.comboText = m_combo->text();
    m_s.minPurchaseText = m_minField->text();
    m_s.buyText = m_buy->text();
    m_s.payText = m_pay->text();
    m_s.segmentsText = m_segField->text();
}

// Gives a copy of the form's state that includes text typed since the last sync. The cast is
// needed because syncTexts() writes to m_s, while callers only hold a const page.
PromotionFormState PromotionFormPage::state() const {
    auto* self = const_cast<PromotionFormPage*>(this);
    self->syncTexts();
    return m_s;
}

// Points into the notifier's own state and is null until the categories are loaded. Use it at once
// and do not keep it across a wait, since a reload may replace the list; pickCategory() copies
// what it offers for that reason.
const QList<CategoryEntity>* PromotionFormPage::categories() const {
    const CategoriesLoaded* loaded = m_categories->loaded();
    return loaded ? &loaded->categories : nullptr;
}

// An unknown setting counts as no services. When the value arrives, the change signal connected in
// the constructor runs refresh(), and the service buttons then appear.
bool PromotionFormPage::offersServices() const {
    const auto& sells = m_container.read(orgSellsProvider).state();
    return sells.hasValue() && sells.value() != OrgSells::products;
}

// The light path for typing: it updates the preview and leaves the scope card alone, so a
// keystroke does not destroy and rebuild the controls there. Changes to switches, groups or
// entries need refresh() instead.
void PromotionFormPage::refreshPreview() {
    syncTexts();
    m_preview->setPromotion(m_s.build(), m_s.resolvedLabels(categories()), m_s.pctPreviewProblem());
}

// Brings all the controls in line with m_s. It syncs the texts first, so what the user is typing
// is kept, then sets choices, switches and visibility, rebuilds the scope content and updates the
// preview, banner and save button. Handlers change m_s before calling it; a choice made only in a
// widget would be set back here.
void PromotionFormPage::refresh() {
    syncTexts();
    m_rewardSelector->setSelected(static_cast<int>(m_s.rewardType));
    m_rewardStack->setCurrentIndex(static_cast<int>(m_s.rewardType));
    {
        QSignalBlocker block(m_per);
        m_per->setCurrentIndex(m_per->findData(static_cast<int>(m_s.fixedScope)));
    }
    for (int d = 1; d <= 7; ++d) {
        QSignalBlocker block(m_dayChips[d - 1]);
        m_dayChips[d - 1]->setChecked(m_s.days.contains(d));
    }
    // Without the blocker, a changed check would emit toggled, whose handler calls refresh() again
    // while this one is still half done.
    auto setSwitch = [](QCheckBox* box, bool on) {
        QSignalBlocker block(box);
        box->setChecked(on);
    };
    setSwitch(m_timeSwitch, m_s.timeRangeOn);
    m_timeSubtitle->setVisible(m_s.timeRangeOn);
    // The text is written even while hidden, so it is already right when the switch is turned on.
    m_timeSubtitle->setText(formatPromotionClock(m_s.from) + QStringLiteral(" a ") + formatPromotionClock(m_s.to));
    m_timeButtons->setVisible(m_s.timeRangeOn);
    m_fromButton->setText(QStringLiteral("Desde ") + formatPromotionClock(m_s.from));
    m_toButton->setText(QStringLiteral("Hasta ") + formatPromotionClock(m_s.to));
    // The window is checked as soon as its ends change: the till never applies a reversed one.
    m_timeError->setText(m_s.timeRangeError());
    m_timeError->setVisible(!m_timeError->text().isEmpty());
    setSwitch(m_minSwitch, m_s.minPurchaseOn);
    m_minField->setVisible(m_s.minPurchaseOn);
    setSwitch(m_segSwitch, m_s.segmentsOn);
    m_segRow->setVisible(m_s.segmentsOn);
    // Said only while it is true: a day, a time window, a minimum or a segment is a condition.
    m_noConditionNote->setVisible(m_s.days.isEmpty() && !m_s.timeRangeOn && !m_s.minPurchaseOn && !m_s.segmentsOn);
    setSwitch(m_exclusive, m_s.exclusive);
    m_priorityValue->setText(QString::number(m_s.priority));
    // Null in the form for a new promotion, which has no state section.
    if (m_activeSwitch) setSwitch(m_activeSwitch, m_s.active);
    rebuildScope();
    m_preview->setPromotion(m_s.build(), m_s.resolvedLabels(categories()), m_s.pctPreviewProblem());
    // m_error survives ordinary edits, so the banner stays through later refreshes until a
    // submit() that passes the field checks replaces or clears it.
    m_bannerText->setText(m_error);
    m_banner->setVisible(!m_error.isEmpty());
    m_save->setEnabled(!m_saving);
    m_save->setText(m_saving ? QString() : QStringLiteral("Guardar"));
    m_saveSpinner->setVisible(m_saving);
}

// Replaces the whole content of the scope card with widgets built from m_s. Working from scratch
// avoids matching old cards to groups after an insertion or removal, and gives every button the
// index its group has now. The price is that pointers to controls in the card, as the lookup
// methods below return them, go stale at the next refresh().
void PromotionFormPage::rebuildScope() {
    auto* layout = static_cast<QVBoxLayout*>(m_scope->layout());
    // The old content goes later: the control that asked for this may be inside it.
    if (QWidget* old = m_scope->findChild<QWidget*>(QStringLiteral("promotionScopeContent"), Qt::FindDirectChildrenOnly)) {
        // The old content stays a child of m_scope until the event loop deletes it. Without its
        // name, the lookups that search for "promotionScopeContent" find only the new one.
        old->setObjectName(QString());
        old->hide();
        layout->removeWidget(old);
        old->deleteLater();
    }
    auto* content = new QWidget(m_scope);
    content->setObjectName(QStringLiteral("promotionScopeContent"));
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    // The old switch goes away with the old content, and a bundle gets no new one, so the pointer
    // must not keep its former value.
    m_wholeSwitch = nullptr;
    const bool bundle = m_s.rewardType == RewardType::bundlePrice;
    if (!bundle) {
        v->addWidget(promotionFormSwitch(m_wholeSwitch, QStringLiteral("Toda la compra"), QStringLiteral("promotionWhole"),
                                         QStringLiteral("Incluye productos y servicios"), content));
        // Set before the connection is made; otherwise the toggled handler would call refresh()
        // and start another rebuild inside this one.
        m_wholeSwitch->setChecked(m_s.wholePurchase);
        connect(m_wholeSwitch, &QCheckBox::toggled, this, [this](bool on) {
            syncTexts();
            m_s.wholePurchase = on;
            refresh();
        });
    }
    // With the whole purchase chosen, the groups are only left off the page. They stay in m_s, so
    // turning the switch off shows them again.
    if (!m_s.wholePurchase) {
        for (int i = 0; i < m_s.groups.size(); ++i) v->addWidget(groupCard(i));
        if (bundle) {
            auto* add = promotionFormTextButton(QStringLiteral("Agregar parte del combo"), QStringLiteral("add"),
                                                QStringLiteral("promotionAddComboPart"), content);
            connect(add, &QPushButton::clicked, this, [this] {
                syncTexts();
                // A new part starts with a quantity of 1 and no entries; the refresh gives it a
                // card with its own add buttons.
                m_s.groups << PromotionScopeGroup{1, {}};
                refresh();
            });
            v->addWidget(add, 0, Qt::AlignLeft);
        }
    }
    // Exclusions are offered in every case, since they can also take items out of a whole
    // purchase.
    v->addWidget(exclusionsBlock());
    layout->addWidget(content);
    // Shown now, not on the layout's queued show, so the new controls take keys at once.
    content->show();
}

// Builds the card for one group of m_s.groups, so index must be valid here. Handlers capture the
// index and not a reference to the group, because the list can change before a click, and those
// that touch the group compare the index with the current size first. A card never updates itself:
// each change ends in refresh(), which builds new cards.
QWidget* PromotionFormPage::groupCard(int index) {
    const bool bundle = m_s.rewardType == RewardType::bundlePrice;
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("promotionGroup_%1").arg(index));
    card->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 10px; }")
                            .arg(card->objectName(), cssColor(widgetTheme(this).scheme.outlineVariant)));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(12, 10, 12, 10);
    v->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    // Groups are counted from 0 and shown from 1, so index 0 is "Parte 1 del combo". Other reward
    // types use a plain title.
    auto* title = new QLabel(bundle ? QStringLiteral("Parte %1 del combo").arg(index + 1) : QStringLiteral("Aplica a"), card);
    title->setObjectName(QStringLiteral("promotionGroupTitle"));
    title->setFont(appFont(14, 700));
    titleRow->addWidget(title, 1);
    // The remove button appears from two parts up, so a combo cannot lose its last part this way.
    // After a removal the cards are rebuilt and the later parts move up one number.
    if (bundle && m_s.groups.size() >= 2) {
        auto* close = new QToolButton(card);
        close->setObjectName(QStringLiteral("promotionRemoveGroup_%1").arg(index));
        close->setToolTip(QStringLiteral("Quitar parte"));
        close->setAutoRaise(true);
        close->setIcon(materialIcon(QStringLiteral("close"), widgetTheme(this).scheme.onSurfaceVariant, 18));
        connect(close, &QToolButton::clicked, this, [this, index] {
            syncTexts();
            if (index < m_s.groups.size()) m_s.groups.removeAt(index);
            refresh();
        });
        titleRow->addWidget(close);
    }
    v->addLayout(titleRow);
    // Valid only while the card is being built. Adding or removing groups can move the elements,
    // so no handler may capture this reference.
    const PromotionScopeGroup& group = m_s.groups[index];
    if (!group.entries.isEmpty()) {
        auto* chips = new QWidget(card);
        auto* flow = new QVBoxLayout(chips);
        flow->setContentsMargins(0, 0, 0, 0);
        flow->setSpacing(4);
        for (int e = 0; e < group.entries.size(); ++e) {
            const PromotionScopeEntry& entry = group.entries[e];
            auto* chip = new PromotionTargetChip(promotionFormMatchIcon(entry.matchType), m_s.entryLabel(entry, categories()),
                                                 false, chips);
            chip->setProperty("promotionGroup", index);
            // The entry is captured as a copy and removed by value, so the handler does not depend
            // on the chip's position. The chip that sent the signal is inside the content being
            // replaced, and lives until the event loop deletes it.
            connect(chip, &PromotionTargetChip::removeRequested, this, [this, index, entry] {
                syncTexts();
                if (index < m_s.groups.size()) m_s.groups[index].entries.removeOne(entry);
                refresh();
            });
            flow->addWidget(chip, 0, Qt::AlignLeft);
        }
        v->addWidget(chips);
    }
    v->addWidget(addButtons(index));
    if (bundle) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Cantidad"), card));
        auto* minus = promotionFormRoundButton(QStringLiteral("remove"), QStringLiteral("promotionQtyMinus_%1").arg(index),
                                               QStringLiteral("Menos"), card);
        // From 2, a click gives 1, and the rebuilt card then has the button disabled. The handler
        // tests the limit again before it subtracts.
        minus->setEnabled(group.quantity > 1);
        // The quantity is not an integer type, so it is rounded down for display only; the value
        // in m_s is untouched.
        auto* value = new QLabel(QString::number(static_cast<qint64>(std::floor(group.quantity))), card);
        value->setObjectName(QStringLiteral("promotionQty_%1").arg(index));
        value->setFont(appFont(15, 700));
        value->setMinimumWidth(28);
        value->setAlignment(Qt::AlignCenter);
        auto* plus = promotionFormRoundButton(QStringLiteral("add"), QStringLiteral("promotionQtyPlus_%1").arg(index),
                                              QStringLiteral("Más"), card);
        connect(minus, &QPushButton::clicked, this, [this, index] {
            syncTexts();
            if (index < m_s.groups.size() && m_s.groups[index].quantity > 1) m_s.groups[index].quantity -= 1;
            refresh();
        });
        connect(plus, &QPushButton::clicked, this, [this, index] {
            syncTexts();
            if (index < m_s.groups.size()) m_s.groups[index].quantity += 1;
            refresh();
        });
        row->addWidget(minus);
        row->addWidget(value);
        row->addWidget(plus);
        row->addStretch(1);
        v->addLayout(row);
    }
    return card;
}

// Builds the part of the scope card that lists what never gets the discount, with its own add
// buttons and the warnings about includes that an exclusion cancels. There is one list for all
// groups. The warnings inform and do not block: submit() has its own test, groupAnnulledError().
QWidget* PromotionFormPage::exclusionsBlock() {
    const bool bundle = m_s.rewardType == RewardType::bundlePrice;
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("promotionExclusions"));
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(0, 4, 0, 0);
    v->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("Excepto"), block);
    title->setFont(appFont(14, 700));
    v->addWidget(title);
    v->addWidget(formNote(bundle ? QStringLiteral("Vale para todas las partes del combo. Una categoría incluye sus "
                                                  "subcategorías.")
                                 : QStringLiteral("Lo que se excluye nunca recibe el descuento. Una categoría incluye sus "
                                                  "subcategorías."),
                          block));
    for (const PromotionScopeEntry& entry : m_s.exclusions) {
        auto* chip = new PromotionTargetChip(QStringLiteral("block"), m_s.entryLabel(entry, categories()), true, block);
        // Captured as a copy, because a reference into m_s.exclusions would dangle once the list
        // changes.
        connect(chip, &PromotionTargetChip::removeRequested, this, [this, entry] {
            syncTexts();
            m_s.exclusions.removeOne(entry);
            refresh();
        });
        v->addWidget(chip, 0, Qt::AlignLeft);
    }
    // A negative group stands for the exclusions all the way through addButtons(), the pickers and
    // addEntry().
    v->addWidget(addButtons(-1));
    const QColor error = widgetTheme(this).scheme.error;
    // The pairs are worked out again on each rebuild, so the warnings follow additions, removals
    // and a late arrival of the categories.
    for (const auto& [include, exclusion] : m_s.annulledIncludes(categories())) {
        auto* row = new QWidget(block);
        row->setObjectName(QStringLiteral("promotionWarning"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(row);
        icon->setPixmap(materialIconPixmap(QStringLiteral("warning_amber"), error, 18, devicePixelRatioF()));
        h->addWidget(icon, 0, Qt::AlignTop);
        // arg() with both texts fills the two places in one pass. Chained calls would also replace
        // a "%2" that happened to be part of the first name.
        auto* text = new QLabel(QStringLiteral("\"%1\" está dentro de la excepción \"%2\": no va a recibir el descuento.")
                                    .arg(m_s.entryLabel(include, categories()), m_s.entryLabel(exclusion, categories())),
                                row);
        text->setObjectName(QStringLiteral("promotionWarningText"));
        text->setWordWrap(true);
        text->setProperty("pvRole", QStringLiteral("error"));
        h->addWidget(text, 1);
        v->addWidget(row);
    }
    return block;
}

// Makes the row of buttons that add an entry to a group, or to the exclusions when group is
// negative. The object names end in the group number or in "x", as in "promotionAddProduct_0" and
// "promotionAddProduct_x"; addButton() builds the same names to find them, so both must change
// together.
QWidget* PromotionFormPage::addButtons(int group) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    const QString suffix = group < 0 ? QStringLiteral("x") : QString::number(group);
    auto* category = promotionFormTextButton(QStringLiteral("Categoría"), QStringLiteral("folder"),
                                             QStringLiteral("promotionAddCategory_") + suffix, row);
    auto* product = promotionFormTextButton(QStringLiteral("Producto"), QStringLiteral("inventory_2"),
                                            QStringLiteral("promotionAddProduct_") + suffix, row);
    h->addWidget(category);
    h->addWidget(product);
    connect(category, &QPushButton::clicked, this,
            [this, group] { startDetached(pickCategory(QPointer<PromotionFormPage>(this), group)); });
    // Handed to the pickers because they need it for their lookups; as in the constructor, it has
    // to outlive a picker that is waiting.
    Container* c = &m_container;
    connect(product, &QPushButton::clicked, this,
            [this, c, group] { startDetached(pickProduct(QPointer<PromotionFormPage>(this), c, group)); });
    // The row is built anew on each refresh, so this button comes and goes with the organisation's
    // setting.
    if (offersServices()) {
        auto* service = promotionFormTextButton(QStringLiteral("Servicio"), QStringLiteral("miscellaneous_services"),
                                                QStringLiteral("promotionAddService_") + suffix, row);
        h->addWidget(service);
        connect(service, &QPushButton::clicked, this,
                [this, c, group] { startDetached(pickService(QPointer<PromotionFormPage>(this), c, group)); });
    }
    h->addStretch(1);
    return row;
}

// The common end of the three pickers. A group number past the end of the list adds nothing, which
// covers a group that was removed while a picker was open; the refresh runs in either case.
void PromotionFormPage::addEntry(int group, PromotionScopeEntry entry) {
    syncTexts();
    if (group < 0) {
        m_s.exclusions << entry;
    } else if (group < m_s.groups.size()) {
        m_s.groups[group].entries << entry;
    }
    refresh();
}

// Offers the categories whose ids are not chosen yet and adds the picked one to the group.
// m_picking lets one picker run at a time, whichever kind, so a second click does nothing while
// one is open. It must be reset after the wait, and before any early return that leaves the page
// alive, or all the pickers would stay locked.
QCoro::Task<void> PromotionFormPage::pickCategory(QPointer<PromotionFormPage> page, int group) {
    if (!page || page->m_picking) co_return;
    const QSet<QString> chosen = page->m_s.chosenIds();
    // Copies and not pointers, since the notifier may reload its list while the sheet is open.
    // labels is filled in the same order, so the index that comes back points to the right
    // category.
    QList<CategoryEntity> offered;
    if (const QList<CategoryEntity>* all = page->categories()) {
        for (const CategoryEntity& c : *all) {
            if (!chosen.contains(c.id)) offered << c;
        }
    }
    QStringList labels;
    for (const CategoryEntity& c : offered) labels << c.path;
    page->m_picking = true;
    auto picking = PromotionPickSheet::pick(page, QStringLiteral("Elegir categoría"),
                                            QStringLiteral("Esta organización todavía no tiene categorías."), labels);
    const std::optional<int> at = co_await picking;
    // The page can be closed while the sheet is open; after that, not even m_picking may be
    // touched.
    if (!page) co_return;
    page->m_picking = false;
    if (at) page->addEntry(group, PromotionScopeEntry{MatchType::category, offered[*at].id});
}

// Leaves the choice to the product picker and gives it the ids already chosen. Closing the picker
// without a product unlocks the buttons and changes nothing else.
QCoro::Task<void> PromotionFormPage::pickProduct(QPointer<PromotionFormPage> page, Container* container, int group) {
    if (!page || page->m_picking) co_return;
    page->m_picking = true;
    auto picking = openProductPicker(page, *container, page->orgId(), page->m_s.chosenIds(), false);
    const std::optional<ProductEntity> product = co_await picking;
    if (!page) co_return;
    page->m_picking = false;
    if (!product) co_return;
    // The name goes in before the entry, because addEntry() refreshes at once and the new chip
    // takes its label from the state.
    page->m_s.itemNames.insert(product->id, product->name);
    page->addEntry(group, PromotionScopeEntry{MatchType::product, product->id});
}

// Like pickCategory(), but the services have to be read first, so there are two waits and the page
// is tested after each. m_picking is set before the reading starts; otherwise a second click
// during it would open a second sheet.
QCoro::Task<void> PromotionFormPage::pickService(QPointer<PromotionFormPage> page, Container* container, int group) {
    if (!page || page->m_picking) co_return;
    page->m_picking = true;
    // The local variable keeps the use case alive in the coroutine's frame until the reading ends,
    // even if the page is closed meanwhile.
    auto list = container->readShared(listServicesUseCaseProvider);
    auto reading = (*list)(page->orgId(), QString());
    ServicePage services;
    try {
        services = co_await reading;
    } catch (const std::exception&) {
        // A local table that cannot be read offers nothing, like an empty one.
    }
    if (!page) co_return;
    // Asked after the reading, so the filter uses the selection as it is when the sheet opens.
    const QSet<QString> chosen = page->m_s.chosenIds();
    QList<ServiceEntity> offered;
    for (const ServiceEntity& s : services.services) {
        if (!chosen.contains(s.id)) offered << s;
    }
    QStringList labels;
    for (const ServiceEntity& s : offered) labels << s.name;
    auto picking = PromotionPickSheet::pick(page, QStringLiteral("Elegir servicio"),
                                            QStringLiteral("Esta organización todavía no tiene servicios."), labels);
    const std::optional<int> at = co_await picking;
    if (!page) co_return;
    page->m_picking = false;
    if (!at) co_return;
    // Stored before addEntry() so the refresh there can already label the chip. offered and labels
    // run in parallel, so the same index fits both.
    page->m_s.itemNames.insert(offered[*at].id, offered[*at].name);
    page->addEntry(group, PromotionScopeEntry{MatchType::service, offered[*at].id});
}

// Edits one end of the time window, starting from its present value. Cancelling leaves the window
// as it was. A window that does not hold after the change is still stored; refresh() then shows
// the error under the buttons, and submit() refuses it.
QCoro::Task<void> PromotionFormPage::pickTime(QPointer<PromotionFormPage> page, bool from) {
    if (!page || page->m_picking) co_return;
    page->m_picking = true;
    auto picking = PromotionTimeDialog::pick(page, from ? QStringLiteral("Desde") : QStringLiteral("Hasta"),
                                             from ? page->m_s.from : page->m_s.to);
    const std::optional<QTime> chosen = co_await picking;
    if (!page) co_return;
    page->m_picking = false;
    if (!chosen) co_return;
    page->syncTexts();
    (from ? page->m_s.from : page->m_s.to) = *chosen;
    page->refresh();
}

// Reads the names behind an edited promotion's target ids, which come without any. The targets are
// taken by value because the caller has returned long before the reading ends. A failure leaves
// the form usable, with the ids as they were.
QCoro::Task<void> PromotionFormPage::loadItemNames(QPointer<PromotionFormPage> page, Container* container,
                                                   QList<pricing::PromotionTarget> targets) {
    auto repository = container->readShared(promotionRepositoryProvider);
    auto reading = repository->itemNames(std::move(targets));
    QHash<QString, QString> names;
    try {
        names = co_await reading;
    } catch (const std::exception&) {
        // Unnamed entries then read "Producto no encontrado"; the ids stay.
    }
    if (!page) co_return;
    page->syncTexts();
    // Merges into the names already there, so items picked while the reading was running keep
    // theirs; for an id in both, the loaded name wins.
    page->m_s.itemNames.insert(names);
    // Set after a failed reading too, which marks the wait for names as over in either case.
    page->m_s.itemNamesLoaded = true;
    page->refresh();
}

// Checks the form and starts the save. A running save or a read-only promotion ends it at once.
// Field errors come first and are all marked together, with the page scrolled to the first; only
// then is the check across groups and exclusions made, whose message goes to the banner. Past both
// checks, m_saving locks the button and the save runs detached.
void PromotionFormPage::submit() {
    if (m_saving || m_s.readOnly) return;
    syncTexts();
    // Filled in the order the fields stand on the page, since revealFirstError() goes to the first
    // element. A new check belongs at the place of its field.
    QList<QWidget*> failing;
    const QString nameError = PromotionFormState::nameError(m_s.name);
    showFieldError(m_nameError, m_name, nameError);
    if (!nameError.isEmpty()) failing << m_name;
    // Only the chosen reward type is checked. An invalid percentage left on a hidden page gives an
    // empty error here and does not stop the saving of, say, a fixed amount.
    const QString pctError =
        m_s.rewardType == RewardType::percentage ? PromotionFormState::pctError(m_s.pctText) : QString();
    showFieldError(m_pctError, m_pct, pctError);
    if (!pctError.isEmpty()) failing << m_pct;
    const QString payError =
        m_s.rewardType == RewardType::freeItems ? PromotionFormState::payError(m_s.buyText, m_s.payText) : QString();
    showFieldError(m_payError, m_pay, payError);
    if (!payError.isEmpty()) failing << m_pay;
    const QString timeError = m_s.timeRangeError();
    m_timeError->setText(timeError);
    m_timeError->setVisible(!timeError.isEmpty());
    if (!timeError.isEmpty()) failing << m_timeButtons;
    if (!failing.isEmpty()) {
        revealFirstError(failing);
        return;
    }
    if (const auto annulled = m_s.groupAnnulledError(categories())) {
        m_error = *annulled;
        refresh();
        return;
    }
    // Set before refresh(), which disables the button and shows the spinner, and before the
    // coroutine starts, so a second click cannot start another save.
    m_saving = true;
    m_error.clear();
    refresh();
    // The entity is built now, so later edits do not alter what is being saved. m_item goes along
    // as the promotion was loaded, and is empty for a new one.
    startDetached(runSave(QPointer<PromotionFormPage>(this), m_list, m_s.build(), isNew(), m_s.active, m_item));
}

// Runs the save and reports back to the page if it is still there. Its arguments are held by
// value, the notifier through a shared pointer, so closing the page does not cut the save short;
// only the report is dropped. An empty message means success.
QCoro::Task<void> PromotionFormPage::runSave(QPointer<PromotionFormPage> page, std::shared_ptr<PromotionListNotifier> list,
                                             pricing::PromotionEntity entity, bool isNew, bool active,
                                             std::optional<pricing::PromotionSyncItem> loaded) {
    std::optional<QString> message;
    try {
        auto saving = list->save(std::move(entity), isNew, active, std::move(loaded));
        message = co_await saving;
    } catch (const std::exception&) {
        // Anything outside the promotion family: the form stays usable.
        message = QStringLiteral("No se pudo guardar la promoción. Intenta de nuevo.");
    }
    if (!page) co_return;
    // closed() is the last use of the page on success, since a receiver may delete it. m_saving
    // stays true, so a page that remains on screen for a moment cannot save twice.
    if (!message) {
        Q_EMIT page->closed();
        co_return;
    }
    // After a failure the button is unlocked and the message shown, with everything typed still in
    // place for another attempt.
    page->m_saving = false;
    page->m_error = *message;
    page->refresh();
}

// Focuses the first failing field and scrolls it to a fifth of the way down the view. The list
// must not be empty, and the field must lie inside the scrolled canvas for mapTo() to work. With a
// field at 600 and a view 500 high, the target is 600 - 100 = 500; a field near the top gives 0,
// and one near the end the bar's maximum.
void PromotionFormPage::revealFirstError(const QList<QWidget*>& failing) {
    QWidget* first = failing.first();
    first->setFocus(Qt::OtherFocusReason);
    QWidget* canvas = m_scroll->widget();
    const int y = first->mapTo(canvas, QPoint(0, 0)).y();
    const int target = std::clamp(y - static_cast<int>(m_scroll->viewport()->height() * 0.2), 0,
                                  m_scroll->verticalScrollBar()->maximum());
    // No start value is set, so the movement begins at the bar's current position. The animation
    // deletes itself when it ends, and the page owns it in case the page goes first.
    auto* animation = new QPropertyAnimation(m_scroll->verticalScrollBar(), "value", this);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Ignored during a save, so the page is still there to show a failure. The page neither hides nor
// deletes itself here; it only emits the signal.
void PromotionFormPage::goBack() {
    if (m_saving) return;
    Q_EMIT closed();
}

// Sets the icons and banner colours that are fixed when they are made and so do not follow the
// palette by themselves. Called once by the constructor and again by changeEvent(); the back
// button, banner and banner icon must exist by then.
void PromotionFormPage::applyThemeColours() {
    const ColorScheme& scheme = widgetTheme(this).scheme;
    m_back->setIcon(materialIcon(QStringLiteral("arrow_back"), scheme.onSurface, 22));
    const std::pair<QCheckBox*, const char*> switches[] = {
        {m_timeSwitch, "schedule"}, {m_minSwitch, "attach_money"}, {m_segSwitch, "label"}};
    for (const auto& [box, icon] : switches) {
        if (box) box->setIcon(materialIcon(QString::fromLatin1(icon), scheme.onSurfaceVariant, 18));
    }
    // Selecting by object name keeps the background on the banner alone, while the second rule
    // colours the labels inside it.
    m_banner->setStyleSheet(QStringLiteral("#promotionErrorBanner { background: %1; border-radius: 10px; } "
                                           "#promotionErrorBanner QLabel { color: %2; }")
                                .arg(cssColor(scheme.errorContainer), cssColor(scheme.onErrorContainer)));
    m_bannerIcon->setPixmap(
        materialIconPixmap(QStringLiteral("error_outline"), scheme.onErrorContainer, 20, devicePixelRatioF()));
}

// Palette events can also arrive while the constructor is still running. m_bannerIcon is the last
// created of the controls that applyThemeColours() uses, so testing it tells whether all of them
// are ready.
void PromotionFormPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Built once, so a theme switched while the form is open would leave them in the old colours
    // (a dark arrow on a dark bar). Only the page's own palette change: the banner's style sheet
    // changes the banner's palette, not this one's.
    if (event->type() == QEvent::PaletteChange && m_bannerIcon) applyThemeColours();
}

// Escape works like the back button, with the same refusal during a save. It arrives here when the
// focused child does not use it; other keys go on to the base class.
void PromotionFormPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        goBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

// isVisibleTo() asks whether the banner would show if the page did, so the message is also found
// while the page itself is hidden.
QString PromotionFormPage::errorMessage() const { return m_banner->isVisibleTo(this) ? m_bannerText->text() : QString(); }

namespace {
// The common start of the lookups below. It finds the current content only, because rebuildScope()
// takes the name off the old one. The widgets found under it last until the next refresh(), so
// callers should look them up again after each change.
QWidget* promotionFormScopeContent(const QWidget* scope) {
    return scope->findChild<QWidget*>(QStringLiteral("promotionScopeContent"), Qt::FindDirectChildrenOnly);
}
}  // namespace

// Finds the button named by addButtons(): "Product" with group -1 looks for
// "promotionAddProduct_x". Null when that button is not on the page, as for "Service" when no
// services are offered, or for a group while the whole purchase is chosen.
QPushButton* PromotionFormPage::addButton(const QString& kind, int group) const {
    QWidget* content = promotionFormScopeContent(m_scope);
    if (!content) return nullptr;
    return content->findChild<QPushButton*>(QStringLiteral("promotionAdd") + kind + QLatin1Char('_') +
                                            (group < 0 ? QStringLiteral("x") : QString::number(group)));
}

// Looks inside the one card, so chips of other groups and of the exclusions are not mixed in. The
// search goes through all levels because the chips sit in a wrapper within the card. Without such
// a card the list is empty.
QList<PromotionTargetChip*> PromotionFormPage::groupChips(int group) const {
    QWidget* content = promotionFormScopeContent(m_scope);
    if (!content) return {};
    auto* card = content->findChild<QWidget*>(QStringLiteral("promotionGroup_%1").arg(group));
    return card ? card->findChildren<PromotionTargetChip*>() : QList<PromotionTargetChip*>{};
}

// Restricted to the exclusions block, since the group chips are of the same class.
QList<PromotionTargetChip*> PromotionFormPage::exclusionChips() const {
    QWidget* content = promotionFormScopeContent(m_scope);
    auto* block = content ? content->findChild<QWidget*>(QStringLiteral("promotionExclusions")) : nullptr;
    return block ? block->findChildren<PromotionTargetChip*>() : QList<PromotionTargetChip*>{};
}

// Returns copies of the texts, which stay valid after a rebuild, unlike the pointers the
// neighbouring lookups give.
QStringList PromotionFormPage::warnings() const {
    QStringList out;
    QWidget* content = promotionFormScopeContent(m_scope);
    if (!content) return out;
    for (QLabel* l : content->findChildren<QLabel*>(QStringLiteral("promotionWarningText"))) out << l->text();
    return out;
}

QList<QLabel*> PromotionFormPage::groupTitles() const {
    QWidget* content = promotionFormScopeContent(m_scope);
    return content ? content->findChildren<QLabel*>(QStringLiteral("promotionGroupTitle")) : QList<QLabel*>{};
}

// Null when the combo has a single part, and for other reward types, because groupCard() makes no
// remove button then.
QToolButton* PromotionFormPage::removeGroupButton(int group) const {
    QWidget* content = promotionFormScopeContent(m_scope);
    return content ? content->findChild<QToolButton*>(QStringLiteral("promotionRemoveGroup_%1").arg(group)) : nullptr;
}

// Null unless the reward is a bundle price, the only one whose cards have a quantity row. The
// button can be found but disabled when the quantity is 1.
QPushButton* PromotionFormPage::quantityMinus(int group) const {
    QWidget* content = promotionFormScopeContent(m_scope);
    return content ? content->findChild<QPushButton*>(QStringLiteral("promotionQtyMinus_%1").arg(group)) : nullptr;
}

QPushButton* PromotionFormPage::quantityPlus(int group) const {
    QWidget* content = promotionFormScopeContent(m_scope);
    return content ? content->findChild<QPushButton*>(QStringLiteral("promotionQtyPlus_%1").arg(group)) : nullptr;
}

// Present only for a bundle price; null for the other reward types.
QPushButton* PromotionFormPage::addComboPartButton() const {
    QWidget* content = promotionFormScopeContent(m_scope);
    return content ? content->findChild<QPushButton*>(QStringLiteral("promotionAddComboPart")) : nullptr;
}

}  // namespace palvenor
