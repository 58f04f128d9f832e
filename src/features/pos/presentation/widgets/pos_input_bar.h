#pragma once

#include "features/catalog/domain/product_entity.h"

#include <QLineEdit>
#include <QList>
#include <QMargins>
#include <QScrollArea>
#include <QWidget>

#include <functional>

class QAction;

namespace palvenor {

// The search-or-scan field of the selling page: one line, a search icon, a clear button while it
// holds text. Edits reach `edited`, Enter reaches `submitted`; the focus stays after Enter so the
// next scan lands here too.
class PosInputBar : public QWidget {
    Q_OBJECT
public:
    explicit PosInputBar(QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QAction* clearAction() const { return m_clear; }
    void setOuterMargins(const QMargins& margins);

Q_SIGNALS:
    void edited(const QString& text);
    void submitted(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void restyle();

    QLineEdit* m_field;
    QAction* m_search;
    QAction* m_clear;
    bool m_focusedOnce = false;
};

// One scrolling row of product tiles (name and price) for narrow windows; tiles never take the
// focus, so the input keeps it.
class PosProductStrip : public QScrollArea {
    Q_OBJECT
public:
    PosProductStrip(std::function<void(const ProductEntity&)> onTap, QWidget* parent = nullptr);
    void setProducts(const QList<ProductEntity>& products);
    QList<QWidget*> tiles() const { return m_tiles; }

private:
    std::function<void(const ProductEntity&)> m_onTap;
    QWidget* m_row;
    QList<QWidget*> m_tiles;
};

}  // namespace palvenor
