// Inside the store library: cached connections, statements, write scopes.
#pragma once

#include <sqlite3.h>

#include <string>

#include "platform/store/store_decl.h"

namespace store_internal {

struct connection {
    std::string device_path;
    sqlite3* db = nullptr;
    unsigned files = 0;          // store_file_mask of this database file
    int txn_failure = 0;         // first failure inside the running write transaction
    int failed_transaction = 0;  // BEGIN of a handler's transaction failed: its writes fail
};

// The cached connection of a database file, opened (without creating it) on first use.
int open_connection(const char* device_path, connection** out);

// Maps an engine result to a store_status and remembers the engine's message.
int status_of(connection* conn, int sqlite_result);
void set_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Non-zero when a write must not run: the handler's transaction around it could not begin.
inline int write_refused(const connection* conn) {
    return conn->failed_transaction;
}

// A call's end: a failure inside a running write transaction dooms that transaction.
int finish_call(connection* conn, int status);

int exec(connection* conn, const char* sql);

// A prepared statement, finalised at scope end.
class statement {
  public:
    statement() = default;
    ~statement() { sqlite3_finalize(stmt_); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;
    int prepare(connection* conn, const std::string& sql);
    sqlite3_stmt* get() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Several statements as one write: joins a running transaction, or runs its own
// BEGIN IMMEDIATE ... COMMIT (ROLLBACK on failure).
class write_scope {
  public:
    explicit write_scope(connection* conn);
    ~write_scope();
    write_scope(const write_scope&) = delete;
    write_scope& operator=(const write_scope&) = delete;
    int status() const { return status_; }
    int finish(int status);

  private:
    connection* conn_;
    bool own_ = false;
    bool done_ = false;
    int status_ = 0;
};

// Schema: the version number of a file kind's declarations, and bringing a file up to it.
unsigned file_mask_of(const char* device_path);
int schema_version(unsigned files);
int read_user_version(connection* conn, int* version);
int apply_schema(connection* conn);

// Row operations on an open connection (the public calls wrap these).
int upsert_row(connection* conn, const store_table& table, const void* record, int id, bool copy);

}  // namespace store_internal
