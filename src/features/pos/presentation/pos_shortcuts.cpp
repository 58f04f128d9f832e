/*
 * Turns key presses into meanings for the selling page and shows the cashier which keys exist.
 * cartKeyActionFor and searchHighlightFor only answer what a press asks for; carrying it out is
 * left to the caller, and an empty answer means the key is not theirs. The payment key table
 * supplies the labels that paymentKeyLabel looks up, while the help dialog is built from its own
 * list of groups. That list is separate text, so a key changed in the code must be changed there
 * too.
 */
#include "features/pos/presentation/pos_shortcuts.h"

#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/widget_theme.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace palvenor {

namespace {

// Auto-repeats arrive as KeyPress too and pass, while releases and Qt's ShortcutOverride, which
// also come as QKeyEvent, do not; without the test one keystroke could act more than once.
bool shortcutsIsPress(const QKeyEvent& event) { return event.type() == QEvent::KeyPress; }

}  // namespace

std::optional<CartKeyAction> cartKeyActionFor(const QKeyEvent& event, bool ctrlOrMeta, bool inputEmpty) {
    if (!shortcutsIsPress(event)) return std::nullopt;
    const int key = event.key();
    // Arrows come before the empty-input test because they work while the cashier types. With Ctrl
    // or Meta held they are not taken, and end without an action below.
    if (!ctrlOrMeta) {
        if (key == Qt::Key_Up) return CartKeyAction::cursorUp;
        if (key == Qt::Key_Down) return CartKeyAction::cursorDown;
    }
    if (!inputEmpty) return std::nullopt;
    if (key == Qt::Key_Delete) {
        // A repeat gets swallow rather than no answer, so the caller can tell a held Delete, which
        // must not remove another line, from a key the cart has no use for. Ctrl+Delete is covered
        // too, since the repeat is tested before the modifier.
        if (event.isAutoRepeat()) return CartKeyAction::swallow;
        return ctrlOrMeta ? CartKeyAction::voidSale : CartKeyAction::remove;
    }
    if (ctrlOrMeta) {
        if (key == Qt::Key_Z) return CartKeyAction::undo;
        return std::nullopt;
    }
    // The key or the character decides, so "+" typed with Shift or on the keypad counts the same.
    const QString text = event.text();
    if (key == Qt::Key_Plus || text == QLatin1String("+")) return CartKeyAction::increment;
    if (key == Qt::Key_Minus || text == QLatin1String("-")) return CartKeyAction::decrement;
    if (key == Qt::Key_Asterisk || text == QLatin1String("*")) return CartKeyAction::editQuantity;
    return std::nullopt;
}

std::optional<int> searchHighlightFor(const QKeyEvent& event, int resultCount, int highlighted) {
    if (!shortcutsIsPress(event)) return std::nullopt;
    const int last = resultCount - 1;
    if (event.key() == Qt::Key_Down) {
        // Without results last is -1, and std::clamp needs a lower bound that is not above the
        // upper one, so this case returns before the call.
        if (resultCount <= 0) return -1;
        return std::clamp(highlighted + 1, 0, last);
    }
    // Up from the first result gives -1, and there is no wrap-around. A highlight left over from a
    // longer list is pulled back in: 5 with 3 results gives 2.
    if (event.key() == Qt::Key_Up) return std::clamp(highlighted - 1, -1, std::max(last, -1));
    return std::nullopt;
}

const QList<PosPaymentKey>& posPaymentKeys() {
    static const QList<PosPaymentKey> keys = {
        {"card_debit", Qt::Key_F3, "F3"},
        {"card_credit", Qt::Key_F4, "F4"},
        {"transfer", Qt::Key_F5, "F5"},
    };
    return keys;
}

std::optional<QString> paymentKeyLabel(const QString& kindCode, bool isCashKind) {
    if (isCashKind) return QStringLiteral("F2");
    for (const PosPaymentKey& k : posPaymentKeys()) {
        if (kindCode == QLatin1String(k.kindCode)) return QString::fromLatin1(k.label);
    }
    return std::nullopt;
}

