/*
 * Builds the company form, fills it from the shared settings state and writes it back. The
 * constructor lays out one row per entry of a field table, listens to the notifier and asks it to
 * load; every state change then runs onState, which puts the loaded values into the fields. save()
 * goes the other way: it checks the two required fields, merges the typed text into the loaded
 * organisation and settings, and hands both to the notifier, whose later states report success or
 * failure. The picture takes its own path: an upload yields a storage path that the page holds and
 * save() sends along.
 */
#include "features/settings/presentation/my_company_page.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/services/image_picker.h"
#include "core/services/media_storage_service.h"
#include "core/utils/rut.h"
#include "core/widgets/product_image.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/settings/presentation/acteco_picker_field.h"
#include "features/settings/presentation/org_config_providers.h"
#include "features/settings/presentation/settings_form_kit.h"
#include "features/settings/presentation/settings_notifier.h"
#include "features/settings/presentation/settings_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Rows are reached in two ways: by objectName through field(), and by position in the constructor
// and in onState. Moving or adding a row therefore also means adjusting the index tests (2 the
// RUT, 3 the heading, 6 the phone, 7 the email) and the order of the values in onState.
struct CompanyFieldSpec {
    const char* objectName;
    const char* label;
    const char* hint;
};

// Identity first, then the head office; the section heading goes before index 3.
const CompanyFieldSpec kCompanyFields[] = {
    {"companyName", "Nombre", "Mi empresa"},
    {"companyRazonSocial", "Razón Social", "Mi Empresa SpA"},
    {"companyRut", "RUT", "12.345.678-9"},
    {"companyAddress", "Dirección", "Av. Siempre Viva 123"},
    {"companyCity", "Ciudad", "Santiago"},
    {"companyCommune", "Comuna", "Santiago"},
    {"companyPhone", "Fono", "+56 9 1234 5678"},
    {"companyEmail", "Email", "contacto@miempresa.cl"},
};

// Stored empty text becomes none, the same state that clearing the picker leaves; save() turns
// none back into empty text.
std::optional<QString> companyNoneIfEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

// The company picture: 96 by 96 with rounded corners, a ring over it while an upload runs.
class MyCompanyPage::PictureButton : public QWidget {
public:
    // No image exists yet: the first setPath() creates it, which the page triggers through
    // refreshPicture().
    PictureButton(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
        setObjectName(QStringLiteral("companyPicture"));
        setFixedSize(96, 96);
        setCursor(Qt::PointingHandCursor);
        m_spinner = new BusySpinner(32, 3, this);
        // Centres the ring: (96 - 32) / 2 = 32, so it covers 32 to 64 in both directions.
        m_spinner->move((96 - 32) / 2, (96 - 32) / 2);
        m_spinner->hide();
    }
    void setPath(const QString& path) {
        // Asking for m_image first lets the very first call through even with an empty path, which
        // equals the initial m_path; without it a company with no picture would get no image
        // widget at all. Later calls with the same path keep the widget, so a state change does
        // not rebuild the picture.
        if (m_image && path == m_path) return;
        m_path = path;
        delete m_image;
        ProductImageOptions options;
        // Without a path the option stays unset instead of holding an empty string.
        if (!path.isEmpty()) options.path = path;
        options.size = 96;
        options.radius = 12;
        options.icon = QStringLiteral("business");
        options.iconSize = 36;
        m_image = new ProductImage(m_container, options, this);
        m_image->setGeometry(0, 0, 96, 96);
        // A child created after its parent became visible stays hidden until it is shown
        // explicitly.
        m_image->show();
        // The new image is the youngest child and so lies on top; the ring has to be raised above
        // it again.
        m_spinner->raise();
    }
    QString path() const { return m_path; }
    // Besides showing the ring, the flag makes mouseReleaseEvent ignore taps while an upload runs.
    void setBusy(bool busy) {
        m_busy = busy;
        m_spinner->setVisible(busy);
        m_spinner->raise();
        setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    }
    std::function<void()> onTap;

protected:
    // A tap counts on release, and only inside the widget, so dragging out before letting go
    // cancels it.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && !m_busy && onTap) {
            onTap();
        }
    }

private:
    Container& m_container;
    QString m_path;
    ProductImage* m_image = nullptr;
    BusySpinner* m_spinner;
    bool m_busy = false;
};

