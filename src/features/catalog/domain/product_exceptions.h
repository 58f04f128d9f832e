/*
 * Gives failed product calls one family of exceptions, so that a caller can catch the base for all
 * of them or a single kind, with the kind chosen from the gRPC code.
 */
#pragma once

#include "features/catalog/domain/catalog_errors.h"

namespace palvenor {

class ProductException : public CatalogFeatureException {
public:
    using CatalogFeatureException::CatalogFeatureException;
};
class ProductTimeoutException : public ProductException {
public:
    using ProductException::ProductException;
};
class ProductNotFoundException : public ProductException {
public:
    using ProductException::ProductException;
};
class ProductConflictException : public ProductException {
public:
    using ProductException::ProductException;
};
class ProductUnavailableException : public ProductException {
public:
    using ProductException::ProductException;
};
class UnknownProductException : public ProductException {
public:
    using ProductException::ProductException;
};

[[noreturn]] inline void throwProductError(const api::GrpcError& error) {
    // The types are matched by position (time-out, not found, conflict, unavailable, unknown), so
    // swapping two would still compile but throw the wrong kind.
    throwCatalogError<ProductTimeoutException, ProductNotFoundException, ProductConflictException,
                      ProductUnavailableException, UnknownProductException>(error, "Producto no encontrado.");
}

}  // namespace palvenor
