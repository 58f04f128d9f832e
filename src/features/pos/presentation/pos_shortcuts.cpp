#include "features/pos/presentation/pos_shortcuts.h"

#include "core/theme/app_theme.h"

namespace palvenor {

const QList<PaymentKeyBinding>& paymentKeyMap() {
    static const QList<PaymentKeyBinding> map{
        {QStringLiteral("card_debit"), QStringLiteral("F3"), Qt::Key_F3},
        {QStringLiteral("card_credit"), QStringLiteral("F4"), Qt::Key_F4},
        {QStringLiteral("transfer"), QStringLiteral("F5"), Qt::Key_F5},
    };
    return map;
}

std::optional<QString> paymentKeyLabel(const QString& kindCode, bool isCashKind) {
    if (isCashKind) return QStringLiteral("F2");
    for (const PaymentKeyBinding& binding : paymentKeyMap()) {
        if (binding.kindCode == kindCode) return binding.keyLabel;
    }
    return std::nullopt;
}

PosKeyCap::PosKeyCap(const QString& label, const QColor& color, QWidget* parent) : QLabel(label, parent) {
    setAlignment(Qt::AlignCenter);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setColor(color);
}

void PosKeyCap::setColor(const QColor& color) {
    m_color = color;
    QColor text = color;
    text.setAlphaF(0.8f);
    QColor border = color;
    border.setAlphaF(0.5f);
    const QString css = QStringLiteral("QLabel { color: %1; border: 1px solid %2; border-radius: 4px; padding: 1px 4px;"
                                       " background: transparent; font-size: 11px; font-weight: 600; }")
                            .arg(cssColor(text), cssColor(border));
    if (styleSheet() != css) setStyleSheet(css);
}

}  // namespace palvenor
