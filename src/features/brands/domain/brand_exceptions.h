/*
 * Maps gRPC failures of the brand calls to exception types with a text for the user. The types
 * share BrandException as their base, so a caller can catch that one and show its message, or pick
 * out a single case.
 */
#pragma once

#include "features/catalog/domain/catalog_errors.h"

namespace palvenor {

class BrandException : public CatalogFeatureException {
public:
    using CatalogFeatureException::CatalogFeatureException;
};
class BrandConflictException : public BrandException {
public:
    using BrandException::BrandException;
};
class BrandUnavailableException : public BrandException {
public:
    using BrandException::BrandException;
};
class BrandTimeoutException : public BrandException {
public:
    using BrandException::BrandException;
};
class UnknownBrandException : public BrandException {
public:
    using BrandException::BrandException;
};

// 6 is always a duplicate name; there is no case of its own for 5.
[[noreturn]] inline void throwBrandError(const api::GrpcError& error) {
    switch (error.code()) {
    case 6:
        // The one case with a fixed text of its own; the others take theirs from
        // commonErrorMessage().
        throw BrandConflictException(QStringLiteral("Ya existe una marca con ese nombre."));
    case 14:
        throw BrandUnavailableException(api::commonErrorMessage(error));
    case 4:
        throw BrandTimeoutException(api::commonErrorMessage(error));
    default:
        // Any code not listed above ends here, for example 7, so the function throws on every
        // path.
        throw UnknownBrandException(api::commonErrorMessage(error));
    }
}

}  // namespace palvenor
