/*
 * Declares the page that edits one promotion. The page's own copy of the form state sits beside
 * the controls, and typed text is read from the fields when it is wanted, so state() is the place
 * to ask for current values and built() turns them into an entity. Work that has to wait, such as
 * choosing a target, loading names or saving, runs in static coroutines that hold the page through
 * a QPointer, because the page can be destroyed before they resume. The many getters hand out the
 * controls themselves, which stay owned by the page.
 */
#pragma once

#include "features/promotions/domain/promotion_entity.h"
#include "features/promotions/presentation/promotion_form_state.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

// Names alone are enough here, since the page holds these types by pointer, reference or
// shared_ptr. Code that calls into a control got from a getter must include that control's own
// header.
class BusySpinner;
class CategoriesNotifier;
class ClpPriceField;
class Container;
class PillSegmentedControl;
class PromotionListNotifier;
class PromotionPreviewNote;
class PromotionTargetChip;

// Creates a promotion (no item) or edits one, as a page of its own over the promotions list. The
// state lives in a PromotionFormState; every change made with a control refreshes the page and
// the preview. closed() tells the list that the page is done: after a save, or going back.
class PromotionFormPage : public QWidget {
    Q_OBJECT
public:
    // The item has no default, so a caller says which case it wants: std::nullopt for a new
    // promotion, a loaded item for an edit. The container is kept by reference and must outlive
    // the page.
    PromotionFormPage(Container& container, std::optional<pricing::PromotionSyncItem> item, QWidget* parent = nullptr);
    ~PromotionFormPage() override;

    // The state with the text fields' current texts.
    PromotionFormState state() const;
    // Reads the fields and builds a new entity on each call. Figures that do not read become 0 in
    // build(), so the result is fit for saving only once the form's error checks pass.
    pricing::PromotionEntity built() const { return state().build(); }
    bool isNew() const { return !m_item.has_value(); }
    bool isReadOnly() const { return m_s.readOnly; }
    bool isSaving() const { return m_saving; }
    // The error banner's message, empty when none shows.
    QString errorMessage() const;

    QLabel* title() const { return m_title; }
    QToolButton* backButton() const { return m_back; }
    QLabel* readOnlyNote() const { return m_readOnlyNote; }
    QLineEdit* nameField() const { return m_name; }
    QLabel* nameError() const { return m_nameError; }
    QLineEdit* descriptionField() const { return m_description; }
    PillSegmentedControl* rewardSelector() const { return m_rewardSelector; }
    PromotionPreviewNote* preview() const { return m_preview; }
    QLineEdit* pctField() const { return m_pct; }
    QLabel* pctError() const { return m_pctError; }
    ClpPriceField* amountField() const { return m_amount; }
    // The box is m_per inside, after the reward's `per`, which the form state calls fixedScope.
    QComboBox* fixedScopeBox() const { return m_per; }
    QLineEdit* buyField() const { return m_buy; }
    QLineEdit* payField() const { return m_pay; }
    QLabel* payError() const { return m_payError; }
    ClpPriceField* comboField() const { return m_combo; }
    // "Sin ninguna condición, aplica siempre.", shown only while no condition is on.
    QLabel* noConditionNote() const { return m_noConditionNote; }
    // "Lun" ... "Dom".
    QList<QPushButton*> dayChips() const { return m_dayChips; }
    QCheckBox* timeSwitch() const { return m_timeSwitch; }
    QPushButton* fromButton() const { return m_fromButton; }
    QPushButton* toButton() const { return m_toButton; }
    QLabel* timeError() const { return m_timeError; }
    QCheckBox* minPurchaseSwitch() const { return m_minSwitch; }
    ClpPriceField* minPurchaseField() const { return m_minField; }
    QCheckBox* segmentsSwitch() const { return m_segSwitch; }
    QLineEdit* segmentsField() const { return m_segField; }
    QCheckBox* exclusiveSwitch() const { return m_exclusive; }
    QPushButton* priorityMinus() const { return m_priorityMinus; }
    QPushButton* priorityPlus() const { return m_priorityPlus; }
    QLabel* priorityValue() const { return m_priorityValue; }
    // The active flag is no part of the entity that build() returns; it has to travel beside it,
    // as runSave's `active` does.
    QCheckBox* activeSwitch() const { return m_activeSwitch; }
    QPushButton* saveButton() const { return m_save; }
    QScrollArea* scrollArea() const { return m_scroll; }

    // The scope editor, rebuilt on every change. Add buttons are named
    // "promotionAdd{Category,Product,Service}_<group>" and "..._x" for the exclusions.
    QWidget* scopeSection() const { return m_scope; }
    QCheckBox* wholePurchaseSwitch() const { return m_wholeSwitch; }
    // The button belongs to the scope editor, so the pointer should not be kept across a change
    // that rebuilds it. The same goes for the chips and the group controls below.
    QPushButton* addButton(const QString& kind, int group) const;  // group -1: the exclusions
    QList<PromotionTargetChip*> groupChips(int group) const;
    QList<PromotionTargetChip*> exclusionChips() const;
    QStringList warnings() const;
    QList<QLabel*> groupTitles() const;
    QToolButton* removeGroupButton(int group) const;
    QPushButton* quantityMinus(int group) const;
    QPushButton* quantityPlus(int group) const;
    QPushButton* addComboPartButton() const;

