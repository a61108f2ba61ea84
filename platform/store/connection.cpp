// Connections to the database files: one per file per process, opened on first use and kept.
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/core/nvr_root.h"
#include "platform/core/time_scale.h"
#include "platform/store/store_internal.h"

namespace store_internal {
namespace {

// Long enough for a burst of concurrent requests that each hold the write lock briefly.
constexpr int kBusyTimeoutMs = 10000;
constexpr int kMaxConnections = 4;
// Keeps the WAL on flash small (pages of 4 KiB).
constexpr int kCheckpointPages = 256;

std::mutex g_cache_mutex;
connection g_cache[kMaxConnections];
char g_message[256];

void configure(sqlite3* db) {
    int timeout = static_cast<int>(kBusyTimeoutMs * nvr::time_scale());
    sqlite3_busy_timeout(db, timeout > 0 ? timeout : 1);
    // Keep the -wal and -shm files when the last connection closes: on flash, a request must
    // not create and delete files beside the database every time.
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // Closing (tools) behaves like exiting (requests): no checkpoint, so a process that only
    // read leaves the files untouched. Writers checkpoint now and then instead.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_wal_autocheckpoint(db, kCheckpointPages);
}

void close_slot(connection& slot) {
    sqlite3_close_v2(slot.db);
    slot.db = nullptr;
    slot.device_path.clear();
    slot.txn_failure = 0;
}

connection* free_slot() {
    for (auto& slot : g_cache) {
        if (!slot.db) return &slot;
    }
    return nullptr;
}

// Opens the file; `create` makes it (and its folder) when missing and switches it to WAL.
int open_file(const char* device_path, bool create, connection* slot) {
    std::string host = nvr::host_path(device_path);
    struct stat st {};
    if (!create && ::stat(host.c_str(), &st) != 0) {
        set_message("%s: %s", device_path, std::strerror(errno));
        return errno == ENOENT ? kStoreMissing : kStoreError;
    }
    if (create) {
        std::string folder = device_path;
        size_t slash = folder.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            folder.resize(slash);
            if (nvr::mkdirs_dev(folder.c_str(), 0755) != 0) {
                set_message("%s: %s", folder.c_str(), std::strerror(errno));
                return errno == EACCES || errno == EROFS ? kStoreReadOnly : kStoreError;
            }
        }
    }
    // Allocation statistics take a global mutex on every allocation; nothing here reads them.
    static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)configured;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(host.c_str(), &db, flags, nullptr);
    slot->db = db;
    slot->device_path = device_path;
    slot->files = file_mask_of(device_path);
    slot->txn_failure = 0;
    if (rc != SQLITE_OK) {
        int status = status_of(slot, rc);
        close_slot(*slot);
        return status;
    }
    configure(db);
    int version = 0;
    int status = read_user_version(slot, &version);
    if (status == 0 && create && version == 0) {
        status = exec(slot, "PRAGMA journal_mode=WAL");
    }
    if (status == 0 && version == 0 && !create) {
        set_message("%s: not an initialised store", device_path);
        status = kStoreCorrupt;
    }
    // Only a store written by other declarations (new firmware, or a new file) gets DDL.
    if (status == 0 && version != schema_version(slot->files)) status = apply_schema(slot);
    if (status != 0) close_slot(*slot);
    return status;
}

}  // namespace

void set_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_message, sizeof g_message, format, args);
    va_end(args);
}

int status_of(connection* conn, int sqlite_result) {
    if (sqlite_result == SQLITE_OK || sqlite_result == SQLITE_DONE || sqlite_result == SQLITE_ROW) {
        return kStoreOk;
    }
    set_message("%s: %s", conn ? conn->device_path.c_str() : "store",
                conn && conn->db ? sqlite3_errmsg(conn->db) : sqlite3_errstr(sqlite_result));
    switch (sqlite_result & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kStoreBusy;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return kStoreReadOnly;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return kStoreCorrupt;
        default:
            return kStoreError;
    }
}

int finish_call(connection* conn, int status) {
    if (status != kStoreOk && status != kStoreNotFound && conn && conn->db &&
        !sqlite3_get_autocommit(conn->db) && conn->txn_failure == 0) {
        conn->txn_failure = status;
    }
    return status;
}

int exec(connection* conn, const char* sql) {
    return status_of(conn, sqlite3_exec(conn->db, sql, nullptr, nullptr, nullptr));
}

