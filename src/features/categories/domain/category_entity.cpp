/*
 * Turns the server's flat category list into a sorted forest, and builds a partial category from
 * the fields another row carries. The forest is made in three steps: link indices by parent id,
 * copy nodes down from the roots, then sort each level.
 */
#include "features/categories/domain/category_entity.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace palvenor {

namespace {

// Copies one category and, recursively, its descendants. It ends only if no loop is reachable from
// index.
CategoryNode materialize(const QList<CategoryEntity>& all, const std::vector<std::vector<qsizetype>>& children,
                         qsizetype index) {
    CategoryNode node{all[index], {}};
    node.children.reserve(qsizetype(children[size_t(index)].size()));
    for (qsizetype child : children[size_t(index)]) node.children.append(materialize(all, children, child));
    return node;
}

void sortNodes(QList<CategoryNode>& nodes) {
    std::stable_sort(nodes.begin(), nodes.end(), [](const CategoryNode& a, const CategoryNode& b) {
        if (a.category.sortOrder != b.category.sortOrder) return a.category.sortOrder < b.category.sortOrder;
        return a.category.name < b.category.name;  // QString compares UTF-16 code units
    });
    // Children are sorted after their own level, since sorting moves whole nodes.
    for (CategoryNode& n : nodes) sortNodes(n.children);
}

}  // namespace

QList<CategoryNode> buildCategoryTree(const QList<CategoryEntity>& categories) {
    // Nodes are indices first: a repeated id resolves to the node made last, and a loop of
    // parent links stays off every path from a root, so materializing from the roots ends.
    QHash<QString, qsizetype> byId;
    for (qsizetype i = 0; i < categories.size(); ++i) byId.insert(categories[i].id, i);
    std::vector<std::vector<qsizetype>> children(size_t(categories.size()));
    std::vector<qsizetype> roots;
    // Each index lands in exactly one list. For A, B with parent A, and C with unknown parent X:
    // children[0] = {1} and roots = {0, 2}.
    for (qsizetype i = 0; i < categories.size(); ++i) {
        const auto& parent = categories[i].parentId;
        const auto it = parent ? byId.constFind(*parent) : byId.constEnd();
        if (it != byId.constEnd()) {
            children[size_t(*it)].push_back(i);
        } else {
            roots.push_back(i);
        }
    }
    QList<CategoryNode> tree;
    tree.reserve(qsizetype(roots.size()));
    for (qsizetype r : roots) tree.append(materialize(categories, children, r));
    sortNodes(tree);
    return tree;
}

std::optional<CategoryEntity> embeddedCategory(const std::optional<QString>& id, const std::optional<QString>& name,
                                               const std::optional<QString>& slug,
                                               const std::optional<QString>& path) {
    // Only a missing id gives none; fields not passed in keep the entity's defaults, such as
    // active.
    if (!id) return std::nullopt;
    CategoryEntity c;
    c.id = *id;
    c.name = name.value_or(QString());
    c.slug = slug.value_or(QString());
    c.path = path ? *path : c.name;
    return c;
}

}  // namespace palvenor
