/*
 * Lists an organisation's shops as cards and lets the user create, edit or delete one in a dialog.
 * StoresPage redraws from the settings notifier's state, while each card's locations line follows
 * a per-shop cache. Opening a card or pressing "Nueva sucursal" leads through openForm and runForm
 * to openStoreForm, which hosts a StoreFormPage and waits for its dialog to close. The form saves
 * and deletes through the notifier and emits closeRequested on success; runForm then drops an
 * edited shop's cached locations so its card asks again. The coroutines hold page or form in a
 * QPointer, as either can vanish while they wait.
 */
#include "features/settings/presentation/stores_page.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/settings/presentation/settings_form_kit.h"
#include "features/settings/presentation/settings_notifier.h"
#include "features/settings/presentation/settings_views.h"
#include "features/stock/presentation/locations_section.h"
#include "features/stock/presentation/store_locations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

// Each part is trimmed before it is tested, so a field of spaces counts as missing and leaves no
// stray separator. Address "Av. Uno 5", commune "Ñuñoa" and city "Santiago" give "Av. Uno 5 ·
// Ñuñoa, Santiago"; without the address the result is "Ñuñoa, Santiago". With nothing filled in it
// is empty, and StoreCard then leaves the line out.
QString storeAddressLine(const StoreEntity& store) {
    QStringList place;
    for (const QString& part : {store.commune, store.city}) {
        if (!part.trimmed().isEmpty()) place << part.trimmed();
    }
    QStringList groups;
    if (!store.address.trimmed().isEmpty()) groups << store.address.trimmed();
    if (!place.isEmpty()) groups << place.join(QStringLiteral(", "));
    return groups.join(QStringLiteral(" · "));
}

// The order of the tests sets the priority: a failure wins even when a list is given, a missing
// list then reads as loading, and an empty list is the one case marked as a warning. Null and
// empty must stay apart, or a shop would be reported as unable to receive goods while its
// locations are still loading.
StoreLocationsLineText storeLocationsLineText(const std::optional<QList<LocationEntity>>& locations, bool failed) {
    const QString warehouse = QStringLiteral("warehouse");
    if (failed) return {warehouse, QStringLiteral("Ubicaciones sin cargar"), false};
    if (!locations) return {warehouse, QStringLiteral("Ubicaciones…"), false};
    if (locations->isEmpty()) {
        return {QStringLiteral("warning_amber"), QStringLiteral("Sin ubicaciones · no puede recibir mercadería"), true};
    }
    QStringList names;
    for (const LocationEntity& l : *locations) names << l.name;
    // One location gets the singular wording; two named "Bodega" and "Vitrina" give "2 ubicaciones
    // · Bodega · Vitrina".
    if (names.size() == 1) return {warehouse, QStringLiteral("1 ubicación · ") + names.first(), false};
    return {warehouse, QString::number(names.size()) + QStringLiteral(" ubicaciones · ") + names.join(QStringLiteral(" · ")),
            false};
}

namespace {

// A small Material icon in a colour picked from the theme when painted.
class StoresIcon : public QWidget {
public:
    StoresIcon(QString name, int size, std::function<QColor(const AppTheme&)> color, QWidget* parent)
        : QWidget(parent), m_name(std::move(name)), m_size(size), m_color(std::move(color)) {
        setFixedSize(size, size);
    }
    // Changes the glyph and its colour but not the size, which the constructor fixed. Without
    // update() the old icon would stay until something else caused a repaint.
    void set(QString name, std::function<QColor(const AppTheme&)> color) {
        m_name = std::move(name);
        m_color = std::move(color);
        update();
    }

protected:
    // The colour function runs at each paint with the theme of that moment, so no stored colour
    // can go stale when the theme changes.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintMaterialIcon(p, rect(), m_name, m_color(widgetTheme(this)), m_size);
    }

private:
    QString m_name;
    int m_size;
    std::function<QColor(const AppTheme&)> m_color;
};

QColor storesMuted(const AppTheme& t) { return t.scheme.onSurfaceVariant; }

