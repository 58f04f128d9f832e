#pragma once

#include "database/app_database.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <memory>

namespace palvenor::test {

// A fresh database file (full schema, seeds) in a temporary per-user root for every test.
//   class BrandsDaoTest : public test::DatabaseTest {};
//   TEST_F(BrandsDaoTest, ...) { auto rows = runTask(db->dao<BrandsDao>().search("o", "x")); }
// Use runTask (not run) for tasks that may fail: it passes the exception on.
class DatabaseTest : public ::testing::Test {
protected:
    TempRoot root;
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(root.file("test.sqlite"));
};

}  // namespace palvenor::test
