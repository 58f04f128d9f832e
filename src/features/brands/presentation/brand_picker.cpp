/*
 * Runs two dialogs: one that searches and picks a brand, and one that creates a brand with an
 * optional picture. Typing starts a detached search whose answer updates the picker's fields and
 * is then drawn by render(); picking a row, choosing no brand or finishing a creation stores
 * m_result and accepts the dialog. The creation sheet uploads its picture first and sends the
 * resulting path with the name on saving. The detached work holds a QPointer to its sheet and
 * checks it after waiting, because the sheet can be gone by then.
 */
#include "features/brands/presentation/brand_picker.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/services/image_picker.h"
#include "core/services/media_storage_service.h"
#include "core/theme/material_icons.h"
#include "core/widgets/product_image.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/brands/data/brand_repository_impl.h"
#include "features/brands/domain/brand_exceptions.h"
#include "features/brands/presentation/brand_picker_sheets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

namespace {
// Without a session the organisation id is empty. The picker reads it once, at construction, so a
// later session change does not affect an open sheet.
QString brandSessionOrg(Container& c) {
    const AuthSessionPtr session = c.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}
}  // namespace

BrandPickerSheet::BrandPickerSheet(Container& container, QWidget* parent)
    : PickerSheet({.name = QStringLiteral("brandPicker"),
                   .title = QStringLiteral("Seleccionar marca"),
                   .noneLabel = QStringLiteral("Sin marca"),
                   .searchHint = QStringLiteral("Buscar o crear marca…"),
                   .focusSearch = true},
                  parent),
      m_container(container),
      m_orgId(brandSessionOrg(container)) {
    model()->usePictures(container);
    connect(this, &PickerSheet::newRequested, this, [this] { startDetached(openCreate(searchField()->text().trimmed())); });
    connect(this, &PickerSheet::noneRequested, this, [this] {
        // A result holding no brand means the user chose "Sin marca"; a dismissed sheet leaves
        // m_result itself empty, so the caller can tell the two apart.
        m_result = BrandPickerResult{};
        accept();
    });
    connect(this, &PickerSheet::rowChosen, this, &BrandPickerSheet::chooseRow);
    connect(searchField(), &SearchTextField::changed, this, &BrandPickerSheet::search);
    connect(searchField(), &QLineEdit::returnPressed, this, [this] {
        if (showsRows() && model()->rowCount() > 0) {
            // Enter takes the current row, or row 0 when none is current. While creation is
            // offered, row 0 opens the creation sheet.
            chooseRow(list()->currentIndex().isValid() ? list()->currentIndex().row() : 0);
        }
    });
    render();
    // The first search waits for the event loop because runSearch() drops answers for a sheet that
    // is not visible, and the sheet is not yet shown during construction.
    QTimer::singleShot(0, this, [this] { search(QString()); });
}

void BrandPickerSheet::search(const QString& text) {
    // m_loading is not raised again here, so the previous rows stay on screen until the new answer
    // arrives.
    startDetached(runSearch(QPointer<BrandPickerSheet>(this), &m_container, m_orgId, text.trimmed()));
}

// Static, with its inputs passed by value or as a guarded pointer, so the search can finish after
// the sheet is destroyed. The container is a plain pointer and must outlive the search.
QCoro::Task<void> BrandPickerSheet::runSearch(QPointer<BrandPickerSheet> sheet, Container* container, QString orgId,
                                              QString query) {
    QList<BrandEntity> found;
    // Starts as true so that an empty query, which skips the name check, does not offer creation.
    // For "Luna" the check runs, and a false answer turns the offer on.
    bool exists = true;
    std::optional<QString> error;
    try {
        auto searching = container->read(searchBrandsUseCaseProvider)(orgId, query);
        found = co_await searching;
        if (!query.isEmpty()) {
            auto checking = container->read(brandExistsUseCaseProvider)(orgId, query);
            exists = co_await checking;
        }
    } catch (...) {
        error = QStringLiteral("No se pudieron buscar las marcas: ") + describeException(std::current_exception());
    }
    // An answer for a text the user has typed past is dropped.
    if (!sheet || !sheet->isVisible() || sheet->searchField()->text().trimmed() != query) co_return;
    sheet->m_loading = false;
    sheet->m_error = error;
    // A failure leaves the earlier results in place; render() shows the error ahead of them, and
    // the next successful answer clears it.
    if (!error) {
        sheet->m_results = found;
        sheet->m_offerCreate = !exists;
    }
    sheet->render();
    Q_EMIT sheet->answered();
}

