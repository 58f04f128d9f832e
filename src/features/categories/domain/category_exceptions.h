/*
 * Defines the category errors and the function that turns a gRPC failure into one of them. They
 * share one base, so a caller can catch CategoryException for all of them and show its message.
 */
#pragma once

#include "features/catalog/domain/catalog_errors.h"

namespace palvenor {

class CategoryException : public CatalogFeatureException {
public:
    using CatalogFeatureException::CatalogFeatureException;
};
class CategoryTimeoutException : public CategoryException {
public:
    using CategoryException::CategoryException;
};
class CategoryNotFoundException : public CategoryException {
public:
    using CategoryException::CategoryException;
};
class CategoryConflictException : public CategoryException {
public:
    using CategoryException::CategoryException;
};
class CategoryUnavailableException : public CategoryException {
public:
    using CategoryException::CategoryException;
};
class UnknownCategoryException : public CategoryException {
public:
    using CategoryException::CategoryException;
};

// The exception types are matched by position, so their order matters. Callers rely on no return:
// they use the reply right after the try block.
[[noreturn]] inline void throwCategoryError(const api::GrpcError& error) {
    throwCatalogError<CategoryTimeoutException, CategoryNotFoundException, CategoryConflictException,
                      CategoryUnavailableException, UnknownCategoryException>(error, "Categoría no encontrada.");
}

}  // namespace palvenor
