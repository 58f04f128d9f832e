#pragma once

#include "core/widgets/shared/scrim_dialog.h"

#include <QFrame>
#include <QSize>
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
        setAsksBeforeDiscarding(true);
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
