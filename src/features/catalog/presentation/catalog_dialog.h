#pragma once

#include "core/widgets/shared/scrim_dialog.h"
#include "core/widgets/shared/search_text_field.h"

#include <QFrame>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSize>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

namespace palvenor {

// A page shown as a dialog over the window: at most `cap` (width and height, less when the window
// is smaller), clipped to the panel's rounded shape, closed by Escape or a click outside. It keeps
// one size whatever its page shows (tabs, loaded lists), so a click never lands outside a panel
// that has just shrunk; and a click outside is refused while a field holds typed text.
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

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (!panel()->geometry().contains(event->position().toPoint()) && holdsTypedText()) {
            event->accept();
            return;
        }
        ScrimDialog::mousePressEvent(event);
    }

private:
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
