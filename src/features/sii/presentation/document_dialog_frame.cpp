/*
 * Provides the shared shell and building blocks for document dialogs: a header with a close
 * button, a scrolling body, a fixed footer, coloured panels, a button with a spinner, a wrapping
 * button row and receiver fields. The frame's constructor leaves the body and footer layouts empty
 * for content to be added later. Size changes are deferred to zero timers, so a refit runs after
 * the current event and a reveal runs after the refit queued just before it. Colours are computed
 * from the theme and applied again on each palette change. Receiver fields are made and validated
 * under the same requirement, which decides both the asterisks and the mandatory fields.
 */
#include "features/sii/presentation/document_dialog_frame.h"

#include "features/auth/presentation/auth_form_widgets.h"

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/fitted_scroll_area.h"
#include "core/widgets/shared/widget_theme.h"
#include "core/utils/rut.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

DocumentDialogFrame::DocumentDialogFrame(QWidget* parent, int maxWidth, const QString& title, const QString& subtitle)
    : CappedDialog(parent, maxWidth) {
    // The margins are zero so the divider lines reach both edges; header, body and footer each
    // bring their own 24 px inset.
    content()->setContentsMargins(0, 0, 0, 0);
    content()->setSpacing(0);

    auto* top = new QWidget(panel());
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(24, 18, 12, 12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new QLabel(title, top);
    m_title->setProperty("pvRole", QStringLiteral("pageTitle"));
    m_title->setWordWrap(true);
    titles->addWidget(m_title);
    if (!subtitle.isEmpty()) {
        auto* sub = new QLabel(subtitle, top);
        sub->setObjectName(QStringLiteral("documentDialogSubtitle"));
        sub->setProperty("pvRole", QStringLiteral("muted"));
        titles->addWidget(sub);
    }
    topRow->addLayout(titles, 1);
    m_close = new QToolButton(top);
    m_close->setToolTip(QStringLiteral("Cerrar"));
    m_close->setAutoRaise(true);
    m_close->setIconSize(QSize(22, 22));
    m_close->setFixedSize(40, 40);
    topRow->addWidget(m_close, 0, Qt::AlignTop);
    // Goes through reject(), so the button obeys the same closable check as Escape.
    connect(m_close, &QToolButton::clicked, this, &DocumentDialogFrame::reject);
    content()->addWidget(top);

    auto* topLine = new QFrame(panel());
    topLine->setFrameShape(QFrame::HLine);
    topLine->setProperty("pvRole", QStringLiteral("divider"));
    content()->addWidget(topLine);

    m_scroll = new FittedScrollArea(panel());
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("documentDialogBody"));
    // The layout must be on the inner widget before setWidget(), otherwise QScrollArea does not
    // show it properly.
    m_body = new QVBoxLayout(inner);
    m_body->setContentsMargins(24, 16, 24, 16);
    m_body->setSpacing(10);
    m_scroll->setWidget(inner);
    // These two calls must follow setWidget(), which turns the inner widget's background filling
    // on; done earlier, the body would paint its own fill over the panel.
    m_scroll->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    content()->addWidget(m_scroll, 1);

    auto* bottomLine = new QFrame(panel());
    bottomLine->setFrameShape(QFrame::HLine);
    bottomLine->setProperty("pvRole", QStringLiteral("divider"));
    content()->addWidget(bottomLine);
    auto* foot = new QWidget(panel());
    m_footer = new QHBoxLayout(foot);
    m_footer->setContentsMargins(24, 12, 24, 16);
    m_footer->setSpacing(8);
    content()->addWidget(foot);
    restyleClose();
}

QString DocumentDialogFrame::title() const { return m_title->text(); }

// Deferred by one event loop turn so that widgets shown, hidden or filled by the caller have
// settled. The timer is bound to the dialog, so nothing runs once it is destroyed.
void DocumentDialogFrame::fitToContent() {
    QTimer::singleShot(0, this, [this] {
        // A refit asked for before the dialog is shown is dropped here; showEvent() asks again.
        if (!isVisible()) return;
        m_scroll->widget()->adjustSize();
        m_scroll->updateGeometry();
        placeOverWindow();
    });
}

