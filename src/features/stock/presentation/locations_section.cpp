/*
 * Shows and edits the storage locations of one store, saving each change at once. The notifier
 * talks to the repository and publishes a loading, loaded or error state; the section rebuilds its
 * whole content from that state and its own edit fields whenever either changes. Saves and
 * activations pass through runAction, which marks the section busy, while reorders start the same
 * task without that mark. After a successful write the locations held elsewhere for the store are
 * dropped. What must outlive a rebuild, such as the typed name, is therefore kept in members and
 * not in widgets.
 */
#include "features/stock/presentation/locations_section.h"

#include "core/async/lifetime.h"
#include "core/async/tasks.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/stock/domain/stock_repository.h"
#include "features/stock/presentation/store_locations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Must be given a caught exception, which it rethrows to sort by type. The stock service's own
// errors already carry the text to show; other failures are searched for a message.
QString locationsErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CatalogFeatureException& e) {
        return e.message();
    } catch (const std::exception& e) {
        // A failure's text; the part after "message: " up to the first comma when it has one.
        const QString text = QString::fromUtf8(e.what());
        // With "status: 9, message: en uso, details" the search finds the mark, skips its 9
        // characters and cuts at the comma, giving "en uso". Without the mark the whole text is
        // returned.
        const int at = text.indexOf(QStringLiteral("message: "));
        if (at < 0) return text;
        const QString rest = text.mid(at + 9);
        const int comma = rest.indexOf(QLatin1Char(','));
        return comma < 0 ? rest : rest.left(comma);
    } catch (...) {
        return describeException(std::current_exception());
    }
}

}  // namespace

// Failures end up in the state and are not thrown, so a caller awaiting this after a write does
// not see a failed reload as a failed write.
QCoro::Task<void> LocationsNotifier::load(QString storeId) {
    // Each load or reorder takes a new number. An answer whose number is no longer the current one
    // is dropped, so a slow early request cannot overwrite a later one.
    const quint64 generation = ++m_generation;
    setState(LocationsLoading{});
    // The notifier may be destroyed while the request runs; the guard is tested before the
    // generation because reading the member needs a living object.
    QPointer<LocationsNotifier> guard(this);
    try {
        // Inactive locations are asked for too: they are listed with their own look, can be
        // reactivated, and their codes count as used when a new one is derived.
        auto task = m_repository->listLocations(storeId, true);
        QList<LocationEntity> locations = co_await task;
        if (guard && generation == m_generation) setState(LocationsLoaded{locations});
    } catch (...) {
        const QString message = locationsErrorText(std::current_exception());
        if (guard && generation == m_generation) setState(LocationsError{message});
    }
}

// A refused creation throws before the reload, so the shown list stays as it was and the caller
// reports the error. On success the list is read again, not patched locally.
QCoro::Task<void> LocationsNotifier::create(QString code, QString name, int sortOrder, QString storeId, QString type) {
    LocationFields f;
    f.storeId = storeId;
    f.name = name;
    f.code = code;
    f.type = type;
    f.sortOrder = sortOrder;
    auto task = m_repository->createLocation(f);
    co_await task;
    auto reload = load(storeId);
    co_await reload;
}

QCoro::Task<void> LocationsNotifier::update(bool active, QString code, QString id, QString name, int sortOrder,
                                            QString storeId, QString type) {
    // The request names the row by id; storeId serves only the reload below. Every other field is
    // sent, so callers pass the present value of what they don't change.
    LocationFields f;
    f.id = id;
    f.name = name;
    f.code = code;
    f.type = type;
    f.sortOrder = sortOrder;
    f.active = active;
    auto task = m_repository->updateLocation(f);
    co_await task;
    auto reload = load(storeId);
    co_await reload;
}