// Draws the current fields, in order of precedence: loading, error, empty message, rows. Call it
// after changing any of them, since nothing else brings the list up to date.
void BrandPickerSheet::render() {
    if (m_loading) {
        showLoading();
        return;
    }
    if (m_error) {
        showMessage(*m_error, true);
        return;
    }
    if (m_results.isEmpty() && !m_offerCreate) {
        showMessage(QStringLiteral("Aún no hay marcas. Escribe un nombre para crear la primera."), false);
        return;
    }
    const BrandPickerSheet* self = this;
    const QString typed = searchField()->text().trimmed();
    // The creation row shifts the brands down by one. With three brands and the offer on there are
    // four rows: row 0 creates, and row 2 shows m_results[1].
    const int offset = m_offerCreate ? 1 : 0;
    // The typed text is copied into the row function, but the brands are read through the sheet
    // when a row is asked for, so a change to m_results must be followed by render().
    showRows(int(m_results.size()) + offset, [self, typed, offset](int i) {
        if (offset && i == 0) return PickerRow{QStringLiteral("Crear «") + typed + QStringLiteral("»"), QString(), QStringLiteral("+")};
        const BrandEntity& b = self->m_results.at(i - offset);
        return PickerRow{.title = b.name, .pictureTile = true, .picturePath = b.imagePath};
    });
}

void BrandPickerSheet::chooseRow(int row) {
    if (m_offerCreate && row == 0) {
        startDetached(openCreate(searchField()->text().trimmed()));
        return;
    }
    // Undoes the same shift as in render(). With three brands and the offer on, row 3 gives index
    // 2, while row 4 gives 3 and is ignored.
    const int at = row - (m_offerCreate ? 1 : 0);
    if (at < 0 || at >= m_results.size()) return;
    m_result = BrandPickerResult{m_results[at]};
    accept();
}

QCoro::Task<void> BrandPickerSheet::openCreate(QString initialName) {
    // Allows one creation sheet at a time; the "Nueva" button, the creation row and Enter can all
    // lead here.
    if (m_creating) co_return;
    m_creating = true;
    QPointer<BrandPickerSheet> self(this);
    auto creating = openBrandCreateSheet(this, m_container, initialName);
    const std::optional<BrandEntity> created = co_await creating;
    // The picker may have been destroyed while the other sheet was open, so from here on its
    // members are reached through the guarded pointer.
    if (!self) co_return;
    self->m_creating = false;
    // A picker closed in the meantime must not be accepted afterwards; the new brand stays created
    // all the same.
    if (created && self->isVisible()) {
        self->m_result = BrandPickerResult{*created};
        self->accept();
    }
}

QCoro::Task<std::optional<BrandPickerResult>> showBrandPicker(QWidget* context, Container& container) {
    QPointer<BrandPickerSheet> sheet = new BrandPickerSheet(container, context);
    co_await showUntilClosed(QPointer<QDialog>(sheet.data()));
    if (!sheet) co_return std::nullopt;
    // The result is copied out before the sheet is scheduled for deletion. deleteLater() is used
    // because this coroutine may have been resumed from inside one of the sheet's own signals.
    std::optional<BrandPickerResult> result =
        sheet->result() == QDialog::Accepted ? sheet->picked() : std::nullopt;
    sheet->deleteLater();
    co_return result;
}

// ---- creation ----------------------------------------------------------------------------------