const QList<PosShortcutGroup>& posShortcutGroups() {
    static const QList<PosShortcutGroup> groups = {
        {QStringLiteral("Cobro"),
         {{QStringLiteral("Enter"), QStringLiteral("Abrir la confirmación (con el buscador vacío; dentro, cobra)")},
          {QStringLiteral("F2"), QStringLiteral("Efectivo (en la confirmación o, en Minimarket, en el cobro)")},
          {QStringLiteral("F3"), QStringLiteral("Débito")},
          {QStringLiteral("F4"), QStringLiteral("Crédito")},
          {QStringLiteral("F5"), QStringLiteral("Transferencia")},
          {QStringLiteral("F6"), QStringLiteral("Otros medios de pago")},
          {QStringLiteral("F7"), QStringLiteral("Cliente")},
          {QStringLiteral("F8"), QStringLiteral("Tipo de documento (dentro: cambia al siguiente)")}}},
        {QStringLiteral("Carrito"),
         {{QStringLiteral("↑ ↓"), QStringLiteral("Moverse entre líneas")},
          {QStringLiteral("Supr"), QStringLiteral("Quitar la línea marcada")},
          {QStringLiteral("Ctrl+Z"), QStringLiteral("Deshacer lo quitado")},
          {QStringLiteral("+  −"), QStringLiteral("Cambiar la cantidad")},
          {QStringLiteral("*"), QStringLiteral("Editar peso u horas")},
          {QStringLiteral("Ctrl+Supr"), QStringLiteral("Anular la venta")}}},
        {QStringLiteral("Búsqueda de productos y servicios"),
         {{QStringLiteral("↑ ↓"), QStringLiteral("Marcar un resultado")},
          {QStringLiteral("Enter"), QStringLiteral("Agregar el marcado (o el único resultado)")},
          {QStringLiteral("Esc"), QStringLiteral("Cerrar sin agregar")}}},
        {QStringLiteral("General"),
         {{QStringLiteral("F1"), QStringLiteral("Esta ayuda")},
          {QStringLiteral("Alt+←"), QStringLiteral("Volver al inicio (la venta en curso se conserva)")},
          {QStringLiteral("F10"), QStringLiteral("Más acciones")},
          {QStringLiteral("Esc"), QStringLiteral("Limpiar la búsqueda (en la confirmación: cancelar)")}}},
    };
    return groups;
}

PosKeyCap::PosKeyCap(const QString& label, const QColor& color, QWidget* parent) : QLabel(label, parent) {
    setAlignment(Qt::AlignCenter);
    setFocusPolicy(Qt::NoFocus);
    // Clicks pass through the cap to the widget under it, so a cap laid on a button does not block
    // it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setColor(color);
}

void PosKeyCap::setColor(const QColor& color) {
    m_color = color;
    QColor text = color;
    text.setAlphaF(0.8f);
    QColor border = color;
    border.setAlphaF(0.5f);
    const QString css = QStringLiteral("QLabel { color: %1; border: 1px solid %2; border-radius: 4px; padding: 1px 4px;"
                                       " font-size: 11px; font-weight: 600; background: transparent; }")
                            .arg(cssColor(text), cssColor(border));
    // Setting a style sheet makes Qt polish the widget again, so an unchanged one is skipped.
    if (styleSheet() != css) setStyleSheet(css);
}

PosShortcutsHelpDialog::PosShortcutsHelpDialog(QWidget* parent) : CappedDialog(parent, 420) {
    auto* title = new QLabel(QStringLiteral("Atajos de teclado"), panel());
    title->setProperty("pvRole", QStringLiteral("pageTitle"));
    content()->addWidget(title);

    auto* scroll = new QScrollArea(panel());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    // No parent is given here: the scroll area takes ownership in setWidget below, and the labels
    // are adopted through the layouts.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(6);
    for (const PosShortcutGroup& group : posShortcutGroups()) {
        column->addSpacing(6);
        auto* heading = new QLabel(group.title.toUpper());
        heading->setProperty("pvRole", QStringLiteral("sectionLabel"));
        column->addWidget(heading);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(4);
        // Each group has a grid of its own; the shared minimum lines up the descriptions between
        // groups as long as no key text is wider than 84.
        grid->setColumnMinimumWidth(0, 84);
        int r = 0;
        for (const PosShortcutHelp& row : group.rows) {
            auto* keys = new QLabel(row.keys);
            keys->setStyleSheet(QStringLiteral("font-weight: 600;"));
            auto* description = new QLabel(row.description);
            description->setWordWrap(true);
            grid->addWidget(keys, r, 0, Qt::AlignLeft | Qt::AlignTop);
            grid->addWidget(description, r, 1);
            m_rows << row.keys + QLatin1Char('|') + row.description;
            ++r;
        }
        grid->setColumnStretch(1, 1);
        column->addLayout(grid);
    }
    column->addSpacing(8);
    auto* note = new QLabel(QStringLiteral("Supr, + − * y Ctrl+Z actúan con la búsqueda vacía."));
    note->setProperty("pvRole", QStringLiteral("muted"));
    note->setWordWrap(true);
    column->addWidget(note);
    column->addStretch(1);
    scroll->setWidget(body);
    scroll->setMinimumHeight(360);
    content()->addWidget(scroll, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Entendido"), panel());
    m_close->setDefault(true);
    row->addWidget(m_close);
    content()->addLayout(row);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    m_close->setFocus();
}

QCoro::Task<void> showPosShortcutsHelp(QWidget* parent) {
    // The dialog may be destroyed, for example with its parent, while the coroutine is suspended;
    // QPointer then turns null and the check below skips the dead object. deleteLater leaves the
    // deletion to the event loop, in case the coroutine resumes from inside one of the dialog's
    // own signals.
    QPointer<QDialog> dialog = new PosShortcutsHelpDialog(parent);
    co_await showUntilClosed(dialog);
    if (dialog) dialog->deleteLater();
}

}  // namespace palvenor