// The order at the end matters: the form and the snack bar must exist before onState() first runs,
// because it writes to both.
MyCompanyPage::MyCompanyPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(readSettingsNotifier(container)) {
    setObjectName(QStringLiteral("myCompanyPage"));
    m_stack = new QStackedWidget;
    m_stack->addWidget(settingsLoadingView());

    QWidget* column = nullptr;
    QVBoxLayout* columnLayout = nullptr;
    auto* scroll = settingsScrollBody(&column, &columnLayout);
    QVBoxLayout* card = nullptr;
    columnLayout->addWidget(settingsCard(column, &card));
    columnLayout->addStretch(1);
    QWidget* cardHost = card->parentWidget();

    m_picture = new PictureButton(container, cardHost);
    m_picture->onTap = [this] { startUpload(); };
    card->addWidget(m_picture, 0, Qt::AlignLeft);
    card->addWidget(new SectionLabel(QStringLiteral("IDENTIDAD"), false, cardHost));
    int index = 0;
    for (const CompanyFieldSpec& row : kCompanyFields) {
        // The picker closes the identity block, so it goes in just before the second heading. It
        // is created inside this loop, and the connections below rely on index 3 having been
        // reached.
        if (index == 3) {
            m_acteco = new ActecoPickerField(container, QString(), cardHost);
            m_acteco->setObjectName(QStringLiteral("companyActeco"));
            card->addWidget(new SettingRow(QStringLiteral("Giro"), m_acteco, cardHost));
            card->addWidget(new SectionLabel(QStringLiteral("CASA MATRIZ"), false, cardHost));
        }
        const SettingsField f = settingsField(QString::fromUtf8(row.objectName), QString::fromUtf8(row.hint), cardHost);
        if (index == 6) f.edit->setInputMethodHints(Qt::ImhDialableCharactersOnly);
        if (index == 7) f.edit->setInputMethodHints(Qt::ImhEmailCharactersOnly);
        if (index == 2) {
            // Saved as typed, but said at once: every sale is signed with this RUT and the tax
            // authority refuses one whose check digit is wrong.
            connect(f.edit, &QLineEdit::textChanged, this, [edit = f.edit, error = f.error](const QString& text) {
                showFieldError(error, edit, rutInvalidMessage(text));
            });
        }
        card->addWidget(new SettingRow(QString::fromUtf8(row.label), f.box, cardHost));
        ++index;
    }
    // The picker's text shows only the description, so the code is kept here beside it. Nothing is
    // stored until save().
    connect(m_acteco, &ActecoPickerField::selected, this, [this](const QString& code, const QString& description) {
        m_actecoCode = code;
        m_actecoDesc = description;
        m_acteco->setCurrentText(description);
    });
    connect(m_acteco, &ActecoPickerField::cleared, this, [this] {
        m_actecoCode.reset();
        m_actecoDesc.reset();
        m_acteco->setCurrentText(QString());
    });
    m_save = new BusyTextButton(QStringLiteral("Guardar"), cardHost);
    m_save->setObjectName(QStringLiteral("companySave"));
    connect(m_save, &QPushButton::clicked, this, &MyCompanyPage::save);
    card->addWidget(m_save, 0, Qt::AlignRight);
    m_form = scroll;
    m_stack->addWidget(m_form);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(
        new SettingsModuleScaffold(container.read(routerProvider), SettingsTab::compania, m_stack, {}, nullptr, this));
    m_snack = new SnackBar(this);
    connect(m_notifier.get(), &StateHolderBase::changed, this, &MyCompanyPage::onState);
    // Shows the state the notifier already holds; the connection above only reports later changes.
    onState();
    // Loading starts from the event loop, after construction has finished. With this page as the
    // timer's context, the call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { startDetached(m_notifier->load()); });
}

MyCompanyPage::~MyCompanyPage() = default;

// Searches the form by object name and gives null for a name no row carries, so callers must use
// the names of kCompanyFields.
QLineEdit* MyCompanyPage::field(const QString& objectName) const {
    return m_form->findChild<QLineEdit*>(objectName);
}

// Relies on the error label being named after its field: "companyRut" has "companyRutError".
QLabel* MyCompanyPage::fieldError(const QString& objectName) const {
    return m_form->findChild<QLabel*>(objectName + QStringLiteral("Error"));
}

QWidget* MyCompanyPage::pictureButton() const {
    return m_picture;
}

QString MyCompanyPage::shownPicturePath() const {
    return m_picture->path();
}

void MyCompanyPage::refreshPicture() {
    // A picture uploaded on this page wins over the stored one, so a reloaded state does not bring
    // the old picture back before the upload is saved.
    m_picture->setPath(m_avatarPath.value_or(m_loadedAvatarPath));
    m_picture->setBusy(m_uploading);
}