// The locations line of a shop card, following the shop's cached locations.
class StoreLocationsLine : public QWidget {
public:
    StoreLocationsLine(Container& container, const QString& storeId, QWidget* parent)
        : QWidget(parent), m_container(container), m_storeId(storeId) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        m_icon = new StoresIcon(QStringLiteral("warehouse"), 14, storesMuted, this);
        m_text = new QLabel(this);
        m_text->setObjectName(QStringLiteral("storeLocationsLine"));
        m_text->setFont(appFont(12, 400));
        row->addWidget(m_icon);
        row->addWidget(m_text, 1);
        // runForm drops a shop's cache entry after its form closes. The line then asks the cache
        // again and follows the value it gets; drops of other shops are ignored.
        connect(&container.read(storeLocationsProvider), &StoreLocationsCache::dropped, this, [this](const QString& id) {
            if (id == m_storeId) follow();
        });
        follow();
    }

private:
    // Lets go of the previous value before taking the next, so a late change in the old one cannot
    // redraw the line. The direct render() covers a value that is already loaded and may signal
    // nothing more.
    void follow() {
        if (m_value) disconnect(m_value.get(), nullptr, this, nullptr);
        m_value = m_container.read(storeLocationsProvider).get(m_storeId);
        connect(m_value.get(), &StateHolderBase::changed, this, [this] { render(); });
        render();
    }
    void render() {
        const auto& state = m_value->state();
        // Stays null until the state has a value, which storeLocationsLineText reads as loading.
        std::optional<QList<LocationEntity>> locations;
        if (state.hasValue()) locations = state.value();
        const StoreLocationsLineText line = storeLocationsLineText(locations, state.hasError());
        m_text->setText(line.text);
        const bool warning = line.warning;
        // The lambda keeps its own copy of the flag because it is called at paint time, when the
        // local line no longer exists.
        m_icon->set(line.icon, [warning](const AppTheme& t) { return warning ? t.scheme.error : t.scheme.onSurfaceVariant; });
        m_text->setProperty("pvRole", warning ? QStringLiteral("error") : QStringLiteral("muted"));
        // Qt matches style sheet rules on a property when a widget is polished, so a changed
        // pvRole would not show until the label is unpolished and polished again.
        m_text->style()->unpolish(m_text);
        m_text->style()->polish(m_text);
    }

    Container& m_container;
    QString m_storeId;
    // Shared ownership keeps the value usable by render() even after the cache has let go of it.
    std::shared_ptr<StoreLocationsValue> m_value;
    StoresIcon* m_icon;
    QLabel* m_text;
};

// One shop: icon tile, name, address line, locations line and a chevron; a click opens it.
class StoreCard : public QFrame {
public:
    // The shop is read during construction and not kept, so the card is a snapshot; StoresPage
    // builds new cards when the shops change. With an empty onOpen a click does nothing and keys
    // go on to QFrame.
    StoreCard(Container& container, const StoreEntity& store, std::function<void()> onOpen, QWidget* parent)
        : QFrame(parent), m_onOpen(std::move(onOpen)) {
        // StoresPage::cards() finds the cards by this object name, so the two must change
        // together.
        setObjectName(QStringLiteral("storeCard"));
        setProperty("pvRole", QStringLiteral("card"));
        setProperty("storeId", store.id);
        setCursor(Qt::PointingHandCursor);
        // Strong focus makes the card reachable by Tab as well as by click; without focus
        // keyPressEvent would not be called.
        setFocusPolicy(Qt::StrongFocus);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(14);
        row->addWidget(new StoresIcon(QStringLiteral("store"), 28, [](const AppTheme& t) { return t.scheme.primary; }, this));
        auto* text = new QVBoxLayout;
        text->setSpacing(3);
        auto* name = new QLabel(store.name, this);
        name->setObjectName(QStringLiteral("storeName"));
        name->setFont(appFont(15, 600));
        text->addWidget(name);
        const QString address = storeAddressLine(store);
        if (!address.isEmpty()) {
            auto* line = new QLabel(address, this);
            line->setObjectName(QStringLiteral("storeAddress"));
            line->setProperty("pvRole", QStringLiteral("muted"));
            line->setFont(appFont(12, 400));
            text->addWidget(line);
        }
        text->addWidget(new StoreLocationsLine(container, store.id, this));
        row->addLayout(text, 1);
        row->addWidget(new StoresIcon(QStringLiteral("chevron_right"), 22, storesMuted, this));
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acting on release lets the user back out by moving the pointer off the card before
        // letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onOpen) m_onOpen();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && m_onOpen) {
            m_onOpen();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> m_onOpen;
};

}  // namespace

