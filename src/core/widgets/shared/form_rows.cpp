#include "core/widgets/shared/form_rows.h"

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

FormPageFrame buildFormPageFrame(QWidget* page, bool appBar, const QString& title, bool deleteButton) {
    FormPageFrame frame;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (appBar) {
        auto* bar = new QWidget(page);
        bar->setProperty("pvRole", QStringLiteral("appBar"));
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(16, 8, 8, 8);
        frame.title = new QLabel(title, bar);
        frame.title->setProperty("pvRole", QStringLiteral("pageTitle"));
        row->addWidget(frame.title, 1);
        if (deleteButton) {
            frame.deleteButton = new QToolButton(bar);
            frame.deleteButton->setToolTip(QStringLiteral("Eliminar"));
            frame.deleteButton->setAutoRaise(true);
            frame.deleteButton->setIcon(
                materialIcon(QStringLiteral("delete_outline"), widgetTheme(page).scheme.error, 22));
            row->addWidget(frame.deleteButton);
        }
        outer->addWidget(bar);
    }
    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* canvas = new QWidget;
    auto* centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(16, 16, 16, 24);
    frame.host = new QWidget(canvas);
    frame.host->setMaximumWidth(560);
    centre->addStretch(1);
    centre->addWidget(frame.host, 100);
    centre->addStretch(1);
    frame.rows = new QVBoxLayout(frame.host);
    frame.rows->setContentsMargins(0, 0, 0, 0);
    frame.rows->setSpacing(8);
    scroll->setWidget(canvas);
    outer->addWidget(scroll, 1);
    return frame;
}

QLabel* formFieldLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(appFont(13, 600));
    return l;
}

QLabel* formErrorLine(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setProperty("pvRole", QStringLiteral("error"));
    // The line's place is kept while it is hidden, so a message appearing or going does not move
    // the fields below under the pointer.
    // One line of the error's own font (its role's style applies once polished).
    l->setText(QStringLiteral(" "));
    l->ensurePolished();
    l->setMinimumHeight(l->sizeHint().height());
    l->setText(QString());
    QSizePolicy keepPlace = l->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    l->setSizePolicy(keepPlace);
    l->hide();
    return l;
}

QLabel* formNote(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setProperty("pvRole", QStringLiteral("muted"));
    l->setWordWrap(true);
    return l;
}

FormTextRow addFormTextRow(QVBoxLayout* rows, QWidget* host, const QString& label, const QString& objectName,
                           bool withError) {
    FormTextRow row;
    row.label = formFieldLabel(label, host);
    rows->addWidget(row.label);
    row.field = new QLineEdit(host);
    row.field->setObjectName(objectName);
    rows->addWidget(row.field);
    if (withError) {
        row.error = formErrorLine(host);
        rows->addWidget(row.error);
    }
    return row;
}

void showFieldError(QLabel* errorLine, QLineEdit* field, const QString& error) {
    errorLine->setText(error);
    errorLine->setVisible(!error.isEmpty());
    field->setProperty("error", !error.isEmpty());
    field->style()->unpolish(field);
    field->style()->polish(field);
    // A message about a value no longer there misleads: any change of the text takes it away,
    // typed or filled in by the form (a slug made from the name); the next submit judges the new
    // value. The text judged is kept, so a check that runs on the change itself keeps its message.
    errorLine->setProperty("pvJudgedText", field->text());
    if (error.isEmpty() || errorLine->property("pvClearsOnEdit").toBool()) return;
    errorLine->setProperty("pvClearsOnEdit", true);
    QObject::connect(field, &QLineEdit::textChanged, errorLine, [errorLine, field](const QString& text) {
        if (!errorLine->isHidden() && text != errorLine->property("pvJudgedText").toString()) {
            showFieldError(errorLine, field, QString());
        }
    });
}

void revealFieldError(QWidget* field, QWidget* errorLine) {
    const QPointer<QWidget> line(errorLine);
    // The line was just shown: its place is known only after the layout has run.
    QTimer::singleShot(0, field, [field, line] {
        QScrollArea* scroll = nullptr;
        for (QWidget* p = field->parentWidget(); p && !scroll; p = p->parentWidget()) scroll = qobject_cast<QScrollArea*>(p);
        if (scroll) {
            if (line && line->isVisible()) scroll->ensureWidgetVisible(line, 16, 16);
            scroll->ensureWidgetVisible(field, 16, 40);  // its label above it too
        }
        field->setFocus(Qt::OtherFocusReason);
    });
}

QWidget* formCheckRow(QCheckBox* box, const QString& subtitle, QWidget* parent, QLabel** subtitleOut) {
    auto* w = new QWidget(parent);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    box->setParent(w);
    l->addWidget(box);
    auto* sub = formNote(subtitle, w);
    sub->setContentsMargins(26, 0, 0, 0);
    l->addWidget(sub);
    if (subtitleOut) *subtitleOut = sub;
    return w;
}

void addFormSubmit(QVBoxLayout* rows, QWidget* button) {
    button->setMinimumHeight(44);
    rows->addSpacing(8);
    rows->addWidget(button);
    rows->addStretch(1);
}

}  // namespace palvenor
