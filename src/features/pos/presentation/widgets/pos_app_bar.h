#pragma once

#include "hardware/printer/printer_device.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace palvenor {

class Container;
class DeviceInfoNotifier;
class LastCompletedSaleWatch;
class PendingSyncCount;

// The shop of the terminal, or "Punto de Venta"; one bold line cut with an ellipsis.
class PosAppBarTitle : public QLabel {
    Q_OBJECT
public:
    explicit PosAppBarTitle(Container& container, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    std::shared_ptr<DeviceInfoNotifier> m_device;
    QString m_full;
};

// A small chip in warning colours (offline, sales waiting); hidden while there is nothing to say.
class PosWarningChip : public QWidget {
    Q_OBJECT
public:
    PosWarningChip(const QString& icon, const QString& tooltip, QWidget* parent = nullptr);
    void setLabel(const QString& label);  // "" hides the chip
    QString label() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QString m_iconName;
    QLabel* m_icon;
    QLabel* m_label;
};

// "Sin conexión" while the terminal is offline.
class PosConnectionChip : public PosWarningChip {
    Q_OBJECT
public:
    explicit PosConnectionChip(Container& container, QWidget* parent = nullptr);
    void refresh();

private:
    Container& m_container;
};

// How many completed sales wait for upload.
class PosSyncChip : public PosWarningChip {
    Q_OBJECT
public:
    explicit PosSyncChip(Container& container, QWidget* parent = nullptr);

private:
    std::shared_ptr<PendingSyncCount> m_count;
};

// The terminal's printer: a pill or a dotted icon; a tap opens the peripherals settings.
class PosPrinterChip : public QWidget {
    Q_OBJECT
public:
    explicit PosPrinterChip(Container& container, QWidget* parent = nullptr);
    bool showsPill() const { return m_pill; }
    QString tooltipText() const { return m_tooltip; }
    QWidget* control() const { return m_control; }

Q_SIGNALS:
    // The chip cannot lead to the printer settings (the role lacks them): the reason to show.
    void refused(const QString& message);

private:
    void rebuild();
    bool mayConfigure() const;

    Container& m_container;
    QWidget* m_control = nullptr;
    QString m_tooltip;
    bool m_pill = false;
};

// The items of the actions menu.
enum class PosAction { reprint, manualInvoice, creditNote, cashMovement, cashHistory };

// "Más acciones (F10)": further actions of the selling page.
class PosActionsMenu : public QToolButton {
    Q_OBJECT
public:
    PosActionsMenu(Container& container, std::function<void(PosAction)> onAction, QWidget* parent = nullptr);
    ~PosActionsMenu() override;
    // Opens the menu below the button (F10).
    void openMenu();
    QMenu* menu() const { return m_menu; }
    bool isActionEnabled(PosAction action) const;

private:
    void refresh();

    Container& m_container;
    std::function<void(PosAction)> m_onAction;
    std::shared_ptr<LastCompletedSaleWatch> m_lastSale;
    QMenu* m_menu;
    QList<std::pair<PosAction, QAction*>> m_actions;
};

}  // namespace palvenor
