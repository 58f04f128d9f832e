#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace palvenor {

// A change in percent: a pill "▲ 20%" green on rise, error colours on fall; "sin base" without one.
class DeltaBadge : public QLabel {
    Q_OBJECT
public:
    DeltaBadge(std::optional<double> change, bool compact, QWidget* parent = nullptr);
    std::optional<double> change() const { return m_change; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    std::optional<double> m_change;
    bool m_compact;
    bool m_styling = false;
};

// A centred icon, message and, with a retry action, a "Reintentar" button.
class ReportMessage : public QWidget {
    Q_OBJECT
public:
    ReportMessage(const QString& icon, const QString& text, std::function<void()> retry = {}, QWidget* parent = nullptr);
    QString text() const;
    QPushButton* retryButton() const { return m_retry; }

private:
    QLabel* m_text;
    QPushButton* m_retry = nullptr;
};

// A summary card: an optional title row (section label and an optional compact text button)
// above its content.
class ReportCard : public QFrame {
    Q_OBJECT
public:
    explicit ReportCard(const QString& title = {}, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }
    // The compact button at the right of the title.
    QPushButton* addTitleButton(const QString& label);

private:
    QWidget* m_titleRow = nullptr;
    QVBoxLayout* m_content;
};

// A label of the given size, weight and role ("muted", "error" or none), optionally tabular.
QLabel* reportLabel(const QString& text, int px, int weight = 400, const QString& role = {}, QWidget* parent = nullptr);
// A label drawing one icon of the icon font.
QLabel* reportIcon(const QString& name, const QColor& color, int px, QWidget* parent = nullptr);
// Sets a label's text colour explicitly (for fixed report colours).
void setLabelColor(QLabel* label, const QColor& color);
// A thin indeterminate progress bar.
QWidget* reportThinProgress(QWidget* parent = nullptr);
// A centred progress indicator.
QWidget* reportCentredSpinner(QWidget* parent = nullptr);

class RefreshArea;
// A report's views stacked on `host`: a spinner, a box for messages (it has a QVBoxLayout) and a
// scroll area that `refresh` reloads on F5 or "Actualizar".
struct ReportStack {
    QStackedLayout* stack = nullptr;
    QWidget* spinner = nullptr;
    QWidget* messageBox = nullptr;
    QScrollArea* scroll = nullptr;
    RefreshArea* refresh = nullptr;
};
ReportStack buildReportStack(QWidget* host, std::function<void()> refresh);
// Centres `content` in a column at most `maxWidth` wide.
QWidget* reportMaxWidth(QWidget* content, int maxWidth, QWidget* parent = nullptr);
// A pill label with its own background and text colours.
void stylePill(QLabel* label, const QColor& background, const QColor& text, int px, bool bold = true);
// A horizontal 1-px rule.
QFrame* reportDivider(QWidget* parent = nullptr);
// True when the window around the widget is wider than 900 px (details open as dialogs).
bool reportWideWindow(const QWidget* context);

}  // namespace palvenor

namespace palvenor {

// A tappable row: click cursor, focusable, Enter or Space act like a click.
class ReportClickRow : public QFrame {
    Q_OBJECT
public:
    explicit ReportClickRow(QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace palvenor
