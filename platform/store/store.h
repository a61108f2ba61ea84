// Config store: settings records and named parameters in SQLite database files.
//
// Every call takes the device path of a database file ("/mnt/nand/app/qxdb.db", ...) as its
// first argument. The file is opened under NVR_ROOT on first use and the connection is kept for
// the rest of the process. Every call returns kStoreOk (0) or a negative store_status.
//
// Records are declared once (platform/store/store_decl.h); the typed families (`read_camera`,
// `write_osd`, ...) live in platform/store/records.h.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>

// The database files of the recorder.
inline constexpr const char* kStoreMainDb = "/mnt/nand/app/qxdb.db";  // all settings
inline constexpr const char* kStoreAnprDb = "/mnt/nand/app/anpr.db";  // licence-plate lists
inline constexpr const char* kStoreOemDb = "/mnt/nand2/oem.db";       // customised default users

enum store_status : int {
    kStoreOk = 0,
    kStoreError = -1,     // any other failure of the database engine
    kStoreNotFound = -2,  // no such row or parameter; the output is zero-filled / the default
    kStoreBusy = -3,      // the write lock was not obtained within the busy timeout
    kStoreMissing = -4,   // the database file does not exist (store not initialised)
    kStoreReadOnly = -5,  // the file or its folder is not writable
    kStoreCorrupt = -6,   // not a store of ours, damaged, or a value that does not decode
    kStoreFull = -7,      // no free row left (users: 100)
    kStoreBadArg = -8,    // null pointer, unknown table or column, bad count
};

// Short English text of a status ("not found", "database file missing", ...).
const char* store_status_text(int status);
// The engine's message of the last failure in this process ("" when there was none).
const char* store_last_message();

// Closes every cached connection (tools and tests; a request process simply exits).
void store_close_all();

// Creates the database file (and its folder) when it is missing and brings its schema and
// factory defaults up to date. Existing rows and parameters are kept.
int store_init(const char* db);

// One write transaction (BEGIN IMMEDIATE) around a read-modify-write sequence of a handler:
//
//     store_write_transaction transaction(kStoreMainDb);
//     camera_record camera{};
//     if (transaction.status() == 0 && read_camera(kStoreMainDb, &camera, id) == 0) {
//         camera.syncTime = 1;
//         if (write_camera(kStoreMainDb, &camera) == 0) transaction.commit();
//     }
//
// The write lock is taken up front (waiting up to the busy timeout), so a concurrent request
// cannot change the record between the read and the write. Store calls on the same database
// inside it join it. Leaving the scope without commit() rolls everything back; a failed call
// inside it makes commit() roll back and return that failure. A transaction opened while
// another one is running on the same database joins the outer one (its commit() does nothing).
// Do not wait for a daemon reply while holding it: other requests wait for the lock meanwhile.
class store_write_transaction {
  public:
    explicit store_write_transaction(const char* db);
    ~store_write_transaction();
    store_write_transaction(const store_write_transaction&) = delete;
    store_write_transaction& operator=(const store_write_transaction&) = delete;

    // 0 when the transaction is open (or joined), else the failure of BEGIN.
    int status() const { return status_; }
    int commit();

  private:
    void* connection_ = nullptr;
    int status_ = kStoreError;
    bool owner_ = false;
};

// Parameters: named settings kept as text ("max_cameras" = "32").
// The integer value, or `fallback` when the key is missing or the store cannot be read.
int get_param_int(const char* db, const char* key, int fallback);
// Copies the text value cut to size - 1 characters into out (or `fallback` when the key is
// missing or the store fails). Returns 0, kStoreNotFound or another failure.
int get_param_value(const char* db, const char* key, char* out, size_t size, const char* fallback);
// Stores the integer, creating the key when needed.
int set_param_int(const char* db, const char* key, int value);
// Changes an existing key; kStoreNotFound (and no change) when it is missing.
int set_param_value(const char* db, const char* key, const char* value);
// 0 when the key exists, kStoreNotFound when it does not, another negative value on failure.
int check_param_key(const char* db, const char* key);
// Creates the key with the text. When a concurrent writer created it first, the value is
// replaced, so neither write is lost.
int add_param_value(const char* db, const char* key, const char* value);
// The integer value with the status: 0, kStoreNotFound, or another failure.
int read_param_int(const char* db, const char* key, int* value);
// Calls visit(key, value, context) for every parameter in key order.
int store_for_each_param(const char* db,
                         void (*visit)(const char* key, const char* value, void* context),
                         void* context);

// Store parameters and their factory values (integers are kept as decimal text).
struct store_param_default {
    const char* key;
    const char* value;
};
extern const store_param_default kStoreParamDefaults[];
extern const int kStoreParamDefaultCount;
// The factory value of a parameter, or nullptr when the key has none.
const char* store_param_default_value(const char* key);
