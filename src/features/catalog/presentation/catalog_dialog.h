#pragma once

#include "core/widgets/shared/scrim_dialog.h"
#include "core/widgets/shared/search_text_field.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSize>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

namespace palvenor {

// A page shown as a dialog over the window: at most `cap` (width and height, less when the window
// is smaller), clipped to the panel's rounded shape, closed by Escape or a click outside. It keeps
// one size whatever its page shows (tabs, loaded lists), so a click never lands outside a panel
// that has just shrunk. While the page holds unsaved work (typed text, or what a form reports
// through UnsavedWork), Escape and a click outside both ask first and close only on "Descartar".
class CatalogDialog : public ScrimDialog {
public:
    CatalogDialog(QWidget* parent, QSize cap) : ScrimDialog(parent, Placement::Centered, cap.width(), true) {
        m_host = new Host(cap, panel());
        auto* layout = new QVBoxLayout(panel());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_host);
        m_layout = new QVBoxLayout(m_host);
        m_layout->setContentsMargins(0, 0, 0, 0);
    }
    void setPage(QWidget* page) {
        page->setParent(m_host);
        m_layout->addWidget(page);
    }

    // True while a text field of the page holds what the person typed (a search box does not
    // count: it holds no work).
    bool holdsTypedText() const {
        for (const QLineEdit* edit : panel()->findChildren<QLineEdit*>()) {
            if (qobject_cast<const SearchTextField*>(edit)) continue;
            if (edit->isModified() && !edit->isReadOnly()) return true;
        }
        for (const QPlainTextEdit* edit : panel()->findChildren<QPlainTextEdit*>()) {
            if (edit->document()->isModified() && !edit->isReadOnly()) return true;
        }
        for (const QTextEdit* edit : panel()->findChildren<QTextEdit*>()) {
            if (edit->document()->isModified() && !edit->isReadOnly()) return true;
        }
        return false;
    }
    // Typed text, or a form of the page that reports changes of its own.
    bool holdsUnsavedWork() const;

    // Escape and a click outside: at once without unsaved work, else after the question.
    void reject() override;
    // The open question, if any.
    QDialog* discardQuestion() const { return m_question; }

private:
    static QCoro::Task<void> askBeforeDiscarding(QPointer<CatalogDialog> self);

    QPointer<QDialog> m_question;

    // Asks for the whole cap and nothing that depends on the page's content (no height for
    // width), so the panel is as large as the window allows up to it, on every tab alike.
    class Host : public QWidget {
    public:
        Host(QSize cap, QWidget* parent) : QWidget(parent), m_cap(cap) {}
        QSize sizeHint() const override { return m_cap; }
        QSize minimumSizeHint() const override { return QSize(200, 200); }
        bool hasHeightForWidth() const override { return false; }

    private:
        QSize m_cap;
    };
    Host* m_host;
    QVBoxLayout* m_layout;
};

}  // namespace palvenor