int statement::prepare(connection* conn, const std::string& sql) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return status_of(conn, sqlite3_prepare_v2(conn->db, sql.c_str(), static_cast<int>(sql.size()),
                                              &stmt_, nullptr));
}

write_scope::write_scope(connection* conn) : conn_(conn) {
    // A handler's transaction that could not begin: its writes fail too, instead of each
    // committing on its own and leaving a half-applied change behind a failure answer.
    if (conn->failed_transaction != 0) {
        status_ = conn->failed_transaction;
        done_ = true;
        return;
    }
    own_ = sqlite3_get_autocommit(conn->db) != 0;
    if (own_) status_ = exec(conn, "BEGIN IMMEDIATE");
    if (status_ != 0) done_ = true;
}

write_scope::~write_scope() {
    if (!done_) finish(kStoreError);
}

int write_scope::finish(int status) {
    if (done_) return status_ != 0 ? status_ : status;
    done_ = true;
    if (own_) {
        if (status == 0) status = exec(conn_, "COMMIT");
        if (status != 0 && !sqlite3_get_autocommit(conn_->db)) exec(conn_, "ROLLBACK");
        return status;
    }
    return finish_call(conn_, status);
}

int open_connection(const char* device_path, connection** out) {
    *out = nullptr;
    if (!device_path || !*device_path) return kStoreBadArg;
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    for (auto& slot : g_cache) {
        if (slot.db && slot.device_path == device_path) {
            *out = &slot;
            return kStoreOk;
        }
    }
    connection* slot = free_slot();
    if (!slot) {
        set_message("%s: too many database files open", device_path);
        return kStoreError;
    }
    int status = open_file(device_path, false, slot);
    if (status == 0) *out = slot;
    return status;
}

}  // namespace store_internal

using namespace store_internal;

const char* store_status_text(int status) {
    switch (status) {
        case kStoreOk:
            return "ok";
        case kStoreNotFound:
            return "not found";
        case kStoreBusy:
            return "database busy";
        case kStoreMissing:
            return "database file missing";
        case kStoreReadOnly:
            return "database not writable";
        case kStoreCorrupt:
            return "database damaged or not a store";
        case kStoreFull:
            return "no free row";
        case kStoreBadArg:
            return "bad argument";
        default:
            return "database error";
    }
}

const char* store_last_message() {
    return g_message;
}

void store_close_all() {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    for (auto& slot : g_cache) {
        if (slot.db) close_slot(slot);
    }
}

int store_init(const char* db) {
    if (!db || !*db) return kStoreBadArg;
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    for (auto& slot : g_cache) {
        if (slot.db && slot.device_path == db) close_slot(slot);
    }
    connection* slot = free_slot();
    if (!slot) return kStoreError;
    int status = open_file(db, true, slot);
    // Fold the schema and factory rows into the database file: the next process to open the
    // store then finds an empty log instead of rebuilding its index from hundreds of pages.
    if (status == 0)
        sqlite3_wal_checkpoint_v2(slot->db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return status;
}

store_write_transaction::store_write_transaction(const char* db) {
    connection* conn = nullptr;
    status_ = open_connection(db, &conn);
    if (status_ != 0) return;
    connection_ = conn;
    if (!sqlite3_get_autocommit(conn->db)) {
        status_ = kStoreOk;  // joins the running transaction
        return;
    }
    status_ = exec(conn, "BEGIN IMMEDIATE");
    if (status_ == 0) {
        owner_ = true;
        conn->txn_failure = 0;
    } else {
        conn->failed_transaction = status_;
        owner_ = true;
    }
}

store_write_transaction::~store_write_transaction() {
    auto* conn = static_cast<connection*>(connection_);
    if (!owner_) return;
    if (status_ != 0)
        conn->failed_transaction = 0;
    else if (!sqlite3_get_autocommit(conn->db))
        exec(conn, "ROLLBACK");
}

int store_write_transaction::commit() {
    if (status_ != 0) return status_;
    if (!owner_) return kStoreOk;
    auto* conn = static_cast<connection*>(connection_);
    owner_ = false;
    int status = conn->txn_failure;
    conn->txn_failure = 0;
    if (status == 0) status = exec(conn, "COMMIT");
    if (status != 0 && !sqlite3_get_autocommit(conn->db)) exec(conn, "ROLLBACK");
    return status;
}
