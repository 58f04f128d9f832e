#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

namespace palvenor {

// The text broken at word boundaries into at most maxLines lines of the given width, the last one
// cut with an ellipsis when the text needs more; lines joined by "\n".
QString elideToLines(const QString& text, const QFont& font, int width, int maxLines);

// A label showing at most maxLines lines of its text, the last cut with an ellipsis; it takes the
// width its layout gives it and is as tall as the lines shown.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_full; }
    int maxLines() const { return m_maxLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();

    QString m_full;
    int m_maxLines;
};

}  // namespace palvenor
