/*
 * Gives services their own exception family and turns gRPC errors into it, so that a caller can
 * catch ServiceException for the whole family or one kind alone.
 */
#pragma once

#include "features/catalog/domain/catalog_errors.h"

namespace palvenor {

class ServiceException : public CatalogFeatureException {
public:
    using CatalogFeatureException::CatalogFeatureException;
};
class ServiceTimeoutException : public ServiceException {
public:
    using ServiceException::ServiceException;
};
class ServiceNotFoundException : public ServiceException {
public:
    using ServiceException::ServiceException;
};
class ServiceConflictException : public ServiceException {
public:
    using ServiceException::ServiceException;
};
class ServiceUnavailableException : public ServiceException {
public:
    using ServiceException::ServiceException;
};
class UnknownServiceException : public ServiceException {
public:
    using ServiceException::ServiceException;
};

// The types are told apart by their position in the template list, so their order has to follow
// throwCatalogError's parameters. It never returns.
[[noreturn]] inline void throwServiceError(const api::GrpcError& error) {
    throwCatalogError<ServiceTimeoutException, ServiceNotFoundException, ServiceConflictException,
                      ServiceUnavailableException, UnknownServiceException>(error, "Servicio no encontrado.");
}

}  // namespace palvenor
