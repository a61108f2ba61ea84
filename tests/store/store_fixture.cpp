/*
 * Keeps one temporary recorder root for the whole test binary and offers helpers that wipe its
 * databases or run raw SQL on them. Its main points NVR_ROOT at that root before gtest runs any
 * test.
 */
#include "tests/store/store_fixture.h"

#include <cstdlib>
#include <filesystem>

namespace storetest {

const nvrtest::temp_root& shared_root() {
    static nvrtest::temp_root root;
    return root;
}

void remove_store_files() {
    // Closing first releases the cached connections, so no open handle goes on using the files
    // removed below.
    store_close_all();
    for (const char* db : {kStoreMainDb, kStoreAnprDb, kStoreOemDb}) {
        // The WAL, shared-memory and journal files go too, so a stale log cannot replay into the
        // next fresh store.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            std::error_code ignored;
            std::filesystem::remove(shared_root().host(std::string(db) + suffix), ignored);
        }
    }
}

int raw_sql(const char* device_path, const std::string& sql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open(shared_root().host(device_path).c_str(), &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

}  // namespace storetest

int main(int argc, char** argv) {
    // Before any store call maps a device path.
    setenv("NVR_ROOT", storetest::shared_root().path().c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