// Runs on every change of the settings state. showSettingsState yields the loaded state, or null
// when there is none to fill the form from; its callback loads again.
void MyCompanyPage::onState() {
    const SettingsLoaded* loaded = showSettingsState(m_notifier->state(), m_stack, m_form, m_error,
                                                     [this] { startDetached(m_notifier->load()); });
    if (!loaded) return;
    // Same order as kCompanyFields, value by value: the loop below pairs them by position, so the
    // fourth value, dirOrigen, lands in "companyAddress".
    const QString values[] = {loaded->org.name,          loaded->settings.razonSocial, loaded->org.taxId,
                              loaded->settings.dirOrigen, loaded->settings.ciudadOrigen, loaded->settings.cmnaOrigen,
                              loaded->settings.fono,      loaded->settings.email};
    int i = 0;
    for (const CompanyFieldSpec& row : kCompanyFields) setFieldText(field(QString::fromUtf8(row.objectName)), values[i++]);
    m_actecoCode = companyNoneIfEmpty(loaded->settings.actecoCode);
    m_actecoDesc = companyNoneIfEmpty(loaded->settings.actecoDesc);
    m_acteco->setCurrentText(m_actecoDesc.value_or(QString()));
    m_loadedAvatarPath = loaded->org.avatarPath;
    refreshPicture();
    m_save->setBusy(loaded->isSaving);
    if (loaded->saved) {
        // The organisation held by currentOrgProvider predates the save; invalidating it makes it
        // ask again, so its readers get the new name and picture.
        m_container.read(currentOrgProvider).invalidate();
        m_snack->showMessage(QStringLiteral("Configuración guardada"), false);
    }
    if (loaded->saveError) m_snack->showError(*loaded->saveError);
}

// Sends the form to the notifier. It does nothing before the settings are loaded or while a save
// is running, so a second click cannot start a second save.
void MyCompanyPage::save() {
    const auto* loaded = std::get_if<SettingsLoaded>(&m_notifier->state());
    if (!loaded || loaded->isSaving) return;
    bool valid = true;
    for (const char* name : {"companyName", "companyRut"}) {
        const QString objectName = QString::fromUtf8(name);
        const QString text = field(objectName)->text();
        const bool blank = text.trimmed().isEmpty();
        // A RUT that fails its check gets its message here but does not clear valid: only a blank
        // field stops the save.
        const QString other = objectName == QLatin1String("companyRut") ? rutInvalidMessage(text) : QString();
        showFieldError(fieldError(objectName), field(objectName), blank ? QStringLiteral("Campo requerido") : other);
        // "Guardar" ends a long page: the first refusal is brought into sight.
        if (blank && valid) revealFieldError(field(objectName), fieldError(objectName));
        valid = valid && !blank;
    }
    if (!valid) return;
    auto text = [this](const char* name) { return field(QString::fromUtf8(name))->text().trimmed(); };
    const OrgEntity org = loaded->org.copyWith(text("companyName"), text("companyRut"),
                                               m_avatarPath.value_or(loaded->org.avatarPath));
    // Starts from a copy of the loaded settings, so the values this form does not show are sent
    // back unchanged.
    OrgSettingsEntity settings = loaded->settings;
    settings.razonSocial = text("companyRazonSocial");
    settings.dirOrigen = text("companyAddress");
    settings.ciudadOrigen = text("companyCity");
    settings.cmnaOrigen = text("companyCommune");
    settings.fono = text("companyPhone");
    settings.email = text("companyEmail");
    settings.actecoCode = m_actecoCode.value_or(QString());
    settings.actecoDesc = m_actecoDesc.value_or(QString());
    startDetached(m_notifier->save(org, settings));
}

// Stops a new upload while one runs. The flag is set only after a file is chosen, so runUpload
// checks it again.
void MyCompanyPage::startUpload() {
    if (m_uploading) return;
    startDetached(runUpload(QPointer<MyCompanyPage>(this), &m_container));
}

// Static and given a QPointer because the page can be destroyed while the coroutine is suspended;
// after each wait the pointer is tested before the page is touched.
QCoro::Task<void> MyCompanyPage::runUpload(QPointer<MyCompanyPage> page, Container* container) {
    std::optional<QString> file;
    {
        auto picking = container->read(imagePickerProvider).pickImage(page);
        file = co_await picking;
    }
    // Ends quietly when the page is gone, the choice was cancelled, or another pick got its upload
    // started first.
    if (!page || !file || page->m_uploading) co_return;
    page->m_uploading = true;
    page->refreshPicture();
    try {
        auto upload = container->read(mediaStorageServiceProvider).upload(*file, QStringLiteral("org_avatars"));
        const QString path = co_await upload;
        // The path is only remembered and shown here; the organisation receives it with the next
        // save().
        if (page) page->m_avatarPath = path;
    } catch (const std::exception& e) {
        // A failed upload leaves m_avatarPath as it was, so the earlier picture stays.
        if (page) page->m_snack->showError(mediaUploadFailureText(e));
    }
    if (!page) co_return;
    // Reached after success and after a reported failure alike, so the ring goes away and taps
    // work again.
    page->m_uploading = false;
    page->refreshPicture();
}

}  // namespace palvenor