BrandCreateSheet::BrandCreateSheet(Container& container, const QString& initialName, QWidget* parent)
    : BottomSheet(parent), m_container(container) {
    setObjectName(QStringLiteral("brandCreateSheet"));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Nueva marca"), panel());
    title->setFont(appFont(16, 600));
    column->addWidget(title);
    auto* row = new QHBoxLayout;
    m_tileHost = new QWidget(panel());
    m_tileHost->setObjectName(QStringLiteral("brandImageTile"));
    m_tileHost->setFixedSize(88, 88);
    m_tileHost->setCursor(Qt::PointingHandCursor);
    // A plain QWidget has no clicked signal, so eventFilter() watches for the mouse release
    // instead.
    m_tileHost->installEventFilter(this);
    // Creating the layout with the host as parent installs it there. refresh() uses that layout
    // without a null check, so it has to exist before the first refresh.
    new QVBoxLayout(m_tileHost);
    m_tileHost->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_tileHost);
    auto* nameCol = new QVBoxLayout;
    auto* label = new QLabel(QStringLiteral("Nombre"), panel());
    label->setFont(appFont(13, 600));
    nameCol->addWidget(label);
    m_name = new QLineEdit(initialName, panel());
    m_name->setObjectName(QStringLiteral("brandName"));
    nameCol->addWidget(m_name);
    m_nameError = new QLabel(QStringLiteral("Ingresa el nombre"), panel());
    m_nameError->setProperty("pvRole", QStringLiteral("error"));
    m_nameError->hide();
    nameCol->addWidget(m_nameError);
    nameCol->addStretch(1);
    row->addLayout(nameCol, 1);
    column->addLayout(row);
    m_removeImage = new QPushButton(QStringLiteral("Quitar imagen"), panel());
    m_removeImage->setObjectName(QStringLiteral("brandRemoveImage"));
    m_removeImage->setProperty("variant", QStringLiteral("text"));
    connect(m_removeImage, &QPushButton::clicked, this, [this] {
        // Forgets the path on this sheet; no request is made to the storage service.
        m_imagePath.reset();
        refresh();
    });
    column->addWidget(m_removeImage, 0, Qt::AlignLeft);
    m_save = new QPushButton(QStringLiteral("Guardar"), panel());
    m_save->setObjectName(QStringLiteral("brandSave"));
    m_save->setMinimumHeight(44);
    connect(m_save, &QPushButton::clicked, this, &BrandCreateSheet::save);
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        if (!isBusy()) save();
    });
    column->addWidget(m_save);
    body()->addLayout(column);
    body()->addStretch(1);
    m_snack = new SnackBar(panel());
    QTimer::singleShot(0, m_name, [n = QPointer<QLineEdit>(m_name)] {
        if (n) n->setFocus();
    });
    // Comes last because it touches the tile host and both buttons, which must all have been
    // created.
    refresh();
}

bool BrandCreateSheet::eventFilter(QObject* watched, QEvent* event) {
    // While an upload or a save is running the click falls through to the base class, so no second
    // upload starts.
    if (watched == m_tileHost && event->type() == QEvent::MouseButtonRelease && !isBusy()) {
        startDetached(pickImage());
        return true;
    }
    return BottomSheet::eventFilter(watched, event);
}

// Rebuilds the picture tile and brings the buttons in line with the path and the two busy flags.
// Call it after changing any of these.
void BrandCreateSheet::refresh() {
    while (QLayoutItem* item = m_tileHost->layout()->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so the old tile is deleted
        // separately; otherwise it would stay behind the new one as a child of the host.
        delete item->widget();
        delete item;
    }
    ProductImageOptions options;
    options.path = m_imagePath;
    options.size = 88;
    options.icon = QStringLiteral("add_photo_alternate");
    options.iconSize = 28;
    auto* tile = new ProductImage(m_container, options, m_tileHost);
    m_tileHost->layout()->addWidget(tile);
    if (m_uploading) {
        auto* spinner = new BusySpinner(22, 2.5, tile);
        // Centres the spinner in the tile: (88 - 22) / 2 = 33. As a child of the tile it is
        // removed at the next rebuild.
        spinner->setGeometry(33, 33, 22, 22);
        spinner->show();
    }
    m_removeImage->setVisible(m_imagePath.has_value());
    m_removeImage->setEnabled(!isBusy());
    m_save->setEnabled(!isBusy());
    m_save->setText(m_saving ? QStringLiteral("…") : QStringLiteral("Guardar"));
}

