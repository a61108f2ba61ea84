// Store calls: missing rows and files, parameters, copies, users, transactions, schema upgrade.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/store/store_fixture.h"

namespace storetest {
namespace {

// Every test here starts from a freshly initialised main store, through the fixture's SetUp.
class StoreCalls : public StoreTest {};

TEST_F(StoreCalls, MissingRowIsNotFoundAndZeroFilled) {
    camera_record camera;
    // Filling the record with 0xAB lets the memcmp below prove that a miss zeroes the whole record
    // rather than leaving it untouched.
    std::memset(&camera, 0xAB, sizeof camera);
    EXPECT_EQ(read_camera(kStoreMainDb, &camera, 99), kStoreNotFound);
    camera_record zero{};
    EXPECT_EQ(std::memcmp(&camera, &zero, sizeof camera), 0);
    // Delete and update of an absent id both report not-found rather than creating the row or
    // passing silently.
    EXPECT_EQ(delete_camera(kStoreMainDb, 99), kStoreNotFound);
    zero.id = 99;
    EXPECT_EQ(store_update(kStoreMainDb, camera_table, &zero, 0), kStoreNotFound);
}

// A store that cannot be used gives a failure at every call, never a crash or a fake success.
TEST_F(StoreCalls, UnusableFilesFailClearly) {
    // Each case replaces the main database before the calls; expect is the code every store call
    // below must return for that file.
    struct {
        const char* name;
        std::string content;  // what replaces qxdb.db; "-" removes it
        int expect;
    } cases[] = {
        {"missing", "-", kStoreMissing},
        {"not a database", std::string(8192, 'Z'), kStoreCorrupt},
        {"empty file: never initialised", "", kStoreCorrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wiping the files first keeps one case's content from leaking into the next.
        remove_store_files();
        if (c.content != "-") shared_root().write(kStoreMainDb, c.content);
        camera_record camera;
        std::memset(&camera, 0xAB, sizeof camera);
        EXPECT_EQ(read_camera(kStoreMainDb, &camera, 1), c.expect);
        // A failed read still leaves the id zeroed, as on a missing row.
        EXPECT_EQ(camera.id, 0);
        EXPECT_EQ(write_camera(kStoreMainDb, &camera), c.expect);
        // get_param_int returns no status, so a failure shows only as the caller's default, here
        // 17.
        EXPECT_EQ(get_param_int(kStoreMainDb, "max_cameras", 17), 17);
        char value[8];
        EXPECT_EQ(get_param_value(kStoreMainDb, "poepsd", value, sizeof value, "dflt"), c.expect);
        EXPECT_STREQ(value, "dflt");
        EXPECT_EQ(set_param_int(kStoreMainDb, "max_cameras", 4), c.expect);
        store_write_transaction transaction(kStoreMainDb);
        EXPECT_EQ(transaction.status(), c.expect);
        EXPECT_EQ(transaction.commit(), c.expect);
        EXPECT_STRNE(store_last_message(), "");
        // Opening an unusable file must not create a WAL beside it, so the bad file stays as it
        // was found.
        EXPECT_FALSE(shared_root().exists(std::string(kStoreMainDb) + "-wal"))
            << "a bad file got a WAL";
    }
}

// Root ignores file modes, so the read-only store is used by an unprivileged child.
TEST_F(StoreCalls, ReadOnlyStoreRefusesWrites) {
    camera_record camera{};
    camera.id = 2;
    std::strcpy(camera.ipAddr, "10.0.0.2");
    ASSERT_EQ(write_camera(kStoreMainDb, &camera), kStoreOk);
    // Closing the cached connections makes the child open the files itself under the new modes.
    store_close_all();
    // Each directory on the way to the database gets 0755, so the child can still reach the
    // read-only files.
    for (const char* dir : {"", "/mnt", "/mnt/nand", "/mnt/nand/app"}) {
        chmod(shared_root().host(dir).c_str(), 0755);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        chmod(shared_root().host(std::string(kStoreMainDb) + suffix).c_str(), 0444);
    }
    pid_t child = fork();
    if (child == 0) {
        // When the test runs as root, the child drops to the unprivileged ids so the file modes
        // take effect; exit 90 marks a failed drop.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        camera_record changed = camera;
        changed.managePort = 1;
        int write_status = write_camera(kStoreMainDb, &changed);
        int param_status = set_param_int(kStoreMainDb, "max_cameras", 3);
        // Exit 0 only when both calls report read-only; otherwise the code is 10 minus the write
        // status, so a write status of 3 gives exit 7 and the parent sees which result came back.
        _exit(write_status == kStoreReadOnly && param_status == kStoreReadOnly ? 0
                                                                               : 10 - write_status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "child status";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        // Write bits come back before the parent checks that nothing the child tried was stored.
        chmod(shared_root().host(std::string(kStoreMainDb) + suffix).c_str(), 0644);
    }
    ASSERT_EQ(read_camera(kStoreMainDb, &camera, 2), kStoreOk);
    EXPECT_EQ(camera.managePort, 0);
    // 32 is the factory max_cameras value, so the child's attempt to set 3 did not land.
    EXPECT_EQ(get_param_int(kStoreMainDb, "max_cameras", 0), 32);
}

TEST_F(StoreCalls, Parameters) {
    char text[8];
    // A missing key gives the caller's default and check_param_key reports it as not found.
    EXPECT_EQ(get_param_int(kStoreMainDb, "no_such_key", -7), -7);
    EXPECT_EQ(check_param_key(kStoreMainDb, "no_such_key"), kStoreNotFound);
    // set_param_value changes existing keys only.
    EXPECT_EQ(set_param_value(kStoreMainDb, "decode", "1"), kStoreNotFound);
    EXPECT_EQ(check_param_key(kStoreMainDb, "decode"), kStoreNotFound);
    // Only add_param_value creates the key; after it, set_param_value can change it.
    EXPECT_EQ(add_param_value(kStoreMainDb, "decode", "1"), kStoreOk);
    EXPECT_EQ(check_param_key(kStoreMainDb, "decode"), kStoreOk);
    EXPECT_EQ(set_param_value(kStoreMainDb, "decode", "2"), kStoreOk);
    EXPECT_EQ(get_param_int(kStoreMainDb, "decode", 0), 2);
    // A second add of the same key (another process was first) still stores the value.
    EXPECT_EQ(add_param_value(kStoreMainDb, "decode", "3"), kStoreOk);
    EXPECT_EQ(get_param_int(kStoreMainDb, "decode", 0), 3);

    // Unlike set_param_value, set_param_int creates a key that does not exist yet.
    EXPECT_EQ(set_param_int(kStoreMainDb, "new_int", -42), kStoreOk);
    EXPECT_EQ(get_param_int(kStoreMainDb, "new_int", 0), -42);
    // An 8-byte buffer holds 7 characters plus the terminator, so the stored version comes back
    // cut.
    EXPECT_EQ(get_param_value(kStoreMainDb, "software_version", text, sizeof text, ""), kStoreOk);
    EXPECT_STREQ(text, "7x.7.0.");  // cut to the size
    EXPECT_EQ(get_param_value(kStoreMainDb, "missing", text, sizeof text, "default"),
              kStoreNotFound);
    EXPECT_STREQ(text, "default");
    EXPECT_EQ(get_param_value(kStoreMainDb, "model", text, sizeof text, "x"), kStoreOk);
    EXPECT_STREQ(text, "");  // stored empty text is not the default
    EXPECT_EQ(add_param_value(kStoreMainDb, "word", "abc"), kStoreOk);
    // The text "abc" is not a number, so get_param_int falls back to its default of 9, while
    // read_param_int reports the stored value as corrupt.
    EXPECT_EQ(get_param_int(kStoreMainDb, "word", 9), 9);
    int value = 0;
    EXPECT_EQ(read_param_int(kStoreMainDb, "word", &value), kStoreCorrupt);
}

TEST_F(StoreCalls, CopyByChannelMask) {
    camera_record source{};
    source.id = 0;
    std::strcpy(source.userName, "copied");
    source.managePort = 8080;
    // Bits 1, 3 and 63 select those channels; bit 63 checks the top of the 64-bit mask. The
    // source's own id 0 is not in the mask, so channel 0 keeps managePort 0.
    const uint64_t mask = (uint64_t{1} << 1) | (uint64_t{1} << 3) | (uint64_t{1} << 63);
    ASSERT_EQ(copy_cameras(kStoreMainDb, &source, mask), kStoreOk);
    camera_record cameras[kStoreChannels];
    int count = 0;
    ASSERT_EQ(read_cameras(kStoreMainDb, cameras, &count), kStoreOk);
    for (int id = 0; id < kStoreChannels; ++id) {
        bool masked = mask & (uint64_t{1} << id);
        EXPECT_EQ(cameras[id].id, id);
        EXPECT_EQ(cameras[id].managePort, masked ? 8080 : 0) << id;
    }

    // Copies the integer 2 into record_stream of the masked rows, matched by id: channel 63 gets
    // it and unmasked 62 does not.
    ASSERT_EQ(copy_table_column_int(kStoreMainDb, "camera", "record_stream", 2, mask, "id"),
              kStoreOk);
    ASSERT_EQ(read_cameras(kStoreMainDb, cameras, &count), kStoreOk);
    EXPECT_EQ(cameras[63].record_stream, 2);
    EXPECT_EQ(cameras[62].record_stream, 0);

    // Names that are not declared are refused before any SQL is built from them.
    const char* refused[][3] = {
        {"camera; DROP TABLE camera", "anr", "id"},
        {"camera", "anr = 1; --", "id"},
        {"camera", "ipAddr", "id"},  // a text column
        {"camera", "anr", "anr"},    // not the key
        {"camera", "id", "id"},      // the key itself
    };
    // An all-ones mask would reach every row, so the anr check on row 5 afterwards shows that no
    // refused call wrote anything.
    for (const auto& names : refused) {
        EXPECT_EQ(
            copy_table_column_int(kStoreMainDb, names[0], names[1], 1, ~uint64_t{0}, names[2]),
            kStoreBadArg)
            << names[0] << "." << names[1];
    }
    EXPECT_EQ(read_camera(kStoreMainDb, &source, 5), kStoreOk);
    EXPECT_EQ(source.anr, 0);
}

TEST_F(StoreCalls, ScheduleFamily) {
    weekly_schedule schedule{};
    std::strcpy(schedule.days[0].segments[0].start_time, "00:00");
    std::strcpy(schedule.days[0].segments[0].end_time, "23:59");
    schedule.days[0].segments[0].action_type = 1;
    // Mask 0b1010 selects schedules 1 and 3, so 3 matches the source and 2 stays empty.
    ASSERT_EQ(copy_motion_effective_schedules(kStoreMainDb, &schedule, 0b1010), kStoreOk);
    weekly_schedule read{};
    ASSERT_EQ(read_motion_effective_schedule(kStoreMainDb, &read, 3), kStoreOk);
    EXPECT_EQ(std::memcmp(&read, &schedule, sizeof read), 0);
    ASSERT_EQ(read_motion_effective_schedule(kStoreMainDb, &read, 2), kStoreOk);
    EXPECT_STREQ(read.days[0].segments[0].start_time, "");
}

TEST_F(StoreCalls, UsersGetFreeIdsAndDeletedRowsNeverMatch) {
    auto make_user = [](const char* name) {
        user_record user{};
        user.enable = 1;
        std::strcpy(user.name, name);
        return user;
    };
    user_record a = make_user("a"), b = make_user("b"), c = make_user("c");
    ASSERT_EQ(add_user(kStoreMainDb, &a), kStoreOk);
    ASSERT_EQ(add_user(kStoreMainDb, &b), kStoreOk);
    // New users get the lowest free id: 0, then 1.
    EXPECT_EQ(a.id, 0);
    EXPECT_EQ(b.id, 1);
    // Delete as the user route does: an all-zero record carrying the id.
    user_record deleted{};
    deleted.id = 0;
    // Writing an all-zero record that carries the id deletes the user, so the count drops from 2
    // to 1.
    ASSERT_EQ(write_user(kStoreMainDb, &deleted), kStoreOk);
    EXPECT_EQ(read_user_count(kStoreMainDb), 1);

    user_record found;
    EXPECT_EQ(read_user_by_name(kStoreMainDb, &found, "a"), kStoreNotFound);
    // The deleted row's empty name must not match a lookup by "", and a miss leaves found zeroed,
    // so its id reads 0.
    EXPECT_EQ(read_user_by_name(kStoreMainDb, &found, ""), kStoreNotFound) << "deleted row matched";
    EXPECT_EQ(found.id, 0);
    ASSERT_EQ(read_user_by_name(kStoreMainDb, &found, "b"), kStoreOk);
    EXPECT_EQ(found.id, 1);

    ASSERT_EQ(add_user(kStoreMainDb, &c), kStoreOk);
    EXPECT_EQ(c.id, 0) << "the deleted row is reused";
    // Ids 0 and 1 are taken by c and b, so this loop adds the remaining kStoreMaxUsers minus 2
    // users and reaches the limit.
    for (int i = 2; i < kStoreMaxUsers; ++i) {
        user_record user = make_user(("u" + std::to_string(i)).c_str());
        ASSERT_EQ(add_user(kStoreMainDb, &user), kStoreOk);
    }
    EXPECT_EQ(read_user_count(kStoreMainDb), kStoreMaxUsers);
    user_record extra = make_user("extra");
    // With the table full, the add is refused and the extra user is not stored under any id.
    EXPECT_EQ(add_user(kStoreMainDb, &extra), kStoreFull);
    EXPECT_EQ(read_user_by_name(kStoreMainDb, &found, "extra"), kStoreNotFound);
}

TEST_F(StoreCalls, ProtocolAndModelLists) {
    ipc_protocol_record* protocols = nullptr;
    int count = 0;
    // The factory store holds exactly two protocols.
    ASSERT_EQ(read_ipc_protocols(kStoreMainDb, &protocols, &count), kStoreOk);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(protocols[0].name, "ONVIF");
    EXPECT_STREQ(protocols[1].name, "RTSP");
    // Releasing the list also sets the caller's pointer to null.
    release_ipc_protocol(&protocols);
    EXPECT_EQ(protocols, nullptr);

    ipc_model_record model{};
    model.id = 10;
    model.protocol_id = 1;
    std::strcpy(model.name, "rtsp-2");
    ASSERT_EQ(write_ipc_model(kStoreMainDb, &model), kStoreOk);
    ipc_model_record* models = nullptr;
    // The test expects factory model 1 first, then the new model 10, both under protocol 1.
    ASSERT_EQ(read_ipc_models_by_protocol(kStoreMainDb, &models, 1, &count), kStoreOk);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(models[0].id, 1);
    EXPECT_STREQ(models[1].name, "rtsp-2");
    ipc_destroy(models);
    // A protocol with no models is a success with count 0 and a null list, not a not-found.
    ASSERT_EQ(read_ipc_models_by_protocol(kStoreMainDb, &models, 6, &count), kStoreOk);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(models, nullptr);
}

TEST_F(StoreCalls, TransactionCommitsOnlyWhenAsked) {
    camera_record camera{};
    {
        store_write_transaction transaction(kStoreMainDb);
        ASSERT_EQ(transaction.status(), kStoreOk);
        ASSERT_EQ(read_camera(kStoreMainDb, &camera, 4), kStoreOk);
        camera.syncTime = 1;
        ASSERT_EQ(write_camera(kStoreMainDb, &camera), kStoreOk);
        {
            // The inner transaction joins the outer one, so its commit does not make anything
            // durable; the outer scope ends without a commit and rolls back both writes.
            store_write_transaction inner(kStoreMainDb);  // joins
            ASSERT_EQ(set_param_int(kStoreMainDb, "max_cameras", 8), kStoreOk);
            EXPECT_EQ(inner.commit(), kStoreOk);
        }
    }  // no commit: rolled back
    ASSERT_EQ(read_camera(kStoreMainDb, &camera, 4), kStoreOk);
    EXPECT_EQ(camera.syncTime, 0);
    // max_cameras is back at its factory 32, so the joined write was rolled back with the camera.
    EXPECT_EQ(get_param_int(kStoreMainDb, "max_cameras", 0), 32);

    {
        store_write_transaction transaction(kStoreMainDb);
        camera.syncTime = 1;
        ASSERT_EQ(write_camera(kStoreMainDb, &camera), kStoreOk);
        EXPECT_EQ(transaction.commit(), kStoreOk);
    }
    ASSERT_EQ(read_camera(kStoreMainDb, &camera, 4), kStoreOk);
    EXPECT_EQ(camera.syncTime, 1);
}

TEST_F(StoreCalls, FailureInsideTransactionRollsItBack) {
    // Closing first lets raw_sql change the file with no cached connection open on it.
    store_close_all();
    // Puts a 4-byte blob in schedule 7, which the read below reports as corrupt.
    ASSERT_EQ(raw_sql(kStoreMainDb,
                      "UPDATE motion_effective_schedule SET schedule = x'00112233' WHERE id = 7"),
              SQLITE_OK);
    store_write_transaction transaction(kStoreMainDb);
    camera_record camera{};
    camera.id = 4;
    camera.enable = 1;
    ASSERT_EQ(write_camera(kStoreMainDb, &camera), kStoreOk);
    weekly_schedule schedule;
    EXPECT_EQ(read_motion_effective_schedule(kStoreMainDb, &schedule, 7), kStoreCorrupt);
    // A failure inside the transaction makes commit return that failure and roll back the camera
    // write made before it.
    EXPECT_EQ(transaction.commit(), kStoreCorrupt);
    ASSERT_EQ(read_camera(kStoreMainDb, &camera, 4), kStoreOk);
    EXPECT_EQ(camera.enable, 0);
}

int user_version() {
    int version = -1;
    sqlite3* db = nullptr;
    sqlite3_open(shared_root().host(kStoreMainDb).c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW) version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return version;
}

// A store made by older declarations gets the missing table and column when it is opened,
// keeping its rows; a current one is opened without any change.
TEST_F(StoreCalls, OlderStoreIsUpgradedOnce) {
    osd_record osd{};
    ASSERT_EQ(read_osd(kStoreMainDb, &osd, 2), kStoreOk);
    std::strcpy(osd.name, "Gate");
    osd.alpha = 7;
    ASSERT_EQ(write_osd(kStoreMainDb, &osd), kStoreOk);
    store_close_all();
    // The current version is kept so the test can check that the upgrade writes it back.
    int current = user_version();
    ASSERT_GT(current, 0);
    // Makes the file look like version 1 by dropping osd.alpha, the whole ipc_model table and one
    // parameter row.
    ASSERT_EQ(raw_sql(kStoreMainDb,
                      "ALTER TABLE osd DROP COLUMN alpha; DROP TABLE ipc_model; "
                      "DELETE FROM params WHERE key = 'poepsd'; PRAGMA user_version = 1"),
              SQLITE_OK);

    // This first open upgrades the store: the osd row keeps its name, and the re-added column
    // starts at 0.
    ASSERT_EQ(read_osd(kStoreMainDb, &osd, 2), kStoreOk) << store_last_message();
    EXPECT_STREQ(osd.name, "Gate");
    EXPECT_EQ(osd.alpha, 0);
    ipc_model_record model{};
    // The recreated ipc_model table comes back with its factory rows.
    EXPECT_EQ(read_ipc_model(kStoreMainDb, &model, 0), kStoreOk);
    EXPECT_STREQ(model.name, "ONVIF");
    char password[16];
    EXPECT_EQ(get_param_value(kStoreMainDb, "poepsd", password, sizeof password, ""), kStoreOk);
    EXPECT_STREQ(password, "qv5860");
    store_close_all();
    // After close, the file carries the current version again, so the next open makes no change.
    EXPECT_EQ(user_version(), current);
}

}  // namespace
}  // namespace storetest

namespace storetest {
namespace {

// A transaction that could not take the write lock: the writes a handler makes in it fail as
// well, even once the lock is free again, so nothing commits piecemeal behind its failure.
TEST_F(StoreCalls, WritesInATransactionThatCouldNotBeginFail) {
    // A fresh process, so that the store's busy timeout takes the short time scale.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("NVR_TIME_SCALE", "0.001", 1);
    // In the child, holder takes the write lock before the transaction begins. Each bit of code
    // flags one broken expectation: 1 begin was not busy, 2 and 4 writes succeeded inside the
    // failed transaction, 8 its commit succeeded, 16 a later write failed, 32 the toggled enable
    // was stored. Exit 0 means all held.
    EXPECT_EXIT(
        {
            store_close_all();
            sqlite3* holder = nullptr;
            sqlite3_open(shared_root().host(kStoreMainDb).c_str(), &holder);
            sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            camera_record camera{};
            read_camera(kStoreMainDb, &camera, 2);
            int code = 0;
            {
                store_write_transaction transaction(kStoreMainDb);
                if (transaction.status() != kStoreBusy) code |= 1;
                sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
                camera.enable = !camera.enable;
                if (write_camera(kStoreMainDb, &camera) == kStoreOk) code |= 2;
                if (set_param_int(kStoreMainDb, "max_cameras", 9) == kStoreOk) code |= 4;
                if (transaction.commit() == kStoreOk) code |= 8;
            }
            // After it, writes work again.
            if (set_param_int(kStoreMainDb, "max_cameras", 9) != kStoreOk) code |= 16;
            camera_record stored{};
            read_camera(kStoreMainDb, &stored, 2);
            if (stored.enable == camera.enable) code |= 32;
            sqlite3_close(holder);
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "");
    // Unsetting it keeps later tests in this process from inheriting the short scale.
    unsetenv("NVR_TIME_SCALE");
}

}  // namespace
}  // namespace storetest
