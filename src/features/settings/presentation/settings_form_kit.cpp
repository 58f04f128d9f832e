/*
 * Builds the widgets that settings pages share: a button that swaps its text for a spinner while
 * work runs, a card, a scrolling body, a loading view and a line field with an error line. The
 * widgets belong to their Qt parents, so the raw pointers handed out are for access only. The card
 * and the scroll body return their inner parts through out parameters, which may be null.
 */
#include "features/settings/presentation/settings_form_kit.h"

#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/form_rows.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace palvenor {

BusyTextButton::BusyTextButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent), m_text(text), m_spinner(new BusySpinner(18, 2, this)) {
    // In a dialog a push button is auto-default, so Enter could press it; this turns that off.
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    m_spinner->hide();
}

void BusyTextButton::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    // Leaving the busy state enables the button whatever it was before, so another reason to
    // disable it must be applied afterwards.
    setEnabled(!busy);
    // The width stays that of the text, so the row does not jump.
    setMinimumWidth(busy ? width() : 0);
    setText(busy ? QString() : m_text);
    m_spinner->setVisible(busy);
    // No resize event comes while the size stays the same, so the spinner is centred by hand; null
    // stands for the missing event.
    resizeEvent(nullptr);
}

void BusyTextButton::resizeEvent(QResizeEvent* event) {
    if (event) QPushButton::resizeEvent(event);
    // In a 100 by 40 button an 18 by 18 spinner lands at (41, 11).
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

QFrame* settingsCard(QWidget* parent, QVBoxLayout** column, int vertical, int horizontal) {
    auto* card = new QFrame(parent);
    card->setProperty("pvRole", QStringLiteral("card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
    layout->setSpacing(12);
    if (column) *column = layout;
    return card;
}

QScrollArea* settingsScrollBody(QWidget** column, QVBoxLayout** layout, int margin, int spacing) {
    auto* host = new QWidget;
    auto* col = new QVBoxLayout(host);
    col->setContentsMargins(margin, margin, margin, margin);
    col->setSpacing(spacing);
    // Created without a parent, so the caller must place it; from setWidget on it owns the host.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(host);
    // setWidget turns the body's fill on: it would paint the window colour over a dialog's surface.
    host->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    if (column) *column = host;
    if (layout) *layout = col;
    return scroll;
}

QWidget* settingsLoadingView(QWidget* parent) {
    auto* host = new QWidget(parent);
    host->setObjectName(QStringLiteral("settingsLoading"));
    auto* row = new QHBoxLayout(host);
    row->addStretch(1);
    row->addWidget(new BusySpinner(32, 3, host), 0, Qt::AlignVCenter);
    row->addStretch(1);
    return host;
}

SettingsField settingsField(const QString& objectName, const QString& hint, QWidget* parent) {
    SettingsField f;
    f.box = new QWidget(parent);
    auto* col = new QVBoxLayout(f.box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    f.edit = new QLineEdit(f.box);
    f.edit->setObjectName(objectName);
    f.edit->setPlaceholderText(hint);
    col->addWidget(f.edit);
    f.error = formErrorLine(f.box);
    // A field named "email" gets an error line named "emailError".
    f.error->setObjectName(objectName + QStringLiteral("Error"));
    col->addWidget(f.error);
    return f;
}

void setFieldText(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) edit->setText(text);
}

}  // namespace palvenor
