// One recorder root for the whole test program (the store maps device paths through NVR_ROOT,
// read once per process); each test starts from a fresh factory store in it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "platform/store/records.h"
#include "tests/harness/temp_root.h"

namespace storetest {

const nvrtest::temp_root& shared_root();

// Removes the database files of the shared root (closing the cached connections first).
void remove_store_files();

// Runs SQL directly on a database file of the shared root (to damage or age a store).
int raw_sql(const char* device_path, const std::string& sql);

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        remove_store_files();
        ASSERT_EQ(store_init(kStoreMainDb), kStoreOk) << store_last_message();
    }
    void TearDown() override { store_close_all(); }
};

}  // namespace storetest
