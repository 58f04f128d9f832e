#pragma once

#include "core/widgets/shared/confirm_dialog.h"

#include <QFrame>
#include <QPushButton>
#include <QList>
#include <QString>

#include <initializer_list>
#include <utility>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class BusySpinner;
class LabeledField;

// What the three document dialogs share: a top bar with the title (and an optional line under
// it) and a close button, a scrolling body and a footer of buttons. While not closable, neither
// the close button, Escape nor a click outside closes it.
class DocumentDialogFrame : public CappedDialog {
    Q_OBJECT
public:
    DocumentDialogFrame(QWidget* parent, int maxWidth, const QString& title, const QString& subtitle = {});

    QVBoxLayout* body() const { return m_body; }
    QHBoxLayout* footer() const { return m_footer; }
    QToolButton* closeButton() const { return m_close; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QString title() const;
    void setClosable(bool closable);
    bool isClosable() const { return m_closable; }
    // Makes the panel as tall as its content again (within the window) once the layouts settle.
    void fitToContent();
    // The same, then scrolls the body so the widget (a message just shown) is in sight whole.
    void revealInBody(QWidget* widget);

    void reject() override;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void restyleClose();

    QLabel* m_title;
    QToolButton* m_close;
    QScrollArea* m_scroll;
    QVBoxLayout* m_body;
    QHBoxLayout* m_footer;
    bool m_closable = true;
};

// A field of the document forms: its caption above, no placeholder.
LabeledField* documentField(const QString& caption, QWidget* parent);
// Puts `message` under each field left blank (a text of blanks is blank) and clears the others;
// true when none was blank.
bool documentRequireFilled(std::initializer_list<std::pair<LabeledField*, QString>> fields);

// Who receives a document, as both forms ask for it; each dialog lays the fields out its way.
struct DocumentReceiverFields {
    LabeledField* rut = nullptr;
    LabeledField* razonSocial = nullptr;
    LabeledField* giro = nullptr;
    LabeledField* direccion = nullptr;
    LabeledField* comuna = nullptr;

    // What the document cannot go without beside the RUT and the razón social: a factura the giro,
    // a credit note the giro, the address and the commune.
    enum class Required { factura, creditNote };
    // Those fields are captioned with "*".
    static DocumentReceiverFields make(QWidget* parent, Required required);
    // The RUT, the razón social and what the document requires must be filled.
    bool validate(Required required) const;
    QList<LabeledField*> all() const { return {rut, razonSocial, giro, direccion, comuna}; }
};

// A rounded panel in one of the theme's container colours, its labels in the matching text colour.
class DocumentTonePanel : public QFrame {
    Q_OBJECT
public:
    enum class Tone { info, outline, selected, warning, error, success };
    explicit DocumentTonePanel(Tone tone, QWidget* parent = nullptr);
    void setTone(Tone tone);
    Tone tone() const { return m_tone; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    Tone m_tone;
    bool m_restyling = false;
};

// A button that can show a small turning arc in place of its icon (or before its text) while busy.
class DocumentBusyButton : public QPushButton {
    Q_OBJECT
public:
    DocumentBusyButton(const QString& text, const QString& icon, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();
    QString m_icon;
    bool m_busy = false;
    BusySpinner* m_spinner;
};

// Lays its widgets out left to right and starts another row when they do not fit.
class DocumentWrapRow : public QWidget {
    Q_OBJECT
public:
    explicit DocumentWrapRow(QWidget* parent = nullptr);
    void addButton(QWidget* w);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // How many rows the buttons take at the present width.
    int rowCount() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int place(int width, bool apply) const;
    QList<QWidget*> m_items;
    static constexpr int kGap = 8;
};

// A muted section heading of the document forms.
QLabel* documentSectionHeading(const QString& text, QWidget* parent = nullptr);

}  // namespace palvenor