void BrandCreateSheet::save() {
    if (isBusy()) return;
    const bool blank = m_name->text().trimmed().isEmpty();
    // Shows or hides the hint at each attempt, so a name of blanks brings it up and a valid name
    // clears it.
    m_nameError->setVisible(blank);
    if (blank) return;
    // Set before the coroutine starts, so a second click or Enter finds the sheet busy and does
    // not send the brand twice.
    m_saving = true;
    refresh();
    // The name goes on as typed; the CreateBrand use case trims it.
    startDetached(runSave(QPointer<BrandCreateSheet>(this), &m_container, m_imagePath, m_name->text()));
}

QCoro::Task<void> BrandCreateSheet::runSave(QPointer<BrandCreateSheet> sheet, Container* container,
                                            std::optional<QString> imagePath, QString name) {
    std::optional<BrandEntity> created;
    QString error;
    try {
        auto creating = container->read(createBrandUseCaseProvider)(imagePath, name);
        created = co_await creating;
    } catch (const BrandException& e) {
        // Brand exceptions carry a text meant for the user, such as the duplicate name; any other
        // failure gets the general one.
        error = e.message();
    } catch (...) {
        error = QStringLiteral("No se pudo crear la marca.");
    }
    if (!sheet) co_return;
    sheet->m_saving = false;
    if (created) {
        sheet->m_created = created;
        sheet->accept();
        co_return;
    }
    // On failure the sheet stays open with its name and picture, and refresh() enables the buttons
    // for another try.
    sheet->m_snack->showError(error);
    sheet->refresh();
}

QCoro::Task<void> BrandCreateSheet::pickImage() { return runPick(QPointer<BrandCreateSheet>(this), &m_container); }

// Has two waits, choosing the file and uploading it, and checks the sheet after both.
QCoro::Task<void> BrandCreateSheet::runPick(QPointer<BrandCreateSheet> sheet, Container* container) {
    std::optional<QString> file;
    try {
        auto picking = container->read(imagePickerProvider).pickImage(sheet);
        file = co_await picking;
    } catch (const std::exception& e) {
        if (sheet) {
            sheet->m_snack->showError(QStringLiteral("No se pudo abrir el selector de imágenes: ") +
                                      QString::fromUtf8(e.what()));
        }
        co_return;
    }
    // A cancelled choice ends here with the sheet unchanged, because m_uploading is raised only
    // once there is a file.
    if (!sheet || !file) co_return;
    sheet->m_uploading = true;
    sheet->refresh();
    try {
        auto upload = container->read(mediaStorageServiceProvider).upload(*file, QStringLiteral("brand_images"));
        const QString path = co_await upload;
        // The path changes only on success, so a failed upload keeps the picture that was set
        // before.
        if (sheet) sheet->m_imagePath = path;
    } catch (const std::exception& e) {
        if (sheet) sheet->m_snack->showError(mediaUploadFailureText(e));
    }
    if (!sheet) co_return;
    // Reached after success and after a reported failure alike, so the spinner goes and the
    // buttons come back in both cases.
    sheet->m_uploading = false;
    sheet->refresh();
}

QCoro::Task<std::optional<BrandEntity>> openBrandCreateSheet(QWidget* context, Container& container,
                                                             QString initialName) {
    QPointer<BrandCreateSheet> sheet = new BrandCreateSheet(container, initialName, context);
    co_await showUntilClosed(QPointer<QDialog>(sheet.data()));
    if (!sheet) co_return std::nullopt;
    // Rejecting the dialog gives none; the brand is passed on only when runSave() has accepted the
    // sheet.
    std::optional<BrandEntity> created = sheet->result() == QDialog::Accepted ? sheet->created() : std::nullopt;
    sheet->deleteLater();
    co_return created;
}

}  // namespace palvenor