// Shows the new order before the server has answered, so a dropped row does not jump back while
// waiting. The server's list then replaces it.
QCoro::Task<void> LocationsNotifier::reorder(QString storeId, QList<LocationEntity> locations) {
    // Taking a number here also discards the answer of a load still under way, which would bring
    // back the old order.
    const quint64 generation = ++m_generation;
    setState(LocationsLoaded{locations});
    QStringList ids;
    for (const auto& l : locations) ids << l.id;
    QPointer<LocationsNotifier> guard(this);
    // The failure is kept for after the handler because C++ does not allow co_await inside a catch
    // block, and the reload has to be awaited.
    std::exception_ptr failure;
    try {
        auto task = m_repository->reorderLocations(storeId, ids);
        QList<LocationEntity> answer = co_await task;
        if (guard && generation == m_generation) setState(LocationsLoaded{answer});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Undo the shown order with the server's, then report; nothing is asked of a gone owner.
    if (guard && !isOwnerGone(failure)) {
        auto reload = load(storeId);
        co_await reload;
    }
    // Rethrown after the reload so that runActionTask shows the error and skips its success steps.
    std::rethrow_exception(failure);
}

Provider<LocationsNotifier> locationsProvider("locationsProvider", [](Container& c) {
    return std::make_shared<LocationsNotifier>(c.readShared(stockRepositoryProvider));
});

// The layout and the snack bar are created before the first render, which adds to the one and
// raises the other. The notifier comes from the container, so that first render shows whatever
// state it already holds.
LocationsSection::LocationsSection(Container& container, QString storeId, QWidget* parent)
    : QWidget(parent), m_container(container), m_storeId(std::move(storeId)) {
    setObjectName(QStringLiteral("locationsSection"));
    m_notifier = container.readShared(locationsProvider);
    m_body = new QVBoxLayout(this);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_snack = new SnackBar(this);
    connect(m_notifier.get(), &StateHolderBase::changed, this, [this] { render(); });
    render();
    // The load starts from the event loop, after construction has finished. With this as the
    // timer's context, it does not start if the section is destroyed first.
    QTimer::singleShot(0, this, [this] { startDetached(m_notifier->load(m_storeId)); });
}

// Empty while loading or after an error, so the actions that look up a row by id then find nothing
// and do nothing.
QList<LocationEntity> LocationsSection::listed() const {
    if (const auto* loaded = std::get_if<LocationsLoaded>(&m_notifier->state())) return loaded->locations;
    return {};
}

// Reads the text render stored on each row, for example "1° Bodega BOD". A row open in the editor
// is not among them.
QStringList LocationsSection::rowTexts() const {
    QStringList out;
    for (QWidget* row : m_rows) out << row->property("rowText").toString();
    return out;
}

// Mirrors the menu built in render as plain texts; the two have to be changed together. The move
// entries are listed even where the menu disables them, and an unknown id gives an empty list.
QStringList LocationsSection::menuEntries(const QString& id) const {
    const QList<LocationEntity> list = listed();
    int active = 0;
    const LocationEntity* found = nullptr;
    for (const auto& l : list) {
        active += l.active ? 1 : 0;
        // Points into the local copy of the list, which stays alive and unchanged until the method
        // returns.
        if (l.id == id) found = &l;
    }
    if (!found) return {};
    QStringList out{QStringLiteral("Editar")};
    if (!found->active) {
        out << QStringLiteral("Reactivar");
    } else if (active == 1) {
        out << QStringLiteral("Es la única activa (no)");
    } else {
        out << QStringLiteral("Desactivar");
    }
    out << QStringLiteral("Mover arriba") << QStringLiteral("Mover abajo");
    return out;
}

// Does nothing while an editor is open, as the disabled add button also shows.
void LocationsSection::startNew() {
    if (!m_edit.isEmpty()) return;
    // m_edit holds the state of the editor: empty for none, this mark for a new location,
    // otherwise the id of the row being edited.
    m_edit = QStringLiteral("__new__");
    m_nameText.clear();
    m_type = QStringLiteral("warehouse");
    render();
}

// Replaces an editor already open, dropping its unsaved text. The name and type are copied into
// members because each render builds the editor from them.
void LocationsSection::startEdit(const QString& id) {
    for (const auto& l : listed()) {
        if (l.id != id) continue;
        m_edit = id;
        m_nameText = l.name;
        m_type = l.type;
        render();
        return;
    }
}

void LocationsSection::chooseType(const QString& type) {
    m_type = type;
    // The rebuild moves the check mark to the chosen chip; the typed name survives because
    // m_nameText follows each edit.
    render();
}

// Reached by the button and by Return in the name field. The field stays enabled during a request,
// so the busy test here is what stops a second save.
void LocationsSection::save() {
    if (m_busy || m_edit.isEmpty()) return;
    const QString name = m_nameText.trimmed();
    // A name of spaces only is ignored and the editor stays open.
    if (name.isEmpty()) return;
    const QList<LocationEntity> list = listed();
    LocationsNotifier* notifier = m_notifier.get();
    const QString storeId = m_storeId;
    const QString type = m_type;
    if (m_edit == QLatin1String("__new__")) {
        QStringList codes;
        for (const auto& l : list) codes << l.code;
        const QString code = deriveLocationCode(name, codes);
        // The new location goes last: with 3 in the list, at orders 0 to 2, it gets 3.
        const int order = int(list.size());
        runAction([notifier, code, name, order, storeId, type] { return notifier->create(code, name, order, storeId, type); });
        return;
    }
    for (const auto& l : list) {
        if (l.id != m_edit) continue;
        // The code, order and active flag are carried over unchanged; the editor changes only name
        // and type. The closure holds its own copy, since the list is local to this call.
        const LocationEntity loc = l;
        runAction([notifier, loc, name, storeId, type] {
            return notifier->update(loc.active, loc.code, loc.id, name, loc.sortOrder, storeId, type);
        });
        return;
    }
}

// Sends the row as it is listed with only the active flag changed. Nothing is sent for an id that
// is not in the list.
void LocationsSection::setActive(const QString& id, bool active) {
    LocationsNotifier* notifier = m_notifier.get();
    const QString storeId = m_storeId;
    for (const auto& l : listed()) {
        if (l.id != id) continue;
        const LocationEntity loc = l;
        runAction([notifier, loc, active, storeId] {
            return notifier->update(active, loc.code, loc.id, loc.name, loc.sortOrder, storeId, loc.type);
        });
        return;
    }
}

// newIndex is a slot in the old list, not the final position: the row lands before the one that
// stood there. In A, B, C, move(0, 2) gives B, A, C, while slots 0 and 1 both leave row 0 in
// place.
void LocationsSection::move(int oldIndex, int newIndex) {
    const QList<LocationEntity> before = listed();
    const QList<LocationEntity> after = moveLocation(before, oldIndex, newIndex);
    bool same = true;
    for (int i = 0; i < before.size(); ++i) same = same && before[i].id == after[i].id;
    // Dropping a row where it was sends no request. An empty list, as during a load, also ends
    // here.
    if (same) return;
    LocationsNotifier* notifier = m_notifier.get();
    const QString storeId = m_storeId;
    // The reorder is not held back by an edit in progress.
    startDetached(runActionTask(QPointer<LocationsSection>(this), &m_container, m_storeId,
                                [notifier, storeId, after] { return notifier->reorder(storeId, after); }));
}

// Sets the busy flag and renders before the request starts, so the editor's buttons are already
// disabled while it runs.
void LocationsSection::runAction(std::function<QCoro::Task<void>()> action) {
    m_busy = true;
    render();
    startDetached(runActionTask(QPointer<LocationsSection>(this), &m_container, m_storeId, std::move(action)));
}

// Takes a guarded pointer because the section can be closed while the request runs. The action is
// a parameter by value, so its captures live in this coroutine's frame until it ends.
QCoro::Task<void> LocationsSection::runActionTask(QPointer<LocationsSection> section, Container* container, QString storeId,
                                                  std::function<QCoro::Task<void>()> action) {
    try {
        auto task = action();
        co_await task;
        // Done before the section is tested, so other views don't keep the old locations even if
        // this one was closed meanwhile.
        container->read(storeLocationsProvider).drop(storeId);
        // Only success closes the editor. After an error m_edit and the typed name remain, so the
        // user can correct them and save again.
        if (section) section->m_edit.clear();
    } catch (...) {
        const QString message = locationsErrorText(std::current_exception());
        if (section) section->m_snack->showError(message);
    }
    if (!section) co_return;
    // Reached after success and failure alike; otherwise the save button would stay disabled with
    // "…".
    section->m_busy = false;
    section->render();
}

void LocationsSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours are written into style sheets and icons when the content is built, so a theme change
    // needs a rebuild to show.
    if (event->type() == QEvent::PaletteChange && stockui::themeFlipped(this) && m_body) render();
}

