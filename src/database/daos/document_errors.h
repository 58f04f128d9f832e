#pragma once

#include "database/database_errors.h"

namespace palvenor {

// A signed document was offered for a row that already holds another signed document. The
// stored one is kept (its folio is spent and it may already be reported); the caller still
// holds the new one.
class DocumentAlreadyIssuedError : public db::DatabaseError {
public:
    using db::DatabaseError::DatabaseError;
};

}  // namespace palvenor
