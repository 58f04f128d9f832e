#pragma once

#include <QPushButton>
#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace palvenor {

class BusySpinner;

// A button that, while busy, is disabled and shows a small ring (18 by 18, stroke 2) in place
// of its text: the "Guardar" of the settings pages and the printer card's test buttons.
class BusyTextButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyTextButton(const QString& text, QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_text;
    bool m_busy = false;
    BusySpinner* m_spinner;
};

// A card of the settings pages: the themed card frame with a column inside.
QFrame* settingsCard(QWidget* parent, QVBoxLayout** column, int vertical = 20, int horizontal = 20);
// A scrolling page body over a transparent column with the given margins and spacing.
QScrollArea* settingsScrollBody(QWidget** column, QVBoxLayout** layout, int margin = 20, int spacing = 16);
// A centred loading ring.
QWidget* settingsLoadingView(QWidget* parent = nullptr);
// A line field with its error line under it, in one column; for a SettingRow.
struct SettingsField {
    QWidget* box = nullptr;
    QLineEdit* edit = nullptr;
    QLabel* error = nullptr;
};
SettingsField settingsField(const QString& objectName, const QString& hint, QWidget* parent);
// Sets a field's text only when it differs (a rewrite would move the cursor).
void setFieldText(QLineEdit* edit, const QString& text);

}  // namespace palvenor