// Serves the rows, for Alt with the arrow keys, and the drag handles, for the mouse. Both carry
// rowIndex; -1 stands for a widget without it.
bool LocationsSection::eventFilter(QObject* watched, QEvent* event) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return false;
    const int index = w->property("rowIndex").isValid() ? w->property("rowIndex").toInt() : -1;
    if (event->type() == QEvent::KeyPress && index >= 0) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & Qt::AltModifier) {
            if (key->key() == Qt::Key_Up && index > 0) {
                move(index, index - 1);
                return true;
            }
            if (key->key() == Qt::Key_Down && index + 1 < m_rows.size()) {
                // Moving down one place needs slot index + 2, because index + 1 is the slot just
                // after the row itself and would change nothing.
                move(index, index + 2);
                return true;
            }
        }
    }
    if (w->property("dragHandle").toBool()) {
        if (event->type() == QEvent::MouseButtonPress) {
            // Only the starting row is remembered; the target is worked out at the release.
            // Returning true keeps the press from going further.
            m_dragFrom = index;
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && m_dragFrom >= 0) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Qt delivers the release to the handle that took the press, wherever the pointer is
            // now, so the global position is mapped into this section.
            const QPoint at = mapFromGlobal(mouse->globalPosition().toPoint());
            // The drop slot: before the first row whose middle lies below the pointer.
            int slot = int(m_rows.size());
            // With three rows 40 high from the top, the middles are at 19, 59 and 99. A release at
            // 70 gives slot 2, between the second and third rows; one below the last middle keeps
            // the slot after the end. Handles exist only with no editor open, so an index in
            // m_rows is also one in the list.
            for (int i = 0; i < m_rows.size(); ++i) {
                // A row's geometry is relative to its card, so it is shifted by the card's place
                // in the section to be comparable with the pointer.
                const QRect r = m_rows[i]->geometry().translated(m_rows[i]->parentWidget()->mapTo(this, QPoint(0, 0)));
                if (at.y() < r.center().y()) {
                    slot = i;
                    break;
                }
            }
            const int from = m_dragFrom;
            // Cleared first, so the drag has ended before the list changes.
            m_dragFrom = -1;
            move(from, slot);
            return true;
        }
    }
    return false;
}

