#pragma once

#include "core/providers/container.h"
#include "features/home/domain/home_dashboard.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QGridLayout;
class QLabel;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace palvenor {

class AppFooter;

// One module on the home page: an icon tile, an arrow (or an up-down chevron when a tap asks
// for a section), the module's name and what it holds. The point-of-sale card is filled with
// the application's blue. It rises a little under the pointer and shows a focus ring when
// reached by keyboard.
class ModuleCard : public QAbstractButton {
    Q_OBJECT
public:
    ModuleCard(const HomeModuleDef& module, bool highlighted, QWidget* parent = nullptr);

    const HomeModuleDef& module() const { return m_module; }
    bool highlighted() const { return m_highlighted; }
    bool showsSectionPicker() const { return m_picker; }
    bool hovered() const { return m_hovered; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    HomeModuleDef m_module;
    bool m_highlighted;
    bool m_picker;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
};

// Cards in rows of four (from 600 of width) or two, left to right; the last row keeps the
// width of the others.
class ModuleGrid : public QWidget {
    Q_OBJECT
public:
    explicit ModuleGrid(QList<ModuleCard*> cards, QWidget* parent = nullptr);
    int columns() const { return m_columns; }
    const QList<ModuleCard*>& cards() const { return m_cards; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int columns);

    QList<ModuleCard*> m_cards;
    QGridLayout* m_grid;
    int m_columns = 0;
};

// The shop of the terminal on one line: a shop icon, its name in semibold ("—" without one)
// and " · " with the address in the muted colour when there is one.
class ActiveStoreLabel : public QWidget {
    Q_OBJECT
public:
    ActiveStoreLabel(const QString& name, const QString& address, QWidget* parent = nullptr);
    QString text() const;
    void setStore(const QString& name, const QString& address);

private:
    QLabel* m_text;
};

// The loading look: grey bones where the content will stand, pulsing from 0.25 to 0.65 of
// opacity and back over 850 ms each way while shown.
class DashboardSkeleton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPulseMs = 850;
    explicit DashboardSkeleton(QWidget* parent = nullptr);
    qreal boneOpacity() const { return m_opacity; }
    bool pulsing() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_pulse;
    qreal m_opacity = 0.25;
};

// The page of "/home": the greeting, the organisation and the shop, and one card per module
// the user may open, in "OPERACIONES" and "ADMINISTRACIÓN"; the application footer under it.
class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(Container& container, QWidget* parent = nullptr);

    HomeDashboardNotifier& dashboard() const { return *m_dashboard; }
    // "skeleton", "error" or "body".
    QString shownBody() const { return m_shown; }
    QLabel* greeting() const { return m_greeting; }
    QLabel* orgName() const { return m_orgName; }
    ActiveStoreLabel* storeLabel() const { return m_store; }
    QList<ModuleCard*> cards() const;
    QList<ModuleGrid*> grids() const;
    // Section labels shown above the grids, in order.
    QStringList groupLabels() const;
    AppFooter* footer() const { return m_footer; }

    // Opens a module as a tap on its card does.
    void openModule(const HomeModuleDef& module);

protected:
    void changeEvent(QEvent* event) override;

private:
    static QCoro::Task<void> chooseSection(QPointer<HomePage> page, Container* container, HomeModuleDef module);
    void followDashboard();
    void rebuild();
    QWidget* buildBody(const HomeDashboardData& data);
    QWidget* buildError();

    Container& m_container;
    HomeDashboardNotifier* m_dashboard;
    QVBoxLayout* m_area;
    QWidget* m_current = nullptr;
    QString m_shown;
    QLabel* m_greeting = nullptr;
    QLabel* m_orgName = nullptr;
    ActiveStoreLabel* m_store = nullptr;
    QStringList m_groupLabels;
    AppFooter* m_footer;
    bool m_restylePending = false;
};

}  // namespace palvenor
