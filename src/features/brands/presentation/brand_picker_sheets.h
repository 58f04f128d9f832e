/*
 * Declares the two dialogs that the brand picker functions open. Each keeps its outcome in an
 * optional, which the opening function reads after the dialog was accepted. The waiting work sits
 * in static coroutines that take a guarded sheet pointer, so it can outlast the sheet; the
 * containers are held by reference and must live longer than both.
 */
#pragma once

#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/picker_sheet.h"
#include "features/brands/domain/brand_entity.h"
#include "features/brands/presentation/brand_picker.h"

#include <QList>
#include <QPointer>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace palvenor {

class Container;
class ProductImage;
class SnackBar;

// The sheet behind showBrandPicker. Searches run at every keystroke; an answer is shown only
// while the field still holds the query it was asked for.
class BrandPickerSheet : public PickerSheet {
    Q_OBJECT
public:
    BrandPickerSheet(Container& container, QWidget* parent);

    bool isLoading() const { return m_loading; }
    bool offersCreation() const { return m_offerCreate; }
    const QList<BrandEntity>& results() const { return m_results; }
    std::optional<BrandPickerResult> picked() const { return m_result; }

    // Row 0 is the creation row while creation is offered.
    void chooseRow(int row);
    // Opens the creation sheet and, when it yields a brand, accepts the picker with that brand.
    // Does nothing while another one is open.
    QCoro::Task<void> openCreate(QString initialName);

Q_SIGNALS:
    // Each time an answer was shown (or a failure).
    void answered();

private:
    void search(const QString& text);
    static QCoro::Task<void> runSearch(QPointer<BrandPickerSheet> sheet, Container* container, QString orgId,
                                       QString query);
    void render();

    Container& m_container;
    QString m_orgId;
    // True until the first answer is shown; later searches do not set it again.
    bool m_loading = true;
    // Also decides whether row 0 is the creation row, so it must change together with m_results
    // and be followed by render().
    bool m_offerCreate = false;
    std::optional<QString> m_error;
    QList<BrandEntity> m_results;
    // Empty until a choice is made; a value without a brand inside stands for the choice of no
    // brand.
    std::optional<BrandPickerResult> m_result;
    bool m_creating = false;
};

// The sheet behind openBrandCreateSheet.
class BrandCreateSheet : public BottomSheet {
    Q_OBJECT
public:
    BrandCreateSheet(Container& container, const QString& initialName, QWidget* parent);

    QLineEdit* nameField() const { return m_name; }
    QLabel* nameError() const { return m_nameError; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* removeImageButton() const { return m_removeImage; }
    SnackBar* snackBar() const { return m_snack; }
    std::optional<QString> imagePath() const { return m_imagePath; }
    std::optional<BrandEntity> created() const { return m_created; }
    // Uploading and saving exclude each other through this check: it blocks save(), the tile click
    // and both buttons.
    bool isBusy() const { return m_uploading || m_saving; }

    void save();
    QCoro::Task<void> pickImage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> runSave(QPointer<BrandCreateSheet> sheet, Container* container,
                                     std::optional<QString> imagePath, QString name);
    static QCoro::Task<void> runPick(QPointer<BrandCreateSheet> sheet, Container* container);
    void refresh();

    Container& m_container;
    // Fixed frame whose content refresh() replaces, so the event filter stays installed while the
    // tile changes.
    QWidget* m_tileHost = nullptr;
    QLineEdit* m_name;
    QLabel* m_nameError;
    QPushButton* m_removeImage;
    QPushButton* m_save;
    SnackBar* m_snack;
    // Path returned by the storage service, not the local file; empty when there is no picture.
    std::optional<QString> m_imagePath;
    std::optional<BrandEntity> m_created;
    bool m_uploading = false;
    bool m_saving = false;
};

}  // namespace palvenor
