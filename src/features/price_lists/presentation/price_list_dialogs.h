#pragma once

#include "core/widgets/shared/confirm_dialog.h"
#include "features/device/domain/store_entity.h"
#include "features/price_lists/domain/price_list_entity.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace palvenor {

// The price a bulk adjustment starts from.
enum class AdjustBase { general, current };

struct BulkAdjustment {
    double percent = 0;  // positive raises, negative lowers; never 0
    AdjustBase base = AdjustBase::general;
    pricing::PriceRounding rounding = pricing::PriceRounding::tens;
};

// What a save changes at the tills, as the confirmation spells it out.
struct SavePriceListFacts {
    int changed = 0;
    int removed = 0;
    QStringList shopNames;
    QStringList takeOvers;     // "<shop> deja de usar \"<other list>\""
    QStringList droppedShops;  // shops that go back to the general price
    bool taxModeChanged = false;
    QString name;              // trimmed

    bool operator==(const SavePriceListFacts&) const = default;
};

// One line of a confirmation: a Material icon, the text, drawn as a warning or not.
struct PriceFactLine {
    QString icon;
    QString text;
    bool warning = false;

    bool operator==(const PriceFactLine&) const = default;
};

// The draft's shop ids in a stable order: the organisation's shops in their order, then ids no
// shop has (sorted).
QStringList orderedStoreIds(const QSet<QString>& ids, const QList<StoreEntity>& shops);
// The facts of saving `draft`, with the organisation's shops and the loaded lists.
SavePriceListFacts savePriceListFacts(const pricing::PriceListDraft& draft, const QList<StoreEntity>& shops,
                                      const QList<pricing::PriceListEntity>& lists);
QList<PriceFactLine> savePriceListFactLines(const SavePriceListFacts& facts);

// The bulk percentage as typed ("10,5" and "10.5" alike), negated for "Bajar"; none when it is
// not a number above 0.
std::optional<double> bulkAdjustValue(const QString& text, bool lower);
// The dialog's note: the example while there is a value, and the net-list warning.
QString bulkAdjustNote(std::optional<double> value, pricing::PriceRounding rounding, bool includeTax);

class SavePriceListDialog : public CappedDialog {
    Q_OBJECT
public:
    SavePriceListDialog(QWidget* parent, const SavePriceListFacts& facts);
    QPushButton* saveButton() const { return m_save; }
    QPushButton* backButton() const { return m_back; }
    QStringList lineTexts() const;

private:
    QList<QLabel*> m_lines;
    QPushButton* m_save;
    QPushButton* m_back;
};

class StorePickerDialog : public CappedDialog {
    Q_OBJECT
public:
    StorePickerDialog(QWidget* parent, const QList<StoreEntity>& shops, const QSet<QString>& chosen,
                      const std::optional<QString>& listId, const QHash<QString, QString>& listNames);
    const QSet<QString>& selection() const { return m_selection; }
    QList<QCheckBox*> boxes() const { return m_boxes; }
    // The subtitle under a shop's box (null when it uses no other list).
    QLabel* subtitleOf(int index) const { return m_subtitles.value(index); }
    QPushButton* doneButton() const { return m_done; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void restyleSubtitle(int index);

    QList<StoreEntity> m_shops;
    QSet<QString> m_selection;
    QList<QCheckBox*> m_boxes;
    QList<QLabel*> m_subtitles;
    QStringList m_otherListNames;
    QPushButton* m_done;
    QPushButton* m_cancel;
};

class BulkAdjustDialog : public CappedDialog {
    Q_OBJECT
public:
    BulkAdjustDialog(QWidget* parent, int count, bool includeTax);
    std::optional<BulkAdjustment> adjustment() const;
    QLineEdit* percentField() const { return m_percent; }
    QPushButton* raiseButton() const { return m_raise; }
    QPushButton* lowerButton() const { return m_lower; }
    QRadioButton* currentBaseButton() const { return m_current; }
    QComboBox* roundingBox() const { return m_rounding; }
    QLabel* note() const { return m_note; }
    QPushButton* applyButton() const { return m_apply; }

private:
    void refresh();

    bool m_includeTax;
    QLineEdit* m_percent;
    QPushButton* m_raise;
    QPushButton* m_lower;
    QRadioButton* m_general;
    QRadioButton* m_current;
    QComboBox* m_rounding;
    QLabel* m_note;
    QPushButton* m_apply;
};

// The five questions of the price list editor; closing one without a choice is a refusal.
QCoro::Task<bool> confirmSavePriceList(QWidget* context, SavePriceListFacts facts);
QCoro::Task<bool> confirmDiscardChanges(QWidget* context);
QCoro::Task<bool> confirmDeletePriceList(QWidget* context, pricing::PriceListEntity list);
QCoro::Task<std::optional<QSet<QString>>> showStorePicker(QWidget* context, QList<StoreEntity> shops,
                                                          QSet<QString> chosen, std::optional<QString> listId,
                                                          QHash<QString, QString> listNames);
QCoro::Task<std::optional<BulkAdjustment>> showBulkAdjustDialog(QWidget* context, int count, bool includeTax);

}  // namespace palvenor