    // "Guardar".
    void submit();
    // Leaves without saving.
    void goBack();

Q_SIGNALS:
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The icons and the banner drawn in the theme's colours (again after a theme change).
    void applyThemeColours();
    void buildName(QVBoxLayout* form);
    void buildReward(QVBoxLayout* form);
    void buildConditions(QVBoxLayout* form);
    void buildBehaviour(QVBoxLayout* form);
    void buildState(QVBoxLayout* form);
    // The scope also depends on the reward: PromotionFormState::chooseRewardType turns the whole
    // purchase off and adds a second group for a combo price, so a new reward type needs the scope
    // shown again.
    void rebuildScope();
    QWidget* groupCard(int index);
    QWidget* exclusionsBlock();
    QWidget* addButtons(int group);
    // Re-reads the texts, then shows the state (every control but the text fields' texts).
    void refresh();
    void refreshPreview();
    void syncTexts();
    void revealFirstError(const QList<QWidget*>& failing);
    // The state's label functions take a null list to mean that the categories are still loading,
    // and show "Cargando…" rather than "Categoría eliminada".
    const QList<CategoryEntity>* categories() const;
    bool offersServices() const;
    QString orgId() const;
    void addEntry(int group, PromotionScopeEntry entry);

    // The pickers are static and take a QPointer instead of using `this`: the page may be gone
    // when the sheet closes, so the pointer has to be tested after each wait.
    static QCoro::Task<void> pickCategory(QPointer<PromotionFormPage> page, int group);
    // The container comes as an argument of its own, so reaching it does not depend on a page that
    // may no longer exist.
    static QCoro::Task<void> pickProduct(QPointer<PromotionFormPage> page, Container* container, int group);
    static QCoro::Task<void> pickService(QPointer<PromotionFormPage> page, Container* container, int group);
    static QCoro::Task<void> pickTime(QPointer<PromotionFormPage> page, bool from);
    // Targets are taken by value, because a reference could dangle once the coroutine is
    // suspended. Until itemNamesLoaded is set in the state, products and services without a name
    // read "Cargando…".
    static QCoro::Task<void> loadItemNames(QPointer<PromotionFormPage> page, Container* container,
                                           QList<pricing::PromotionTarget> targets);
    // Everything the save needs is handed over by value: the shared_ptr keeps the list notifier
    // alive if the page goes, and later edits in the form cannot alter the entity being saved.
    // isNew and active are separate since the entity carries neither.
    static QCoro::Task<void> runSave(QPointer<PromotionFormPage> page, std::shared_ptr<PromotionListNotifier> list,
                                     pricing::PromotionEntity entity, bool isNew, bool active,
                                     std::optional<pricing::PromotionSyncItem> loaded);

    Container& m_container;
    // Empty for a new promotion; isNew() rests on this and not on the isNew flag inside m_s.
    std::optional<pricing::PromotionSyncItem> m_item;
    // Its texts can be older than what the fields show, which is why state() puts the fields'
    // texts over it.
    PromotionFormState m_s;
    std::shared_ptr<PromotionListNotifier> m_list;
    std::shared_ptr<CategoriesNotifier> m_categories;
    bool m_saving = false;
    bool m_picking = false;
    QString m_error;

    // The control pointers start at null, so a handler that runs while the page is still being
    // built can test for a control that does not exist yet.
    QLabel* m_title = nullptr;
    QToolButton* m_back = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_formHost = nullptr;
    QLabel* m_readOnlyNote = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_nameError = nullptr;
    QLineEdit* m_description = nullptr;
    PillSegmentedControl* m_rewardSelector = nullptr;
    PromotionPreviewNote* m_preview = nullptr;
    QStackedWidget* m_rewardStack = nullptr;
    QLineEdit* m_pct = nullptr;
    QLabel* m_pctError = nullptr;
    ClpPriceField* m_amount = nullptr;
    QComboBox* m_per = nullptr;
    QLineEdit* m_buy = nullptr;
    QLineEdit* m_pay = nullptr;
    QLabel* m_payError = nullptr;
    ClpPriceField* m_combo = nullptr;
    QList<QPushButton*> m_dayChips;
    QCheckBox* m_timeSwitch = nullptr;
    QLabel* m_timeSubtitle = nullptr;
    QWidget* m_timeButtons = nullptr;
    QPushButton* m_fromButton = nullptr;
    QPushButton* m_toButton = nullptr;
    QLabel* m_timeError = nullptr;
    QLabel* m_noConditionNote = nullptr;
    QCheckBox* m_minSwitch = nullptr;
    ClpPriceField* m_minField = nullptr;
    QCheckBox* m_segSwitch = nullptr;
    QWidget* m_segRow = nullptr;
    QLineEdit* m_segField = nullptr;
    QWidget* m_scope = nullptr;
    QCheckBox* m_wholeSwitch = nullptr;
    QCheckBox* m_exclusive = nullptr;
    QPushButton* m_priorityMinus = nullptr;
    QPushButton* m_priorityPlus = nullptr;
    QLabel* m_priorityValue = nullptr;
    QCheckBox* m_activeSwitch = nullptr;
    QWidget* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    QLabel* m_bannerIcon = nullptr;
    QPushButton* m_save = nullptr;
    BusySpinner* m_saveSpinner = nullptr;
};

}  // namespace palvenor