void DocumentDialogFrame::revealInBody(QWidget* widget) {
    fitToContent();
    // The widget may be deleted before the timer fires, for instance when rows are rebuilt, so it
    // is held weakly.
    QPointer<QWidget> target(widget);
    // Queued after the refit, so the body has its new height when the widget is brought in.
    QTimer::singleShot(0, this, [this, target] {
        // A widget on a hidden step or outside the scrolled body is skipped, since
        // ensureWidgetVisible() needs a visible descendant to compute a position.
        if (!target || !target->isVisible() || !m_scroll->widget()->isAncestorOf(target)) return;
        // Applies any pending layout first; otherwise the scroll would use the widget's old
        // position.
        if (QLayout* layout = m_scroll->widget()->layout()) layout->activate();
        m_scroll->ensureWidgetVisible(target, 0, 16);
    });
}

void DocumentDialogFrame::showEvent(QShowEvent* event) {
    CappedDialog::showEvent(event);
    fitToContent();
}

// Disabling the button is not enough, because Escape calls reject() directly; the stored flag
// stops that path too.
void DocumentDialogFrame::setClosable(bool closable) {
    m_closable = closable;
    m_close->setEnabled(closable);
}

void DocumentDialogFrame::reject() {
    if (!m_closable) return;
    CappedDialog::reject();
}

void DocumentDialogFrame::changeEvent(QEvent* event) {
    CappedDialog::changeEvent(event);
    // The icon is drawn in a fixed colour, so it does not follow a theme change unless it is made
    // again.
    if (event->type() == QEvent::PaletteChange) restyleClose();
}

void DocumentDialogFrame::restyleClose() {
    m_close->setIcon(materialIcon(QStringLiteral("close"), widgetTheme(this).scheme.onSurfaceVariant, 22));
}

// ---- tone panel --------------------------------------------------------------------------

DocumentTonePanel::DocumentTonePanel(Tone tone, QWidget* parent) : QFrame(parent), m_tone(tone) {
    // The style sheet selects by this object name, so a panel that is renamed loses its fill,
    // border and text colour.
    setObjectName(QStringLiteral("documentTonePanel"));
    setAttribute(Qt::WA_StyledBackground);
    restyle();
}

void DocumentTonePanel::setTone(Tone tone) {
    if (tone == m_tone) return;
    m_tone = tone;
    restyle();
}

void DocumentTonePanel::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // Setting a style sheet can itself raise a palette change; without the flag, restyle() would
    // call itself again.
    if (event->type() == QEvent::PaletteChange && !m_restyling) restyle();
}

void DocumentTonePanel::restyle() {
    // The application's theme, not the panel's own palette: once styled, that palette carries
    // the panel's own fill (transparent for an outline), which would read as the dark theme.
    const ColorScheme& s = widgetTheme(nullptr).scheme;
    // These starting values are the info tone; the other cases override what differs, and only
    // outline has a border.
    QColor bg = s.secondaryContainer;
    QColor fg = s.onSecondaryContainer;
    QString border = QStringLiteral("none");
    switch (m_tone) {
        case Tone::info:
            break;
        case Tone::outline:
            bg = Qt::transparent;
            fg = s.onSurface;
            border = QStringLiteral("1px solid ") + cssColor(s.outlineVariant);
            break;
        case Tone::selected:
        case Tone::success:
            bg = s.primaryContainer;
            fg = s.onPrimaryContainer;
            break;
        case Tone::warning:
            bg = s.tertiaryContainer;
            fg = s.onTertiaryContainer;
            break;
        case Tone::error:
            bg = s.errorContainer;
            fg = s.onErrorContainer;
            break;
    }
    m_restyling = true;
    // Matching the name and not just QFrame keeps the fill and border off child labels, which are
    // QFrames too. Those labels get only the text colour and a transparent background.
    setStyleSheet(QStringLiteral("QFrame#documentTonePanel { background: %1; border: %3; border-radius: 12px; }"
                                 " QFrame#documentTonePanel QLabel { color: %2; background: transparent; }")
                      .arg(cssColor(bg), cssColor(fg), border));
    m_restyling = false;
}