// Throws the old content away and builds a new one from the notifier's state, m_edit, m_nameText,
// m_type and m_busy. Anything kept only in a widget is lost here.
void LocationsSection::render() {
    if (m_content) {
        m_content->hide();
        // Deletion is deferred because render can run inside a signal of a widget in this content,
        // such as a click on a type chip or on cancel. It is hidden at once so that old and new
        // are not seen together.
        m_content->deleteLater();
    }
    // These point into the discarded content. They are reset even when the new state, loading or
    // error, creates none of them.
    m_rows.clear();
    m_name = nullptr;
    m_save = nullptr;
    m_add = nullptr;
    m_content = new QWidget(this);
    m_body->addWidget(m_content);
    auto* col = new QVBoxLayout(m_content);
    col->setContentsMargins(0, 0, 0, 0);
    const AppTheme& t = widgetTheme(this);
    const QString muted = QStringLiteral("font-size: 12px; color: %1;").arg(stockui::cssColor(t.scheme.onSurfaceVariant));
    auto* head = new QHBoxLayout;
    head->addWidget(stockui::label(QStringLiteral("Ubicaciones"), QStringLiteral("font-size: 15px; font-weight: 700;")));
    head->addWidget(stockui::label(QStringLiteral("se guardan al instante"), muted));
    head->addStretch();
    col->addLayout(head);
    auto* note = stockui::label(QStringLiteral("Áreas donde se guarda el stock de esta sucursal. Hace falta al menos una para recibir mercadería. Con varias, arrástralas para fijar el orden de descuento: las ventas salen primero de la de arriba."), muted);
    note->setWordWrap(true);
    col->addWidget(note);
    const LocationsState& state = m_notifier->state();
    if (std::holds_alternative<LocationsLoading>(state)) {
        col->addWidget(stockui::centredSpinner());
    } else if (std::holds_alternative<LocationsError>(state)) {
        auto* r = new QHBoxLayout;
        r->addWidget(stockui::icon(QStringLiteral("error_outline"), t.scheme.error, 20));
        r->addWidget(stockui::label(QStringLiteral("No se pudieron cargar las ubicaciones."),
                                    QStringLiteral("color: %1;").arg(stockui::cssColor(t.scheme.error))), 1);
        auto* retry = new QPushButton(QStringLiteral("Reintentar"));
        retry->setProperty("variant", QStringLiteral("text"));
        connect(retry, &QPushButton::clicked, this, [this] { startDetached(m_notifier->load(m_storeId)); });
        r->addWidget(retry);
        col->addLayout(r);
    } else {
        const QList<LocationEntity> list = std::get<LocationsLoaded>(state).locations;
        auto* card = new QWidget;
        auto* cv = new QVBoxLayout(card);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->setSpacing(0);
        // The warning gives way to the editor once the first location is being added.
        if (list.isEmpty() && m_edit != QLatin1String("__new__")) {
            cv->addWidget(stockui::label(QStringLiteral("Esta sucursal no tiene ninguna ubicación."),
                                         QStringLiteral("color: %1;").arg(stockui::cssColor(t.scheme.error))));
        }
        // Builds the form shared by new and existing locations; isNew changes only the button's
        // text. It captures render's locals by reference and so may be called only during this
        // render, while the slots inside capture by value.
        auto editor = [&](bool isNew) {
            auto* w = new QWidget;
            auto* v = new QVBoxLayout(w);
            v->setContentsMargins(8, 8, 8, 8);
            v->addWidget(stockui::label(QStringLiteral("Nombre"), QStringLiteral("font-size: 12px;")));
            m_name = new QLineEdit(m_nameText);
            m_name->setObjectName(QStringLiteral("locationName"));
            m_name->setPlaceholderText(QStringLiteral("Bodega, Vitrina, Refrigerado…"));
            // Keeps the text current at each edit, so a rebuild during typing loses nothing and
            // save can read it without the widget.
            connect(m_name, &QLineEdit::textEdited, this, [this](const QString& s) { m_nameText = s; });
            connect(m_name, &QLineEdit::returnPressed, this, &LocationsSection::save);
            v->addWidget(m_name);
            v->addWidget(stockui::label(QStringLiteral("Tipo"), QStringLiteral("font-size: 12px;")));
            auto* chips = new QHBoxLayout;
            for (const LocationTypeInfo& type : locationTypes()) {
                auto* chip = new QPushButton(materialIcon(type.icon, t.scheme.primary, 16), type.label);
                chip->setProperty("variant", QStringLiteral("chip"));
                chip->setObjectName(QStringLiteral("typeChip_") + type.value);
                chip->setCheckable(true);
                chip->setChecked(m_type == type.value);
                const QString value = type.value;
                connect(chip, &QPushButton::clicked, this, [this, value] { chooseType(value); });
                chips->addWidget(chip);
            }
            chips->addStretch();
            v->addLayout(chips);
            auto* buttons = new QHBoxLayout;
            buttons->addStretch();
            auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
            cancel->setProperty("variant", QStringLiteral("text"));
            cancel->setEnabled(!m_busy);
            connect(cancel, &QPushButton::clicked, this, [this] {
                m_edit.clear();
                render();
            });
            m_save = new QPushButton(m_busy ? QStringLiteral("…") : (isNew ? QStringLiteral("Agregar") : QStringLiteral("Guardar")));
            m_save->setObjectName(QStringLiteral("locationSave"));
            m_save->setEnabled(!m_busy);
            connect(m_save, &QPushButton::clicked, this, &LocationsSection::save);
            buttons->addWidget(cancel);
            buttons->addWidget(m_save);
            v->addLayout(buttons);
            // The form is not yet in the window at this point, so focus is set from the event
            // loop. The timer is dropped if the field is destroyed first.
            QTimer::singleShot(0, m_name, [name = QPointer<QLineEdit>(m_name)] {
                if (name) name->setFocus();
            });
            return w;
        };
        int activeSoFar = 0;
        int activeCount = 0;
        for (const auto& l : list) activeCount += l.active ? 1 : 0;
        for (int i = 0; i < list.size(); ++i) {
            const LocationEntity& l = list[i];
            // Counted before the editor test below, so a row being edited still uses up its
            // position and those after it keep their numbers.
            if (l.active) ++activeSoFar;
            if (i > 0) {
                auto* divider = new QFrame;
                divider->setFrameShape(QFrame::HLine);
                divider->setProperty("pvRole", QStringLiteral("divider"));
                cv->addWidget(divider);
            }
            // The form takes the row's place, and the row is left out of m_rows.
            if (m_edit == l.id) {
                cv->addWidget(editor(false));
                continue;
            }
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("locationRow"));
            row->setProperty("rowIndex", i);
            row->setFocusPolicy(Qt::StrongFocus);
            row->installEventFilter(this);
            auto* r = new QHBoxLayout(row);
            r->setContentsMargins(8, 8, 8, 8);
            QString text;
            // Dragging is offered only with no editor open and something to reorder.
            if (m_edit.isEmpty() && list.size() > 1) {
                auto* handle = stockui::icon(QStringLiteral("drag_indicator"), t.scheme.onSurfaceVariant, 20);
                handle->setObjectName(QStringLiteral("dragHandle"));
                handle->setProperty("dragHandle", true);
                handle->setProperty("rowIndex", i);
                handle->setCursor(Qt::OpenHandCursor);
                handle->installEventFilter(this);
                r->addWidget(handle);
            }
            // Inactive rows count toward the size but get no number: active A, inactive B, active
            // C show 1°, none and 2°.
            if (l.active && list.size() >= 2) {
                const QString pos = QStringLiteral("%1°").arg(activeSoFar);
                r->addWidget(stockui::label(pos, QStringLiteral("font-weight: 700; color: %1;").arg(stockui::cssColor(t.scheme.primary))));
                text += pos + QStringLiteral(" ");
            }
            const QColor iconColor = l.active ? t.scheme.primary : t.scheme.outline;
            r->addWidget(stockui::icon(iconForLocationType(l.type), iconColor, 20));
            auto* name = stockui::label(l.name, QStringLiteral("font-weight: 600;%1")
                                                    .arg(l.active ? QString() : QStringLiteral(" color: ") + stockui::cssColor(t.scheme.outline)));
            r->addWidget(name, 1);
            text += l.name;
            if (!l.active) {
                r->addWidget(stockui::label(QStringLiteral("Inactiva"), muted));
                text += QStringLiteral(" Inactiva");
            }
            r->addWidget(stockui::label(l.code, muted));
            text += QStringLiteral(" ") + l.code;
            auto* more = new QToolButton;
            more->setObjectName(QStringLiteral("locationMenu"));
            more->setIcon(materialIcon(QStringLiteral("more_vert"), t.scheme.onSurfaceVariant, 20));
            more->setToolTip(QStringLiteral("Acciones"));
            more->setAutoRaise(true);
            more->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(more);
            const QString id = l.id;
            connect(menu->addAction(QStringLiteral("Editar")), &QAction::triggered, this, [this, id] { startEdit(id); });
            if (!l.active) {
                // The slots capture the id, not a reference to the row, because they run long
                // after this list is gone.
                connect(menu->addAction(QStringLiteral("Reactivar")), &QAction::triggered, this, [this, id] { setActive(id, true); });
            } else if (activeCount == 1) {
                // The last active location can't be turned off from here: the entry is disabled
                // and has no slot. It is reached only for an active row, so a count of 1 means
                // this very one.
                menu->addAction(QStringLiteral("Es la única activa"))->setEnabled(false);
            } else {
                connect(menu->addAction(QStringLiteral("Desactivar")), &QAction::triggered, this, [this, id] { setActive(id, false); });
            }
            menu->addSeparator();
            QAction* up = menu->addAction(QStringLiteral("Mover arriba"));
            up->setEnabled(i > 0);
            connect(up, &QAction::triggered, this, [this, i] { move(i, i - 1); });
            QAction* down = menu->addAction(QStringLiteral("Mover abajo"));
            down->setEnabled(i + 1 < list.size());
            // For the last but one of 3 rows, i is 1 and the slot is 3, the end of the list. The
            // last row has this entry disabled.
            connect(down, &QAction::triggered, this, [this, i] { move(i, i + 2); });
            more->setMenu(menu);
            r->addWidget(more);
            row->setProperty("rowText", text);
            m_rows << row;
            cv->addWidget(row);
        }
        if (m_edit == QLatin1String("__new__")) {
            if (!list.isEmpty()) {
                auto* divider = new QFrame;
                divider->setFrameShape(QFrame::HLine);
                cv->addWidget(divider);
            }
            // Placed after the rows, where a new location will stand, since save gives it the
            // list's size as its order.
            cv->addWidget(editor(true));
        }
        col->addWidget(stockui::box(card, t.scheme.surface, 12, 4, t.scheme.outlineVariant));
        m_add = new QPushButton(materialIcon(QStringLiteral("add"), t.scheme.primary, 18), QStringLiteral("Agregar ubicación"));
        m_add->setObjectName(QStringLiteral("locationAdd"));
        m_add->setProperty("variant", QStringLiteral("text"));
        m_add->setEnabled(m_edit.isEmpty());
        connect(m_add, &QPushButton::clicked, this, &LocationsSection::startNew);
        col->addWidget(m_add, 0, Qt::AlignLeft);
    }
    // The content just created is a newer child and would be drawn over the snack bar, hiding an
    // error being shown.
    m_snack->raise();
}

}  // namespace palvenor
