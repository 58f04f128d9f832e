#pragma once

#include "core/providers/container.h"
#include "features/stock/domain/stock_entities.h"

#include <QHash>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLayout;
class QPushButton;
class QVBoxLayout;

namespace palvenor {

struct AppTheme;

// The shop a stock view is scoped to, from the device record, and the session's organisation;
// empty texts when missing.
struct StoreScope {
    QString orgId;
    QString storeId;
    QString storeName;
};
StoreScope currentStoreScope(Container& container);
// The same once the session and the device record have loaded.
QCoro::Task<StoreScope> loadedStoreScope(Container* container);
// Product id -> stock unit of the weighed products (local products table); empty on failure.
QCoro::Task<QHash<QString, QString>> loadStockUnits(Container* container);

// A view whose look comes from the theme: render() builds it again when the palette changes.
class ThemedView : public QWidget {
public:
    using QWidget::QWidget;
    virtual void render() = 0;

protected:
    void changeEvent(QEvent* event) override;
    const AppTheme& theme() const;
};

// The bar naming the shop a page is scoped to: prefix, then the name in bold ("esta tienda"
// without one).
class StoreScopeBar : public ThemedView {
public:
    StoreScopeBar(QString prefix, QString storeName, QWidget* parent = nullptr);
    QString text() const;
    void render() override;

private:
    QString m_prefix;
    QString m_storeName;
    QLabel* m_icon;
    QLabel* m_text;
};

// In place of a stock page on a terminal without a shop: "Terminal sin tienda" and the message.
class NoStoreNotice : public ThemedView {
public:
    explicit NoStoreNotice(QString message, QWidget* parent = nullptr);
    void render() override;

private:
    QString m_message;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_body;
};

// Small builders shared by the stock views.
namespace stockui {
// Wraps a page's list in the shared refresh area (F5 and "Actualizar"), running `reload` on it.
QWidget* refreshable(QWidget* list, std::function<void()> reload);
// True when the widget's theme is not the one it was last drawn in (a palette change that a
// style sheet of its own causes is not a new theme), remembering the new one.
bool themeFlipped(QWidget* widget);
QLabel* label(const QString& text, const QString& css = {}, QWidget* parent = nullptr);
QLabel* icon(const QString& name, const QColor& color, int px, QWidget* parent = nullptr);
// Removes and deletes every item and widget of a layout.
void clear(QLayout* layout);
// A centred column: icon, title and a muted text, and an optional button below.
QWidget* placeholder(const AppTheme& theme, const QString& iconName, const QString& title, const QString& message,
                     QPushButton* action = nullptr, const QColor& iconColor = {});
QWidget* centredSpinner();
// A rounded box in the given colours holding `content` with the given inner margin.
QWidget* box(QWidget* content, const QColor& fill, int radius = 12, int margin = 16, const QColor& border = {});
QString cssColor(const QColor& color);
}  // namespace stockui

}  // namespace palvenor