// ---- busy button -------------------------------------------------------------------------

DocumentBusyButton::DocumentBusyButton(const QString& text, const QString& icon, QWidget* parent)
    : QPushButton(text, parent), m_icon(icon), m_spinner(new BusySpinner(16, 2, this)) {
    // In a QDialog a push button is auto-default, so Enter in a field could press it.
    setAutoDefault(false);
    m_spinner->hide();
    refreshIcon();
}

// Leaving the busy state always enables the button, so a caller that wants it disabled for another
// reason must do that afterwards.
void DocumentBusyButton::setBusy(bool busy) {
    m_busy = busy;
    setEnabled(!busy);
    refreshIcon();
}

void DocumentBusyButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refreshIcon();
}

void DocumentBusyButton::refreshIcon() {
    const int size = 18;
    if (m_busy) {
        // The arc stands where the icon is; a transparent icon keeps the label in place.
        QPixmap blank(size, size);
        blank.fill(Qt::transparent);
        setIcon(QIcon(blank));
        setIconSize(QSize(size, size));
        const int textWidth = fontMetrics().horizontalAdvance(text());
        const int contentWidth = size + 6 + textWidth;
        // Centres icon, gap and text as one block: a 200 px button with 90 px of text has 18 + 6 +
        // 90 = 114 px of content, so the spinner starts at x = 43. It never goes closer than 4 px
        // to the edge.
        const int x = qMax(4, (width() - contentWidth) / 2);
        m_spinner->setGeometry(x, (height() - 16) / 2, 16, 16);
        m_spinner->show();
        m_spinner->raise();
    } else {
        m_spinner->hide();
        if (m_icon.isEmpty()) {
            setIcon(QIcon());
        } else {
            setIcon(materialIcon(m_icon, palette().buttonText().color(), size));
            setIconSize(QSize(size, size));
        }
    }
}

// ---- wrapping row ------------------------------------------------------------------------

DocumentWrapRow::DocumentWrapRow(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Height depends on width here, so a parent layout must ask heightForWidth() to leave room for
    // wrapped rows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void DocumentWrapRow::addButton(QWidget* w) {
    w->setParent(this);
    m_items << w;
    w->show();
    updateGeometry();
}

// Both measures and lays out: returns the height needed at this width, and moves the widgets only
// when apply is set. If kGap were 8, widths 100, 80 and 120 in 200 px would give a row of 188
// starting at x = 12 and a second of 120 starting at x = 80.
int DocumentWrapRow::place(int width, bool apply) const {
    // Rows are filled from the right, like a dialog's buttons.
    QList<QList<QWidget*>> rows;
    rows.append(QList<QWidget*>());
    int used = 0;
    for (QWidget* w : m_items) {
        const int wWidth = w->sizeHint().width();
        // The empty-row check gives a widget wider than the whole row a row of its own, without a
        // blank one before it.
        if (!rows.last().isEmpty() && used + kGap + wWidth > width) {
            rows.append(QList<QWidget*>());
            used = 0;
        }
        used += (rows.last().isEmpty() ? 0 : kGap) + wWidth;
        rows.last() << w;
    }
    int y = 0;
    for (const QList<QWidget*>& row : rows) {
        int rowWidth = 0;
        int rowHeight = 0;
        for (QWidget* w : row) {
            rowWidth += (rowWidth ? kGap : 0) + w->sizeHint().width();
            rowHeight = qMax(rowHeight, w->sizeHint().height());
        }
        int x = qMax(0, width - rowWidth);
        if (apply) {
            for (QWidget* w : row) {
                const QSize hint = w->sizeHint();
                // An oversized widget is narrowed to the available width, and all widgets in a row
                // share the tallest height.
                w->setGeometry(x, y, qMin(hint.width(), width), rowHeight);
                x += hint.width() + kGap;
            }
        }
        y += rowHeight + kGap;
    }
    // Takes off the gap after the last row; with no widgets this yields 0.
    return qMax(0, y - kGap);
}

int DocumentWrapRow::heightForWidth(int width) const { return place(width, false); }

