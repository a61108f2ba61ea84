// The nvrdb tool, run as a process on its own root.
#include <json-c/json.h>
#include <sys/stat.h>

#include <string>

#include "tests/harness/process_runner.h"
#include "tests/harness/temp_root.h"
#include "tests/store/store_fixture.h"

namespace storetest {
namespace {

// args is taken by value, so prepending the program path leaves the caller's vector untouched; the
// root goes in through NVR_ROOT rather than --root, and input is fed on standard input.
nvrtest::process_outcome nvrdb(const nvrtest::temp_root& root, std::vector<std::string> args,
                               const std::string& input = "") {
    args.insert(args.begin(), nvrtest::bin_path("nvrdb"));
    return nvrtest::run_process(args, {{"NVR_ROOT", root.path()}}, input);
}

// Parses a dump and gives member `key` of the row whose "name" (or "id") is `row`.
std::string dumped(const std::string& dump, const char* match_key, const std::string& match,
                   const char* key) {
    // The dump is read as a JSON array; if parsing fails, rows is null, the loop does not run and
    // "(absent)" is returned.
    json_object* rows = json_tokener_parse(dump.c_str());
    std::string result = "(absent)";
    for (size_t i = 0; rows && i < json_object_array_length(rows); ++i) {
        json_object* row = json_object_array_get_idx(rows, i);
        json_object *id = nullptr, *value = nullptr;
        // Matching is by text, so a numeric column matches its decimal form, e.g. camId 63 matches
        // "63"; a later matching row overwrites an earlier one's result.
        if (json_object_object_get_ex(row, match_key, &id) && json_object_get_string(id) == match &&
            json_object_object_get_ex(row, key, &value)) {
            // The value is copied into a std::string before rows is released.
            result = json_object_get_string(value);
        }
    }
    json_object_put(rows);
    return result;
}

struct stat file_stat(const nvrtest::temp_root& root, const std::string& device_path) {
    struct stat st {};
    // If stat fails, the zero-filled struct is returned, so a missing file shows inode 0 and size
    // 0.
    stat(root.host(device_path).c_str(), &st);
    return st;
}

TEST(Nvrdb, InitCreatesTheStoresButNotTheOemFile) {
    nvrtest::temp_root root;
    auto init = nvrdb(root, {"init"});
    ASSERT_EQ(init.exit_status, 0) << init.err;
    EXPECT_TRUE(root.exists(kStoreMainDb));
    EXPECT_TRUE(root.exists(kStoreAnprDb));
    EXPECT_FALSE(root.exists(kStoreOemDb));
    auto dump = nvrdb(root, {"dump", "osd"});
    ASSERT_EQ(dump.exit_status, 0) << dump.err;
    // Init fills factory OSD rows, so the dump already has named channels before any write.
    EXPECT_EQ(dumped(dump.out, "camId", "63", "camName"), "CAM64");

    // Running init again keeps what was stored.
    ASSERT_EQ(nvrdb(root, {"param", "set", "max_cameras", "16"}).exit_status, 0);
    // A second init, now with --oem, must add the OEM store without resetting the main store,
    // which is checked by reading max_cameras back.
    ASSERT_EQ(nvrdb(root, {"init", "--oem"}).exit_status, 0);
    EXPECT_TRUE(root.exists(kStoreOemDb));
    EXPECT_EQ(nvrdb(root, {"param", "get", "max_cameras"}).out, "16\n");
    // The fresh OEM store has an empty user table, printed as an empty JSON array.
    EXPECT_EQ(nvrdb(root, {"dump", "user", "--db", "oem"}).out, "[\n]\n");
}

TEST(Nvrdb, UsersAreStoredWithTheDigestOfTheirPassword) {
    nvrtest::temp_root root;
    ASSERT_EQ(nvrdb(root, {"init"}).exit_status, 0);
    // The stored digest equals md5 of the bare word, so the trailing newline of the input is not
    // part of the password; "pw" below shows that no newline is needed either.
    auto add = nvrdb(root, {"user", "add", "admin"}, "secret\n");
    ASSERT_EQ(add.exit_status, 0) << add.err;
    // --type 2 with --no-rights gives a user whose rights fields are 0, in contrast to the admin's
    // defaults checked below.
    auto operator_add = nvrdb(root, {"user", "add", "op", "--type", "2", "--no-rights"}, "pw");
    ASSERT_EQ(operator_add.exit_status, 0) << operator_add.err;

    std::string plain = nvrdb(root, {"dump", "user"}).out;
    // Without --secrets, no password member appears anywhere in the dump.
    EXPECT_EQ(plain.find("password"), std::string::npos) << "digest shown without --secrets";
    std::string users = nvrdb(root, {"dump", "user", "--secrets"}).out;
    EXPECT_EQ(dumped(users, "name", "admin", "password"),
              "5eb65d433a752f20d1da4eb86c784c8a");  // md5("secret")
    EXPECT_EQ(dumped(users, "name", "admin", "type"), "0");
    EXPECT_EQ(dumped(users, "name", "admin", "remoteShutdown"), "1");
    EXPECT_EQ(dumped(users, "name", "admin", "localliveview"), std::string(64, '1'));
    EXPECT_EQ(dumped(users, "name", "op", "type"), "2");
    EXPECT_EQ(dumped(users, "name", "op", "localLiveView"), "0");

    // Adding an existing name fails with status 1; passwd then replaces the digest, and passwd for
    // an unknown user also gives 1.
    auto again = nvrdb(root, {"user", "add", "admin"}, "other\n");
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_NE(again.err.find("exists"), std::string::npos);
    ASSERT_EQ(nvrdb(root, {"user", "passwd", "admin"}, "other\n").exit_status, 0);
    users = nvrdb(root, {"dump", "user", "--secrets"}).out;
    EXPECT_EQ(dumped(users, "name", "admin", "password"),
              "795f3202b17cb6bc3d4b771d8c6c9eaf");  // md5("other")
    EXPECT_EQ(nvrdb(root, {"user", "passwd", "nobody"}, "x\n").exit_status, 1);
}

TEST(Nvrdb, ErrorsAreClearAndNonZero) {
    nvrtest::temp_root initialised;
    ASSERT_EQ(nvrdb(initialised, {"init"}).exit_status, 0);
    nvrtest::temp_root empty;
    // Going by the table, status 1 marks a problem with the root or its store files and status 2 a
    // misused command line.
    struct {
        const char* name;
        const nvrtest::temp_root* root;
        std::vector<std::string> args;
        std::string input;
        int exit_status;
        const char* message;
    } cases[] = {
        {"wrong root",
         &initialised,
         {"--root", "/nonexistent/root", "param", "get", "x"},
         "",
         1,
         "not a folder"},
        {"missing store", &empty, {"param", "get", "max_cameras"}, "", 1, "nvrdb init"},
        {"missing store for users",
         &empty,
         {"user", "add", "a"},
         "pw\n",
         1,
         "database file missing"},
        {"missing parameter", &initialised, {"param", "get", "nope"}, "", 1, "no parameter nope"},
        {"no command", &initialised, {}, "", 2, "usage"},
        {"unknown command", &initialised, {"frobnicate"}, "", 2, "unknown command"},
        {"unknown option", &initialised, {"init", "--force"}, "", 2, "unknown option"},
        {"bad type", &initialised, {"user", "add", "a", "--type", "9"}, "pw\n", 2, "--type"},
        {"user without name", &initialised, {"user", "add"}, "pw\n", 2, "user needs"},
        {"long user name", &initialised, {"user", "add", std::string(64, 'n')}, "pw\n", 2, "63"},
        {"empty password", &initialised, {"user", "add", "a"}, "\n", 2, "empty password"},
        {"unknown table", &initialised, {"dump", "sqlite_master"}, "", 2, "no table"},
        {"bad db name", &initialised, {"dump", "user", "--db", "x"}, "", 2, "--db"},
        {"oem file absent", &initialised, {"dump", "user", "--db", "oem"}, "", 1, "missing"},
    };
    // Each case runs on the root it points to, and its message must appear as a substring of
    // standard error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = nvrdb(*c.root, c.args, c.input);
        EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    }
    // The missing-store cases share the empty root, so this catches any of them creating the main
    // store as a side effect.
    EXPECT_FALSE(empty.exists(kStoreMainDb)) << "a failing command created a store";
}

// Request processes open and close the store all the time: they must not create and delete
// the WAL and shared-memory files each time, nor change the database file when only reading.
TEST(Nvrdb, RequestsKeepTheFilesBesideTheStore) {
    nvrtest::temp_root root;
    ASSERT_EQ(nvrdb(root, {"init"}).exit_status, 0);
    // The first write makes the WAL and shared-memory files appear beside the store.
    ASSERT_EQ(nvrdb(root, {"param", "set", "a", "1"}).exit_status, 0);
    const std::string wal = std::string(kStoreMainDb) + "-wal",
                      shm = std::string(kStoreMainDb) + "-shm";
    ASSERT_TRUE(root.exists(wal));
    ASSERT_TRUE(root.exists(shm));
    struct stat wal_before = file_stat(root, wal), shm_before = file_stat(root, shm);
    ASSERT_EQ(nvrdb(root, {"param", "set", "a", "2"}).exit_status, 0);
    // Equal inode numbers show that the second process kept the files rather than deleting and
    // recreating them.
    EXPECT_EQ(file_stat(root, wal).st_ino, wal_before.st_ino);
    EXPECT_EQ(file_stat(root, shm).st_ino, shm_before.st_ino);

    struct stat db_before = file_stat(root, kStoreMainDb);
    wal_before = file_stat(root, wal);
    // A read must leave both the database file and the WAL as they were.
    ASSERT_EQ(nvrdb(root, {"param", "get", "a"}).out, "2\n");
    struct stat db_after = file_stat(root, kStoreMainDb), wal_after = file_stat(root, wal);
    EXPECT_EQ(db_after.st_size, db_before.st_size);
    // Only the nanosecond part of the modification time is compared; a write within the same
    // second would still change it.
    EXPECT_EQ(db_after.st_mtim.tv_nsec, db_before.st_mtim.tv_nsec) << "a read changed the store";
    EXPECT_EQ(wal_after.st_mtim.tv_nsec, wal_before.st_mtim.tv_nsec) << "a read wrote the WAL";
}

}  // namespace
}  // namespace storetest
