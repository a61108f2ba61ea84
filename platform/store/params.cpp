// Named parameters: the "params" table of the main database, key -> text.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/store/store_internal.h"

using namespace store_internal;

namespace {

// Reads the value text of `key` into `value`.
int read_param(const char* db, const char* key, std::string* value) {
    // A null key fails before any connection is opened.
    if (!key) return kStoreBadArg;
    connection* conn = nullptr;
    int status = open_connection(db, &conn);
    if (status != 0) return status;
    statement stmt;
    status = stmt.prepare(conn, "SELECT \"value\" FROM \"params\" WHERE \"key\" = ?");
    if (status != 0) return finish_call(conn, status);
    // SQLITE_STATIC binds key without copying it; key outlives stmt, which ends with this
    // function.
    sqlite3_bind_text(stmt.get(), 1, key, -1, SQLITE_STATIC);
    int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
        // A NULL column gives a null text pointer and reads as "". The byte count is taken after
        // sqlite3_column_text, so it matches the text just produced.
        value->assign(text ? reinterpret_cast<const char*>(text) : "",
                      static_cast<size_t>(sqlite3_column_bytes(stmt.get(), 0)));
        return kStoreOk;
    }
    // Reaching here means no row came back. When status_of reports success for the step result,
    // the key is absent and kStoreNotFound is returned; otherwise the database error is kept.
    status = status_of(conn, rc);
    return finish_call(conn, status == 0 ? kStoreNotFound : status);
}

// `replace`: insert or replace; otherwise only an existing key changes.
int write_param(const char* db, const char* key, const char* value, bool replace) {
    if (!key || !value) return kStoreBadArg;
    connection* conn = nullptr;
    int status = open_connection(db, &conn);
    if (status != 0) return status;
    if (int refused = write_refused(conn)) return refused;
    statement stmt;
    // The update-only form numbers its parameters ?2 and ?1, so both statements bind key at 1 and
    // value at 2 below.
    status = stmt.prepare(
        conn, replace ? "INSERT INTO \"params\" (\"key\", \"value\") VALUES (?, ?) "
                        "ON CONFLICT(\"key\") DO UPDATE SET \"value\" = excluded.\"value\""
                      : "UPDATE \"params\" SET \"value\" = ?2 WHERE \"key\" = ?1");
    if (status != 0) return finish_call(conn, status);
    sqlite3_bind_text(stmt.get(), 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt.get(), 2, value, -1, SQLITE_STATIC);
    status = status_of(conn, sqlite3_step(stmt.get()));
    // An UPDATE that matches no row still succeeds, so zero changes become kStoreNotFound. As a
    // result set_param_value never creates a key, while set_param_int and add_param_value do.
    if (status == 0 && !replace && sqlite3_changes(conn->db) == 0) status = kStoreNotFound;
    return finish_call(conn, status);
}

bool parse_int(const std::string& text, int* value) {
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    // Only a whole decimal text that fits int32 passes. "12a" stops at 'a', and errno catches an
    // overflow of long. The empty text is refused explicitly because it would otherwise pass as 0.
    // Leading blanks, as in " 7", are skipped by strtol and accepted.
    if (text.empty() || errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int read_param_int(const char* db, const char* key, int* value) {
    if (!value) return kStoreBadArg;
    std::string text;
    int status = read_param(db, key, &text);
    if (status != 0) return status;
    // On a bad text *value is left untouched, and the text goes into the message.
    if (!parse_int(text, value)) {
        set_message("parameter %s: \"%s\" is not an integer", key, text.c_str());
        return kStoreCorrupt;
    }
    return kStoreOk;
}

int get_param_int(const char* db, const char* key, int fallback) {
    int value = 0;
    // Any failure, whether a missing key or a non-integer text, yields fallback.
    return read_param_int(db, key, &value) == 0 ? value : fallback;
}

int get_param_value(const char* db, const char* key, char* out, size_t size, const char* fallback) {
    if (!out || size == 0) return kStoreBadArg;
    std::string text;
    int status = read_param(db, key, &text);
    // On failure out receives fallback, or "" when fallback is null, yet the read status is still
    // returned. The copy is cut at size - 1 bytes and terminated; for example, "hello" with size 4
    // gives "hel".
    const char* source = status == 0 ? text.c_str() : (fallback ? fallback : "");
    size_t length = strnlen(source, size - 1);
    std::memcpy(out, source, length);
    out[length] = '\0';
    return status;
}

int set_param_int(const char* db, const char* key, int value) {
    return write_param(db, key, std::to_string(value).c_str(), true);
}

int set_param_value(const char* db, const char* key, const char* value) {
    return write_param(db, key, value, false);
}

int check_param_key(const char* db, const char* key) {
    std::string text;
    return read_param(db, key, &text);
}

int add_param_value(const char* db, const char* key, const char* value) {
    return write_param(db, key, value, true);
}

int store_for_each_param(const char* db,
                         void (*visit)(const char* key, const char* value, void* context),
                         void* context) {
    if (!visit) return kStoreBadArg;
    connection* conn = nullptr;
    int status = open_connection(db, &conn);
    if (status != 0) return status;
    statement stmt;
    status = stmt.prepare(conn, "SELECT \"key\", \"value\" FROM \"params\" ORDER BY \"key\"");
    int rc = SQLITE_DONE;
    // Rows arrive in key order, and the column pointers passed to visit are valid only during that
    // call. A failed prepare skips the loop; otherwise the last step result, normally SQLITE_DONE,
    // becomes the status.
    while (status == 0 && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        visit(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)),
              reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1)), context);
    }
    if (status == 0) status = status_of(conn, rc);
    return finish_call(conn, status);
}

const char* store_param_default_value(const char* key) {
    // Linear search in which a null or unknown key gives nullptr and the first matching entry
    // wins.
    for (int i = 0; key && i < kStoreParamDefaultCount; ++i) {
        if (std::strcmp(kStoreParamDefaults[i].key, key) == 0) return kStoreParamDefaults[i].value;
    }
    return nullptr;
}