QSize DocumentWrapRow::sizeHint() const {
    int w = 0;
    for (QWidget* item : m_items) w += (w ? kGap : 0) + item->sizeHint().width();
    return {w, place(w, false)};
}

// The narrowest usable width is that of the widest widget, with the height that wrapping at this
// width needs.
QSize DocumentWrapRow::minimumSizeHint() const {
    int w = 0;
    for (QWidget* item : m_items) w = qMax(w, item->sizeHint().width());
    return {w, place(w, false)};
}

// Counts changes of top edge in the current geometry, so the result is meaningful only after a
// resize has placed the widgets. Starting at -1 makes the first row, at 0, count.
int DocumentWrapRow::rowCount() const {
    int rows = 0;
    int lastTop = -1;
    for (QWidget* w : m_items) {
        if (w->geometry().top() != lastTop) {
            ++rows;
            lastTop = w->geometry().top();
        }
    }
    return rows;
}

void DocumentWrapRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place(width(), true);
}

QLabel* documentSectionHeading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("pvRole", QStringLiteral("sectionLabel"));
    return label;
}

// ---- form fields -------------------------------------------------------------------------------

LabeledField* documentField(const QString& caption, QWidget* parent) {
    auto* field = new LabeledField(caption, QString(), parent);
    field->edit()->setPlaceholderText(QString());
    return field;
}

// Goes through the whole list without stopping, so every blank field is marked at once. Spaces
// count as blank, and a filled field has its earlier error cleared, so stricter checks must run
// after this one.
bool documentRequireFilled(std::initializer_list<std::pair<LabeledField*, QString>> fields) {
    bool filled = true;
    for (const auto& [field, message] : fields) {
        const bool blank = field->edit()->text().trimmed().isEmpty();
        field->setError(blank ? message : QString());
        filled = filled && !blank;
    }
    return filled;
}

DocumentReceiverFields DocumentReceiverFields::make(QWidget* parent, Required required) {
    const bool note = required == Required::creditNote;
    DocumentReceiverFields f;
    f.rut = documentField(QStringLiteral("RUT *"), parent);
    // A wrong check digit shows while the RUT is typed (or filled from a customer): the signer
    // would refuse the document later, with the cashier gone.
    LabeledField* rutField = f.rut;
    // The field is also the connection's context, so the captured pointer is not used after the
    // field is gone.
    QObject::connect(rutField->edit(), &QLineEdit::textChanged, rutField,
                     [rutField](const QString& text) { rutField->setError(rutInvalidMessage(text)); });
    f.razonSocial = documentField(QStringLiteral("Razón social *"), parent);
    f.giro = documentField(QStringLiteral("Giro *"), parent);
    f.direccion = documentField(note ? QStringLiteral("Dirección *") : QStringLiteral("Dirección"), parent);
    f.comuna = documentField(note ? QStringLiteral("Comuna *") : QStringLiteral("Comuna"), parent);
    return f;
}

bool DocumentReceiverFields::validate(Required required) const {
    bool identity = documentRequireFilled({{rut, QStringLiteral("El RUT es obligatorio")},
                                           {razonSocial, QStringLiteral("La razón social es obligatoria")}});
    // Runs after the blank check, which would otherwise clear this message on a filled RUT. When
    // there is no message, the result of the blank check stands.
    if (const QString invalid = rutInvalidMessage(rut->edit()->text()); !invalid.isEmpty()) {
        rut->setError(invalid);
        identity = false;
    }
    if (required == Required::creditNote) {
        // Evaluated before being combined with identity, so these fields are marked even when the
        // RUT or name has already failed.
        const bool filled =
            documentRequireFilled({{giro, QStringLiteral("El giro es obligatorio en una nota de crédito")},
                                   {direccion, QStringLiteral("La dirección es obligatoria en una nota de crédito")},
                                   {comuna, QStringLiteral("La comuna es obligatoria en una nota de crédito")}});
        return identity && filled;
    }
    // Without the credit note requirement only the giro is added; dirección and comuna may stay
    // blank.
    const bool giroFilled = documentRequireFilled({{giro, QStringLiteral("El giro es obligatorio para facturar")}});
    return identity && giroFilled;
}

}  // namespace palvenor
