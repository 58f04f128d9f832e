#pragma once

#include "core/providers/container.h"
#include "features/price_lists/domain/price_list_entity.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class QBoxLayout;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class PillSegmentedControl;
class PriceListEditorNotifier;
class PriceListRowModel;
class PriceListRowsView;
class PriceListTableHeader;
class SearchTextField;
class SnackBar;
struct PriceRowItem;

// One price list: its name, shops, tax mode and own prices, edited in memory through the
// editor state of its id and saved only after the user confirms. Leaving with unsaved changes
// asks first (the router's pops ask the page).
class PriceListEditorPage : public QWidget {
    Q_OBJECT
public:
    enum class Mode { own, all };
    static constexpr int kWideWidth = 980;
    static constexpr int kSearchDebounceMs = 300;

    PriceListEditorPage(Container& container, QString listId, QWidget* parent = nullptr);
    ~PriceListEditorPage() override;

    // What tests and the keyboard reach.
    QLineEdit* nameField() const { return m_name; }
    SearchTextField* searchField() const { return m_search; }
    PillSegmentedControl* modePills() const { return m_pills; }
    PriceListRowsView* rowsView() const { return m_rows; }
    PriceListRowModel* rowModel() const { return m_model; }
    PriceListTableHeader* tableHeader() const { return m_tableHeader; }
    QPushButton* saveButton() const { return m_save; }
    QToolButton* deleteButton() const { return m_delete; }
    QToolButton* backButton() const { return m_back; }
    QPushButton* addStoreChip() const { return m_addStore; }
    QCheckBox* includeTaxBox() const { return m_includeTax; }
    QLabel* includeTaxNote() const { return m_includeTaxNote; }
    QPushButton* adjustButton() const { return m_adjust; }
    QPushButton* backToGeneralButton() const { return m_backToGeneral; }
    QCheckBox* narrowSelectAll() const { return m_narrowSelectAll; }
    QLabel* selectionCount() const { return m_selectionCount; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* bodyMessage() const { return m_bodyMessage; }
    QLabel* tableMessage() const { return m_tableMessage; }
    QPushButton* tableMessageButton() const { return m_tableMessageButton; }
    QWidget* storeChips() const { return m_chipsHost; }
    SnackBar* snackBar() const { return m_snack; }
    std::shared_ptr<PriceListEditorNotifier> notifier() const { return m_notifier; }
    Mode mode() const { return m_mode; }
    QString query() const { return m_query; }
    const QSet<pricing::PriceItemRef>& selection() const { return m_selection; }
    bool isWide() const { return m_wide; }
    bool isSaving() const { return m_saving; }

    void setMode(Mode mode);
    // The same as "Guardar", "Eliminar lista", the "Sucursal" chip, "Ajustar %", leaving.
    QCoro::Task<void> save();
    QCoro::Task<void> deleteList();
    QCoro::Task<void> pickStores();
    QCoro::Task<void> bulkAdjust();
    void removeSelected();
    // The back button: a pop the page may refuse (asking to discard).
    void goBack();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyleIcons();
    void render();
    void renderHeader();
    void renderTable();
    void rebuildPills(int ownCount);
    void onSearch(const QString& text);
    void applyQuery();
    void followSearch();
    QList<PriceRowItem> visibleRows(bool* loading = nullptr, bool* failed = nullptr) const;
    void selectAll(bool on);
    bool mayLeave();
    void closePage();
    void snack(const QString& text);

    static QCoro::Task<void> runSave(QPointer<PriceListEditorPage> page);
    static QCoro::Task<void> runDelete(QPointer<PriceListEditorPage> page);
    static QCoro::Task<void> runPickStores(QPointer<PriceListEditorPage> page);
    static QCoro::Task<void> runBulkAdjust(QPointer<PriceListEditorPage> page);
    static QCoro::Task<void> askDiscard(QPointer<PriceListEditorPage> page);

    Container& m_container;
    QString m_listId;
    std::shared_ptr<PriceListEditorNotifier> m_notifier;
    std::shared_ptr<QObject> m_searchEntry;  // the catalogue search of the query in force
    Mode m_mode = Mode::own;
    QString m_query;
    QTimer m_debounce;
    QSet<pricing::PriceItemRef> m_selection;
    bool m_saving = false;
    bool m_nameLoaded = false;
    bool m_wide = true;
    bool m_dark = false;
    int m_pillsCount = -1;

    QToolButton* m_back;
    QLabel* m_title;
    QLabel* m_summary;
    QToolButton* m_delete;
    QPushButton* m_save;
    QWidget* m_saveSpinner;
    QStackedWidget* m_body;
    QLabel* m_bodyMessage;
    QWidget* m_loading;
    QWidget* m_editor;
    // The name, shops and tax card: it steps aside while the rows are scrolled down, so they get
    // the page's height in the one scroll there is (three rows showed at 1366x768).
    QWidget* m_headerCard = nullptr;
    // Name beside shops, and the tax note beside its box, in the wide layout; one under the other narrow.
    QBoxLayout* m_headerRow = nullptr;
    QBoxLayout* m_taxRow = nullptr;
    void followRowsScroll(int value);
    void layOutHeaderCard();
    void placeSelectionBar();
    QLineEdit* m_name;
    QWidget* m_chipsHost;
    QHBoxLayout* m_chips;
    QPushButton* m_addStore;
    QLabel* m_noStores;
    QCheckBox* m_includeTax;
    QLabel* m_includeTaxNote;
    QVBoxLayout* m_toolbar;
    QHBoxLayout* m_toolbarLine;
    QWidget* m_pillsHost;
    PillSegmentedControl* m_pills = nullptr;
    SearchTextField* m_search;
    QWidget* m_narrowSelectRow;
    QCheckBox* m_narrowSelectAll;
    QWidget* m_selectionBar;
    QLabel* m_selectionCount;
    QPushButton* m_adjust;
    QPushButton* m_backToGeneral;
    PriceListTableHeader* m_tableHeader;
    QStackedWidget* m_table = nullptr;
    PriceListRowsView* m_rows;
    PriceListRowModel* m_model;
    QWidget* m_tableMessageHost;
    QLabel* m_tableMessage;
    QPushButton* m_tableMessageButton;
    QWidget* m_tableLoading;
    SnackBar* m_snack;
};

}  // namespace palvenor
