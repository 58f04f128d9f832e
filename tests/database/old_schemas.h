#pragma once

#include <QStringList>

#include <vector>

namespace palvenor::test {

// The statements earlier programs ran on their database file, in the order they ran them, each
// with the schema version it belongs to. They are kept as those versions wrote them (never derived
// from today's table definitions), so an upgrade test starts from what a user's file really holds.
struct OldStatement {
    int version;
    const char* sql;
};
const std::vector<OldStatement>& oldSchemaHistory();

// The statements that leave a file at `version`: every one of that version or earlier.
QStringList oldSchemaSql(int version);

}  // namespace palvenor::test
