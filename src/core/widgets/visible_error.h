#pragma once

#include <QString>
#include <QWidget>

class QPlainTextEdit;

namespace palvenor {

// Stands in place of a view that failed to build: a light red panel with the error's
// text, scrollable and selectable, so support can copy it from the screen.
class VisibleError : public QWidget {
    Q_OBJECT
public:
    // Until the theme's tokens exist these are the panel's own colours.
    static constexpr unsigned kBackground = 0xFFFFF3F3;
    static constexpr unsigned kForeground = 0xFF7A0000;
    static constexpr int kPadding = 16;
    static constexpr int kFontPixelSize = 13;

    explicit VisibleError(const QString& error, QWidget* parent = nullptr);

    // The text shown for an error.
    static QString textFor(const QString& error);

    QString text() const;
    QPlainTextEdit* textView() const { return m_text; }

private:
    QPlainTextEdit* m_text;
};

}  // namespace palvenor
