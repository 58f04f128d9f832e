#pragma once

#include "core/permissions/module_catalog.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QToolButton;

namespace palvenor {

// How the section chooser shows: a dialog on wide windows, a bottom sheet otherwise.
enum class SectionChooserStyle { Dialog, BottomSheet };

inline constexpr int kSectionChooserDialogBreakpoint = 900;
inline constexpr int kSectionChooserDialogMaxWidth = 420;

// A dialog above 900 logical pixels of width, a bottom sheet at 900 and below.
inline SectionChooserStyle sectionChooserStyleFor(int logicalWidth) {
    return logicalWidth > kSectionChooserDialogBreakpoint ? SectionChooserStyle::Dialog
                                                          : SectionChooserStyle::BottomSheet;
}

// One section in the chooser: its icon on a tinted square, label over description, and an
// arrow.
class SectionTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit SectionTile(const ModuleSection& section, QWidget* parent = nullptr);
    const ModuleSection& section() const { return m_section; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ModuleSection m_section;
    bool m_hover = false;
};

// Asks which of a module's sections to open. It covers its window with a scrim and shows its
// panel centred (dialog) or along the bottom edge (sheet). Closing it (the "Cerrar" button,
// Escape, a tap on the scrim) chooses nothing.
class ModuleSectionsChooser : public QDialog {
    Q_OBJECT
public:
    ModuleSectionsChooser(const QString& title, const QList<ModuleSection>& sections, SectionChooserStyle style,
                          QWidget* parent = nullptr);
    ~ModuleSectionsChooser() override;

    SectionChooserStyle chooserStyle() const { return m_style; }
    QList<SectionTile*> tiles() const { return m_tiles; }
    QToolButton* closeButton() const { return m_close; }
    // The visible dialog or sheet inside the scrim.
    QWidget* panel() const { return m_panel; }
    // The chosen section's index in the list given, or -1.
    int chosenIndex() const { return m_chosen; }

    // Covers the window it belongs to (global geometry) and places the panel in it.
    void placeOver(const QRect& windowGeometry);

Q_SIGNALS:
    // Once: when the chooser closes (the index chosen, or -1) or dies unclosed (-2).
    void ended(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePanel();

    class Panel;

    SectionChooserStyle m_style;
    QWidget* m_panel;  // a Panel
    QList<SectionTile*> m_tiles;
    QToolButton* m_close;
    int m_chosen = -1;
    bool m_ended = false;
};

namespace detail {
// Carries the chooser's end to the awaiting task: it outlives the chooser, which may die
// with its window while the question is open.
class SectionChoiceRelay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void ended(int index);
};
}  // namespace detail

// Lets the user choose one of a module's sections; none when closed without a choice. With
// fewer than two sections it shows nothing and gives none at once. The chooser's look
// follows the width of the context's window.
QCoro::Task<std::optional<ModuleSection>> showModuleSections(QWidget* context, QString title,
                                                             QList<ModuleSection> sections);

}  // namespace palvenor
