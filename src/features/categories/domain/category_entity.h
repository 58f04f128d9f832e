#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// A category of products and services; categories live on the server only.
struct CategoryEntity {
    QString id;
    std::optional<QString> parentId;  // none for a root
    QString name;
    QString slug;
    QString path;  // the full label the server computes ("Bebidas / Jugos")
    std::optional<QString> description;
    int sortOrder = 0;
    bool active = true;

    bool operator==(const CategoryEntity&) const = default;
};

// The category copy a product or service row carries (id, name, slug, path); none without an id.
// A missing path reads as the name.
std::optional<CategoryEntity> embeddedCategory(const std::optional<QString>& id, const std::optional<QString>& name,
                                               const std::optional<QString>& slug,
                                               const std::optional<QString>& path);

struct CategoryNode {
    CategoryEntity category;
    QList<CategoryNode> children;
};

// The forest of a flat list: a category whose parent is absent or not in the list is a root;
// siblings by sortOrder, then name by UTF-16 code units. Categories caught in a loop of parent
// links are reachable from no root and appear nowhere in the forest.
QList<CategoryNode> buildCategoryTree(const QList<CategoryEntity>& categories);

}  // namespace palvenor
