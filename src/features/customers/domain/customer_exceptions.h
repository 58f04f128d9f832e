/*
 * Gives customer calls their own exception family, so that a caller can catch CustomerException
 * for the whole family or a subclass for one case. throwCustomerError turns a gRPC error into a
 * member of it through the catalog's shared template.
 */
#pragma once

#include "features/catalog/domain/catalog_errors.h"

namespace palvenor {

class CustomerException : public CatalogFeatureException {
public:
    using CatalogFeatureException::CatalogFeatureException;
};
class CustomerTimeoutException : public CustomerException {
public:
    using CustomerException::CustomerException;
};
class CustomerNotFoundException : public CustomerException {
public:
    using CustomerException::CustomerException;
};
class CustomerConflictException : public CustomerException {
public:
    using CustomerException::CustomerException;
};
class CustomerUnavailableException : public CustomerException {
public:
    using CustomerException::CustomerException;
};
class UnknownCustomerException : public CustomerException {
public:
    using CustomerException::CustomerException;
};

// The template takes the types by position, so swapping two would compile and report the wrong
// kind of failure. It must never return, as this function is [[noreturn]].
[[noreturn]] inline void throwCustomerError(const api::GrpcError& error) {
    throwCatalogError<CustomerTimeoutException, CustomerNotFoundException, CustomerConflictException,
                      CustomerUnavailableException, UnknownCustomerException>(error, "Cliente no encontrado.");
}

}  // namespace palvenor
