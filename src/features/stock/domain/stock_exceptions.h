#pragma once

#include "core/grpc/grpc_error.h"
#include "features/catalog/domain/catalog_errors.h"

namespace palvenor {

// The stock service's error family: one Spanish text the views show unchanged.
class StockException : public CatalogFeatureException {
public:
    using CatalogFeatureException::CatalogFeatureException;
};
class StockTimeoutException : public StockException {
public:
    using StockException::StockException;
};
// The product never had stock in the store (status 5): the stock tab shows it as empty.
class StockNotFoundException : public StockException {
public:
    using StockException::StockException;
};
// The server refused the operation in the present state of its data (status 9).
class StockCountBlockedException : public StockException {
public:
    using StockException::StockException;
};
class StockUnavailableException : public StockException {
public:
    using StockException::StockException;
};
class UnknownStockException : public StockException {
public:
    using StockException::StockException;
};

// 4 time-out, 5 not stocked, 9 refused in this state, 14 unreachable, anything else (6 included)
// the server's text or "Error desconocido (<code>)". A status carries no "absent" message, so an
// empty one takes the default text.
[[noreturn]] void throwStockError(const api::GrpcError& error);

}  // namespace palvenor