// ---- list page ---------------------------------------------------------------------------------

StoresPage::StoresPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(readSettingsNotifier(container)) {
    setObjectName(QStringLiteral("storesPage"));
    m_stack = new QStackedWidget;
    // The spinner has to be the first widget added, because onState selects it by index 0.
    m_stack->addWidget(settingsLoadingView());
    ListPrimaryAction action{QStringLiteral("Nueva sucursal"), [this] { openForm(std::nullopt); }, QStringLiteral("add")};
    const QList<QWidget*> actions = action.appBarActions(this);
    auto* scaffold = new SettingsModuleScaffold(container.read(routerProvider), SettingsTab::sucursales, m_stack, actions,
                                                nullptr, this);
    // The action can appear as a button in the page bar or as a floating one. m_newStore takes a
    // push button from the bar's actions, then the floating button instead if fab() returns one.
    // It can stay null, hence the tests before it is used.
    for (QWidget* w : actions) {
        if (auto* b = qobject_cast<QPushButton*>(w)) m_newStore = b;
    }
    if (QPushButton* fab = action.fab(scaffold)) m_newStore = fab;
    if (m_newStore) m_newStore->setObjectName(QStringLiteral("newStoreButton"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scaffold);
    m_snack = new SnackBar(this);
    connect(m_notifier.get(), &StateHolderBase::changed, this, &StoresPage::onState);
    // Called once by hand because the notifier may already hold a state that it will not signal
    // again. It has to come after m_stack, m_newStore and m_snack are set, since onState uses all
    // three.
    onState();
    // The load waits for the event loop, so it starts after the constructor has returned. With the
    // page as context the call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { startDetached(m_notifier->load()); });
}

StoresPage::~StoresPage() = default;

// m_listColumn is null when an error or the empty message has taken the list's place. During a
// reload the spinner covers the list but the column still exists, so its cards are still returned.
QList<QWidget*> StoresPage::cards() const {
    QList<QWidget*> out;
    if (!m_listColumn) return out;
    for (QFrame* f : m_listColumn->findChildren<QFrame*>(QStringLiteral("storeCard"))) out << f;
    return out;
}

// A failure replaces the current view with an error, a loading state brings the spinner forward
// while the old view stays in the stack, and a loaded state rebuilds the view if none is valid or
// the shops differ from those last shown.
void StoresPage::onState() {
    const SettingsState& state = m_notifier->state();
    // Deletion is deferred because the state can change from inside the outgoing view, for
    // instance through its retry button, whose click handler must return before the button is
    // destroyed.
    auto replace = [this](QWidget* next) {
        if (m_current) {
            m_stack->removeWidget(m_current);
            m_current->deleteLater();
        }
        m_current = next;
        m_stack->addWidget(next);
        m_stack->setCurrentWidget(next);
    };
    const auto* loaded = std::get_if<SettingsLoaded>(&state);
    if (m_newStore) m_newStore->setVisible(loaded != nullptr);
    if (const auto* failure = std::get_if<SettingsFailure>(&state)) {
        // The list widget is about to be replaced, so clearing the flag forces a rebuild at the
        // next load even if the shops are the same. Clearing m_listColumn keeps cards() from
        // reading a deleted column.
        m_listShown = false;
        m_listColumn = nullptr;
        replace(new SettingsErrorView(failure->message, [this] { startDetached(m_notifier->load()); }));
        return;
    }
    if (!loaded) {
        m_stack->setCurrentIndex(0);
        return;
    }
    // The flag is needed besides the comparison: at the first load of an organisation without
    // shops both lists are empty and equal, yet the empty message must still be built.
    if (!m_listShown || m_shown != loaded->stores) {
        m_listShown = true;
        m_shown = loaded->stores;
        if (loaded->stores.isEmpty()) {
            m_listColumn = nullptr;
            auto* empty = new QLabel(QStringLiteral("No hay sucursales registradas"));
            empty->setObjectName(QStringLiteral("storesEmpty"));
            empty->setAlignment(Qt::AlignCenter);
            empty->setProperty("pvRole", QStringLiteral("muted"));
            replace(empty);
        } else {
            QWidget* column = nullptr;
            QVBoxLayout* layout = nullptr;
            auto* scroll = settingsScrollBody(&column, &layout, 20, 10);
            layout->setContentsMargins(20, 20, 20, 20 + ListPrimaryAction::listBottomPadding(this));
            for (const StoreEntity& store : loaded->stores) {
                // The click handler needs its own copy, because the reference points into the
                // notifier's state, which a later load can replace while the card is still there.
                const StoreEntity copy = store;
                layout->addWidget(new StoreCard(m_container, store, [this, copy] { openForm(copy); }, column));
            }
            layout->addStretch(1);
            m_listColumn = column;
            replace(scroll);
        }
    } else if (m_current) {
        // The same shops after a reload: the list already built comes back in place of the spinner.
        m_stack->setCurrentWidget(m_current);
    }
    // A save error comes inside a loaded state, so the list stays in view and the message goes to
    // the snack bar.
    if (loaded->saveError) m_snack->showError(*loaded->saveError);
}

void StoresPage::openForm(std::optional<StoreEntity> store) {
    startDetached(runForm(QPointer<StoresPage>(this), &m_container, std::move(store)));
}

QCoro::Task<void> StoresPage::runForm(QPointer<StoresPage> page, Container* container, std::optional<StoreEntity> store) {
    // The id is copied before the shop is moved into the form. It stays empty for a new shop, and
    // then nothing is dropped from the cache.
    const QString storeId = store ? store->id : QString();
    auto opening = openStoreForm(page, *container, std::move(store));
    // Resumes once the dialog has closed, whether by saving, deleting or cancelling. The page may
    // be gone by then, so it is tested before the container is used.
    co_await opening;
    // The form may have changed the shop's locations.
    if (page && !storeId.isEmpty()) container->read(storeLocationsProvider).drop(storeId);
}

// ---- form --------------------------------------------------------------------------------------

StoreFormPage::StoreFormPage(Container& container, std::optional<StoreEntity> store, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(readSettingsNotifier(container)), m_store(std::move(store)) {
    // m_store fixes the mode for the form's whole life: with a shop it edits and offers deletion,
    // without one it creates.
    setObjectName(QStringLiteral("storeFormPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* bar = new QHBoxLayout;
    m_title = new QLabel(m_store ? QStringLiteral("Editar sucursal") : QStringLiteral("Nueva sucursal"), this);
    m_title->setObjectName(QStringLiteral("storeFormTitle"));
    m_title->setFont(appFont(20, 600));
    bar->addWidget(m_title, 1);
    if (m_store) {
        m_delete = new QToolButton(this);
        m_delete->setObjectName(QStringLiteral("storeDelete"));
        m_delete->setToolTip(QStringLiteral("Eliminar sucursal"));
        m_delete->setIcon(materialIcon(QStringLiteral("delete_outline"), widgetTheme(this).scheme.error, 22));
        m_delete->setIconSize(QSize(22, 22));
        m_delete->setAutoRaise(true);
        m_delete->setCursor(Qt::PointingHandCursor);
        connect(m_delete, &QToolButton::clicked, this, &StoreFormPage::askDelete);
        bar->addWidget(m_delete);
    }
    column->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* host = new QWidget;
    auto* rows = new QVBoxLayout(host);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    // Builds one labelled row and returns its edit field. The error label is handed out through a
    // pointer that the name row alone supplies, because save() checks no other field; the other
    // rows pass nullptr.
    auto addRow = [&](const QString& label, const QString& objectName, const QString& hint, const QString& value,
                      QLabel** error) {
        const SettingsField f = settingsField(objectName, hint, host);
        f.edit->setText(value);
        if (error) *error = f.error;
        rows->addWidget(new SettingRow(label, f.box, host));
        return f.edit;
    };
    m_name = addRow(QStringLiteral("Nombre"), QStringLiteral("storeName"), QStringLiteral("Sucursal Centro"),
                    m_store ? m_store->name : QString(), &m_nameError);
    m_address = addRow(QStringLiteral("Dirección"), QStringLiteral("storeAddress"), QStringLiteral("Av. Siempre Viva 123"),
                       m_store ? m_store->address : QString(), nullptr);
    m_commune = addRow(QStringLiteral("Comuna"), QStringLiteral("storeCommune"), QStringLiteral("Santiago"),
                       m_store ? m_store->commune : QString(), nullptr);
    m_city = addRow(QStringLiteral("Ciudad"), QStringLiteral("storeCity"), QStringLiteral("Santiago"),
                    m_store ? m_store->city : QString(), nullptr);
    auto* divider = new QFrame(host);
    divider->setFrameShape(QFrame::HLine);
    divider->setProperty("pvRole", QStringLiteral("divider"));
    rows->addWidget(divider);
    // The locations editor needs a shop id, which a new shop does not have before it is saved, so
    // a note takes its place.
    if (m_store) {
        rows->addWidget(new LocationsSection(container, m_store->id, host));
    } else {
        auto* noteTitle = new QLabel(QStringLiteral("Ubicaciones"), host);
        noteTitle->setFont(appFont(14, 700));
        auto* note = new QLabel(QStringLiteral("La sucursal se crea con una Bodega, para que puedas recibir mercadería de "
                                               "inmediato. Vas a poder agregar vitrinas y otras áreas al guardarla."),
                                host);
        note->setObjectName(QStringLiteral("newStoreLocationsNote"));
        note->setWordWrap(true);
        note->setProperty("pvRole", QStringLiteral("muted"));
        rows->addWidget(noteTitle);
        rows->addWidget(note);
    }
    rows->addStretch(1);
    scroll->setWidget(host);
    // setWidget turns the body's fill on: it would paint the window colour over the dialog's surface.
    host->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    m_cancel->setObjectName(QStringLiteral("storeCancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    // In a QDialog the Enter key can press an auto-default button, so without this Enter in a text
    // field could cancel the form.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &StoreFormPage::closeRequested);
    m_save = new BusyTextButton(QStringLiteral("Guardar"), this);
    m_save->setObjectName(QStringLiteral("storeSave"));
    connect(m_save, &QPushButton::clicked, this, &StoreFormPage::save);
    connect(m_name, &QLineEdit::returnPressed, this, &StoreFormPage::save);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    // Focus is set from the event loop, after the constructor has returned and the form could be
    // placed in its dialog. The field is the timer's context, so nothing runs if it is destroyed
    // first.
    if (!m_store) QTimer::singleShot(0, m_name, [name = m_name] { name->setFocus(); });
}

StoreFormPage::~StoreFormPage() = default;

// m_busy is the lock that save() and askDelete() test; the buttons reflect it. m_delete is null on
// the form for a new shop.
void StoreFormPage::setBusy(bool busy) {
    m_busy = busy;
    m_save->setBusy(busy);
    m_cancel->setEnabled(!busy);
    if (m_delete) m_delete->setEnabled(!busy);
}

// Enter in the name field also lands here, bypassing the button, so the busy test is what stops a
// second save while one is running.
void StoreFormPage::save() {
    if (m_busy) return;
    const bool blank = m_name->text().trimmed().isEmpty();
    // Called for a filled name too, with an empty text, so the field's error follows the latest
    // attempt.
    showFieldError(m_nameError, m_name, blank ? QStringLiteral("Campo requerido") : QString());
    if (blank) return;
    const QString name = m_name->text().trimmed();
    const QString address = m_address->text().trimmed();
    const QString commune = m_commune->text().trimmed();
    const QString city = m_city->text().trimmed();
    // The two branches take the texts in different orders: copyWith has city before commune and
    // name last, while the new entity has name first and commune before city. All are strings, so
    // the compiler would not notice a swap.
    StoreEntity store = m_store ? m_store->copyWith(address, city, commune, name)
                                : StoreEntity{QString(), name, address, commune, city, QString()};
    // Busy is set before the task starts. A task that failed at once would otherwise clear the
    // state first and leave the form locked.
    setBusy(true);
    startDetached(runSave(QPointer<StoreFormPage>(this), &m_container, m_notifier, std::move(store), !m_store));
}

namespace {

// Gives an empty list unless the notifier is in the loaded state. runSave compares two of these
// lists to find a shop it has just created.
QStringList storeFormIds(const SettingsNotifier& notifier) {
    QStringList ids;
    if (const auto* loaded = std::get_if<SettingsLoaded>(&notifier.state())) {
        for (const StoreEntity& s : loaded->stores) ids << s.id;
    }
    return ids;
}

// The first location of a new shop, unless the server already made one.
QCoro::Task<void> storeFormEnsureBodega(Container* container, QString storeId) {
    auto reading = container->read(storeLocationsProvider).get(storeId)->loaded();
    const QList<LocationEntity> existing = co_await reading;
    if (!existing.isEmpty()) co_return;
    auto creating = createDefaultLocation(container, storeId);
    co_await creating;
}

}  // namespace

QCoro::Task<void> StoreFormPage::runSave(QPointer<StoreFormPage> form, Container* container,
                                         std::shared_ptr<SettingsNotifier> notifier, StoreEntity store, bool creating) {
    // Creation returns just success or failure, so the new id is found by difference: with a and b
    // before and a, b and c afterwards, c is the new shop. The list must be read before
    // createStore changes the state.
    const QStringList before = storeFormIds(*notifier);
    auto call = creating ? notifier->createStore(std::move(store)) : notifier->saveStore(std::move(store));
    const bool ok = co_await call;
    if (ok && creating) {
        for (const QString& id : storeFormIds(*notifier)) {
            // Started before the form is tested, so the new shop gets its location even if the
            // dialog has been closed meanwhile. It runs detached, and the form closes without
            // waiting for it.
            if (!before.contains(id)) startDetached(storeFormEnsureBodega(container, id));
        }
    }
    // The shared notifier stays alive through the task's own pointer, but the form may be gone
    // after the wait.
    if (!form) co_return;
    if (ok) {
        Q_EMIT form->closeRequested();
    } else {
        // After a failure the form stays open with its texts, ready for another attempt.
        form->setBusy(false);
    }
}

void StoreFormPage::askDelete() {
    if (m_busy || !m_store) return;
    startDetached(runDelete(QPointer<StoreFormPage>(this), m_notifier, *m_store));
}

// Takes the shop by value, so its name and id remain available however long the confirmation stays
// open.
QCoro::Task<void> StoreFormPage::runDelete(QPointer<StoreFormPage> form, std::shared_ptr<SettingsNotifier> notifier,
                                           StoreEntity store) {
    auto asking = ConfirmDialog::ask(form, QStringLiteral("Eliminar sucursal"),
                                     QStringLiteral("¿Eliminar \"") + store.name + QStringLiteral("\"?"),
                                     QStringLiteral("Eliminar"));
    const bool yes = co_await asking;
    // The form is tested after each wait, since it can be destroyed during the question as well as
    // during the request. It becomes busy after a yes, so declining leaves it as it was.
    if (!form || !yes) co_return;
    form->setBusy(true);
    auto call = notifier->deleteStore(store.id);
    const bool ok = co_await call;
    if (!form) co_return;
    if (ok) {
        Q_EMIT form->closeRequested();
    } else {
        form->setBusy(false);
    }
}

QCoro::Task<void> openStoreForm(QWidget* context, Container& container, std::optional<StoreEntity> store) {
    // The dialog belongs to the context widget and can be destroyed with it during the wait, so a
    // QPointer tracks it and is tested before deleteLater().
    QPointer<CappedDialog> dialog = new CappedDialog(context, 560);
    dialog->setObjectName(QStringLiteral("storeFormDialog"));
    dialog->panel()->setMaximumHeight(760);
    auto* form = new StoreFormPage(container, std::move(store), dialog);
    dialog->content()->addWidget(form);
    // Cancel, save and delete all end in closeRequested and so in accept(); the dialog's result
    // does not tell them apart.
    QObject::connect(form, &StoreFormPage::closeRequested, dialog.data(), &QDialog::accept);
    auto shown = showUntilClosed(QPointer<QDialog>(dialog.data()));
    co_await shown;
    if (dialog) dialog->deleteLater();
}

}  // namespace palvenor
