#pragma once

#include "core/theme/status_colors.h"

#include <QAbstractButton>
#include <QString>

#include <optional>

class QLabel;
class QVariantAnimation;

namespace palvenor {

// The optional parts of a status pill.
struct StatusDotPillOptions {
    std::optional<QString> detail;       // after " · ", tabular figures
    std::optional<QString> actionLabel;  // after a thin rule, underlined
    bool chevron = false;                // a trailing "expand_more"
};

// A status chip for wide layouts: icon and label (and optionally " · " detail, a separated
// action label and a chevron) on the tone's colours; a tap runs the chip's action.
class StatusDotPill : public QAbstractButton {
    Q_OBJECT
public:
    using Options = StatusDotPillOptions;

    static constexpr int kHeight = 40;

    StatusDotPill(const QString& label, const QString& tooltip, StatusDotTone tone, const QString& icon,
                  Options options = {}, QWidget* parent = nullptr);

    StatusDotTone tone() const { return m_tone; }
    void setTone(StatusDotTone tone);
    QColor background() const;
    QColor foreground() const;

    // The parts shown, in order: "icon", "label", then any of "detail", "action", "chevron".
    QStringList parts() const { return m_parts; }
    QLabel* labelView() const { return m_label; }
    QLabel* detailView() const { return m_detail; }
    QLabel* actionView() const { return m_action; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QString m_icon;
    StatusDotTone m_tone;
    QStringList m_parts;
    QLabel* m_iconView;
    QLabel* m_label;
    QLabel* m_detail = nullptr;
    QWidget* m_rule = nullptr;
    QLabel* m_action = nullptr;
    QLabel* m_chevron = nullptr;
    QColor m_shownBackground;
    QVariantAnimation* m_colorAnimation;
};

}  // namespace palvenor
