// Row operations driven by the record declarations. Table and column names come only from the
// declarations; every value goes through a bound parameter.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/store/store_internal.h"

using namespace store_internal;

namespace {

// Turns a field's declared byte offset into a pointer inside a raw record buffer; records are
// plain memory laid out by their declarations.
unsigned char* field_at(void* record, const store_field& field) {
    return static_cast<unsigned char*>(record) + field.offset;
}
const unsigned char* field_at(const void* record, const store_field& field) {
    return static_cast<const unsigned char*>(record) + field.offset;
}

// Wraps a declared name in double quotes so SQL reads it as an identifier, even when the name is
// also a keyword.
std::string quoted(const char* name) {
    return std::string("\"") + name + "\"";
}

// Columns are listed in declaration order, so result column i is field i; fill_record relies on
// this when it reads by index.
std::string select_sql(const store_table& table) {
    std::string sql = "SELECT ";
    for (int i = 0; i < table.record.field_count; ++i) {
        if (i) sql += ", ";
        sql += quoted(table.record.fields[i].column);
    }
    return sql + " FROM " + quoted(table.name);
}

// The row key of a record: its key field, or the id given apart for keyed tables.
int row_id(const store_table& table, const void* record, int id) {
    // A negative key_field means the record has no key field, so the caller's id names the row;
    // otherwise the record's own int32 key is used and the id argument is ignored.
    if (table.key_field < 0) return id;
    int32_t key = 0;
    std::memcpy(&key, field_at(record, table.record.fields[table.key_field]), sizeof key);
    return key;
}

// A null field, as returned for an unknown column name, counts as not an int column, so callers
// reject unknown names as kStoreBadArg.
bool is_int_column(const store_field* field) {
    return field && (field->type == kFieldInt32 || field->type == kFieldInt64);
}

// Fills one record from the current row; the record was zero-filled.
int fill_record(connection* conn, sqlite3_stmt* stmt, const store_record_decl& decl, void* out) {
    // Stops at the first field that fails to decode, leaving later fields as they were, which is
    // zero for the callers here.
    for (int i = 0; i < decl.field_count; ++i) {
        const store_field& field = decl.fields[i];
        unsigned char* target = field_at(out, field);
        switch (field.type) {
            case kFieldInt32: {
                int32_t value = sqlite3_column_int(stmt, i);
                std::memcpy(target, &value, sizeof value);
                break;
            }
            case kFieldInt64: {
                int64_t value = sqlite3_column_int64(stmt, i);
                std::memcpy(target, &value, sizeof value);
                break;
            }
            case kFieldDouble: {
                double value = sqlite3_column_double(stmt, i);
                std::memcpy(target, &value, sizeof value);
                break;
            }
            case kFieldText: {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                size_t length = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
                // Text is cut to width - 1 bytes to leave room for the terminator. For example,
                // with width 8, a 10-byte value "abcdefghij" becomes "abcdefg" followed by NUL.
                // SQL NULL gives a null text pointer and so an empty string.
                if (length > field.width - 1) length = field.width - 1;
                if (text) std::memcpy(target, text, length);
                target[length] = '\0';
                break;
            }
            case kFieldBlob: {
                const void* blob = sqlite3_column_blob(stmt, i);
                int size = sqlite3_column_bytes(stmt, i);
                // An empty or NULL blob leaves the field zero, as it was filled by the caller.
                if (!blob || size == 0) break;  // NULL: all zero
                uLongf length = field.width;
                // A stored blob must inflate to exactly the field's width. A short result, or any
                // zlib error, zeroes the whole field and fails the record as corrupt.
                if (uncompress(target, &length, static_cast<const Bytef*>(blob),
                               static_cast<uLong>(size)) != Z_OK ||
                    length != field.width) {
                    std::memset(target, 0, field.width);
                    set_message("%s: column %s does not decode", conn->device_path.c_str(),
                                field.column);
                    return kStoreCorrupt;
                }
                break;
            }
        }
    }
    return kStoreOk;
}

int bind_field(sqlite3_stmt* stmt, int index, const store_field& field, const void* record) {
    const unsigned char* source = field_at(record, field);
    switch (field.type) {
        case kFieldInt32: {
            int32_t value;
            std::memcpy(&value, source, sizeof value);
            return sqlite3_bind_int(stmt, index, value);
        }
        case kFieldInt64: {
            int64_t value;
            std::memcpy(&value, source, sizeof value);
            return sqlite3_bind_int64(stmt, index, value);
        }
        case kFieldDouble: {
            double value;
            std::memcpy(&value, source, sizeof value);
            return sqlite3_bind_double(stmt, index, value);
        }
        case kFieldText: {
            const char* text = reinterpret_cast<const char*>(source);
            // strnlen is bounded by width - 1, so a buffer with no terminator is never read past
            // its field. SQLITE_TRANSIENT makes the engine copy the bytes before this returns.
            return sqlite3_bind_text(stmt, index, text,
                                     static_cast<int>(strnlen(text, field.width - 1)),
                                     SQLITE_TRANSIENT);
        }
        case kFieldBlob: {
            // The whole fixed-width field is compressed, zeros included, into a buffer sized by
            // compressBound. A compression failure is reported as SQLITE_NOMEM so that status_of
            // can map it like any engine result.
            std::vector<unsigned char> packed(compressBound(field.width));
            uLongf length = packed.size();
            if (compress2(packed.data(), &length, source, field.width, Z_BEST_SPEED) != Z_OK) {
                return SQLITE_NOMEM;
            }
            return sqlite3_bind_blob(stmt, index, packed.data(), static_cast<int>(length),
                                     SQLITE_TRANSIENT);
        }
    }
    // Reached only for a field type outside the five handled above.
    return SQLITE_MISUSE;
}

// Runs a statement whose rows are records; stops after `capacity` rows.
int read_rows(connection* conn, sqlite3_stmt* stmt, const store_table& table,
              std::vector<unsigned char>* rows, int capacity, int* count) {
    *count = 0;
    int rc = SQLITE_DONE;
    // The count is tested before stepping, so no row is fetched beyond capacity. With a capacity
    // of 0, the statement never steps.
    while (*count < capacity && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        size_t at = rows->size();
        // Each record is appended as raw bytes of record.size. resize value-initialises the new
        // bytes to zero, which is the zero-filled state fill_record expects.
        rows->resize(at + table.record.size);
        int status = fill_record(conn, stmt, table.record, rows->data() + at);
        if (status != 0) return status;
        ++*count;
    }
    // Once capacity is reached, the last step was a row and not the end. Success is returned
    // without checking whether more rows exist.
    if (*count == capacity) return kStoreOk;
    // When the rows ran out, rc holds the final step result, which status_of turns into the call's
    // status.
    return status_of(conn, rc);
}

// Opens the connection and checks that the table lives in that file.
int open_for(const char* db, const store_table& table, connection** conn) {
    int status = open_connection(db, conn);
    if (status != 0) return status;
    // The table's file mask must share at least one bit with the opened file's mask, or the table
    // is not declared for that file.
    if (!(table.files & (*conn)->files)) {
        set_message("%s: table %s is not kept in this file", db, table.name);
        return kStoreBadArg;
    }
    return kStoreOk;
}

int query_records(const char* db, const store_table& table, const std::string& where,
                  int64_t where_value, std::vector<unsigned char>* rows, int capacity, int* count) {
    *count = 0;
    connection* conn = nullptr;
    int status = open_for(db, table, &conn);
    if (status != 0) return status;
    statement stmt;
    status =
        stmt.prepare(conn, select_sql(table) + where + " ORDER BY " + quoted(table.key_column));
    // The where clause carries at most one parameter, ?1. It is bound only when a clause was
    // given.
    if (status == 0 && !where.empty()) sqlite3_bind_int64(stmt.get(), 1, where_value);
    if (status == 0) status = read_rows(conn, stmt.get(), table, rows, capacity, count);
    // finish_call lets a read failure inside a running write transaction doom that transaction
    // too.
    return finish_call(conn, status);
}

}  // namespace

namespace store_internal {

int upsert_row(connection* conn, const store_table& table, const void* record, int id, bool copy) {
    // The key column is always parameter ?1, bound from id. The key field itself is skipped in the
    // loop, so the record's own key bytes are never bound here.
    std::string columns = quoted(table.key_column);
    std::string values = "?";
    std::string updates;
    std::vector<const store_field*> bound;
    for (int i = 0; i < table.record.field_count; ++i) {
        const store_field& field = table.record.fields[i];
        // When copying, fields flagged kFieldNoCopy are left out of both the insert and the
        // update. An existing row therefore keeps its values in those columns.
        if (i == table.key_field || (copy && (field.flags & kFieldNoCopy))) continue;
        columns += ", " + quoted(field.column);
        values += ", ?";
        // For fields (key, name, count) with key_field 0, this builds ("key", "name", "count")
        // VALUES (?, ?, ?), with "name" = excluded."name", "count" = excluded."count". name binds
        // at ?2 and count at ?3.
        updates += (updates.empty() ? "" : ", ") + quoted(field.column) + " = excluded." +
                   quoted(field.column);
        bound.push_back(&field);
    }
    std::string sql = "INSERT INTO " + quoted(table.name) + " (" + columns + ") VALUES (" + values +
                      ") ON CONFLICT(" + quoted(table.key_column) + ") DO " +
                      (updates.empty() ? "NOTHING" : "UPDATE SET " + updates);
    statement stmt;
    int status = stmt.prepare(conn, sql);
    if (status != 0) return status;
    int rc = sqlite3_bind_int(stmt.get(), 1, id);
    for (size_t i = 0; i < bound.size() && rc == SQLITE_OK; ++i) {
        // Parameters start at 2 because ?1 is the row key.
        rc = bind_field(stmt.get(), static_cast<int>(i) + 2, *bound[i], record);
    }
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt.get());
    // No finish_call is made here. Callers either call it themselves or hand the status to a
    // write_scope.
    return status_of(conn, rc);
}

}  // namespace store_internal

int store_read(const char* db, const store_table& table, void* out, int id) {
    if (!out) return kStoreBadArg;
    // The output is zeroed before anything can fail, so callers never see stale bytes on error or
    // when the row is not found.
    std::memset(out, 0, table.record.size);
    std::vector<unsigned char> rows;
    int count = 0;
    int status = query_records(db, table, " WHERE " + quoted(table.key_column) + " = ?", id, &rows,
                               1, &count);
    if (status != 0) return status;
    if (count == 0) return kStoreNotFound;
    std::memcpy(out, rows.data(), table.record.size);
    return kStoreOk;
}

int store_write(const char* db, const store_table& table, const void* record, int id) {
    if (!record) return kStoreBadArg;
    connection* conn = nullptr;
    int status = open_for(db, table, &conn);
    if (status != 0) return status;
    // A non-zero refusal is returned as the status, before any SQL runs.
    if (int refused = write_refused(conn)) return refused;
    return finish_call(conn, upsert_row(conn, table, record, row_id(table, record, id), false));
}

int store_read_all(const char* db, const store_table& table, void* out, int capacity, int* count) {
    return store_read_where(db, table, nullptr, 0, out, capacity, count);
}

int store_read_where(const char* db, const store_table& table, const char* column, int64_t value,
                     void* out, int capacity, int* count) {
    // Every slot up to capacity is zeroed, so slots past the returned count read as zero records.
    if (!out || !count || capacity < 0) return kStoreBadArg;
    *count = 0;
    std::memset(out, 0, static_cast<size_t>(capacity) * table.record.size);
    std::string where;
    if (column) {
        // Filtering is allowed only on declared int32 or int64 columns. The value is bound as
        // int64.
        if (!is_int_column(store_find_column(table, column))) return kStoreBadArg;
        where = " WHERE " + quoted(column) + " = ?";
    }
    std::vector<unsigned char> rows;
    int status = query_records(db, table, where, value, &rows, capacity, count);
    // Rows read before a failure are still copied out. count reports how many there are.
    if (!rows.empty()) std::memcpy(out, rows.data(), rows.size());
    return status;
}

int store_read_where_alloc(const char* db, const store_table& table, const char* column,
                           int64_t value, void** out, int* count) {
    if (!out || !count) return kStoreBadArg;
    *out = nullptr;
    *count = 0;
    std::string where;
    if (column) {
        if (!is_int_column(store_find_column(table, column))) return kStoreBadArg;
        where = " WHERE " + quoted(column) + " = ?";
    }
    std::vector<unsigned char> rows;
    int found = 0;
    // 1 << 30 serves as an effectively unbounded capacity, so the whole result is read.
    int status = query_records(db, table, where, value, &rows, 1 << 30, &found);
    // No rows is still success, with *out left null and *count 0. Otherwise the caller owns a
    // malloc'd array of count records.
    if (status != 0 || found == 0) return status;
    *out = std::malloc(rows.size());
    if (!*out) return kStoreError;
    std::memcpy(*out, rows.data(), rows.size());
    *count = found;
    return kStoreOk;
}

int store_read_all_alloc(const char* db, const store_table& table, void** out, int* count) {
    return store_read_where_alloc(db, table, nullptr, 0, out, count);
}

int store_write_all(const char* db, const store_table& table, const void* records, int count) {
    if ((!records && count > 0) || count < 0) return kStoreBadArg;
    connection* conn = nullptr;
    int status = open_for(db, table, &conn);
    if (status != 0) return status;
    // All rows go in one transaction. A failing scope status, such as a BEGIN that failed, stops
    // the loop before any row.
    write_scope scope(conn);
    status = scope.status();
    const auto* record = static_cast<const unsigned char*>(records);
    for (int i = 0; i < count && status == 0; ++i, record += table.record.size) {
        // For tables without a key field, each record's row id is its index in the array.
        status = upsert_row(conn, table, record, row_id(table, record, i), false);
    }
    // The first failure ends the loop. finish rolls back a transaction the scope owns.
    return scope.finish(status);
}

int store_copy(const char* db, const store_table& table, const void* source, uint64_t mask) {
    if (!source) return kStoreBadArg;
    connection* conn = nullptr;
    int status = open_for(db, table, &conn);
    if (status != 0) return status;
    write_scope scope(conn);
    status = scope.status();
    // Each set bit of mask names a target row id. For example, mask 0b101 writes the source into
    // rows 0 and 2, without its kFieldNoCopy columns.
    for (int id = 0; id < 64 && status == 0; ++id) {
        if (mask & (uint64_t{1} << id)) status = upsert_row(conn, table, source, id, true);
    }
    return scope.finish(status);
}

int store_update(const char* db, const store_table& table, const void* record, int id) {
    if (!record) return kStoreBadArg;
    connection* conn = nullptr;
    int status = open_for(db, table, &conn);
    if (status != 0) return status;
    if (int refused = write_refused(conn)) return refused;
    std::string sql = "UPDATE " + quoted(table.name) + " SET ";
    std::vector<const store_field*> bound;
    for (int i = 0; i < table.record.field_count; ++i) {
        if (i == table.key_field) continue;
        // Unlike an upsert, this sets every non-key field, including kFieldNoCopy ones. For 3
        // fields with the key at 0, the SQL is SET "b" = ?1, "c" = ?2 WHERE key = ?3.
        sql += (bound.empty() ? "" : ", ") + quoted(table.record.fields[i].column) + " = ?";
        bound.push_back(&table.record.fields[i]);
    }
    sql += " WHERE " + quoted(table.key_column) + " = ?";
    statement stmt;
    status = stmt.prepare(conn, sql);
    if (status != 0) return finish_call(conn, status);
    int rc = SQLITE_OK;
    for (size_t i = 0; i < bound.size() && rc == SQLITE_OK; ++i) {
        rc = bind_field(stmt.get(), static_cast<int>(i) + 1, *bound[i], record);
    }
    if (rc == SQLITE_OK) {
        // The key parameter follows all the set parameters, at index bound.size() + 1.
        rc = sqlite3_bind_int(stmt.get(), static_cast<int>(bound.size()) + 1,
                              row_id(table, record, id));
    }
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt.get());
    status = status_of(conn, rc);
    // An update that matched no row changes nothing. sqlite3_changes then reports 0, which becomes
    // kStoreNotFound.
    if (status == 0 && sqlite3_changes(conn->db) == 0) status = kStoreNotFound;
    return finish_call(conn, status);
}

int store_delete(const char* db, const store_table& table, int id) {
    connection* conn = nullptr;
    int status = open_for(db, table, &conn);
    if (status != 0) return status;
    if (int refused = write_refused(conn)) return refused;
    statement stmt;
    status = stmt.prepare(
        conn, "DELETE FROM " + quoted(table.name) + " WHERE " + quoted(table.key_column) + " = ?");
    if (status == 0) {
        sqlite3_bind_int(stmt.get(), 1, id);
        status = status_of(conn, sqlite3_step(stmt.get()));
    }
    // Deleting a row that does not exist is reported as kStoreNotFound rather than success.
    if (status == 0 && sqlite3_changes(conn->db) == 0) status = kStoreNotFound;
    return finish_call(conn, status);
}

int store_count(const char* db, const store_table& table, const char* used_column, int* count) {
    if (!count) return kStoreBadArg;
    *count = 0;
    if (used_column && !is_int_column(store_find_column(table, used_column))) return kStoreBadArg;
    connection* conn = nullptr;
    int status = open_for(db, table, &conn);
    if (status != 0) return status;
    std::string sql = "SELECT count(*) FROM " + quoted(table.name);
    // With a used column, only rows whose column is non-zero are counted; without one, all rows
    // are counted.
    if (used_column) sql += " WHERE " + quoted(used_column) + " <> 0";
    statement stmt;
    status = stmt.prepare(conn, sql);
    if (status == 0) {
        int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_ROW) *count = sqlite3_column_int(stmt.get(), 0);
        status = status_of(conn, rc);
    }
    return finish_call(conn, status);
}

int store_add(const char* db, const store_table& table, void* record, const char* used_column) {
    if (!record || table.key_field < 0) return kStoreBadArg;
    if (used_column && !is_int_column(store_find_column(table, used_column))) return kStoreBadArg;
    connection* conn = nullptr;
    int status = open_for(db, table, &conn);
    if (status != 0) return status;
    // Reading the used ids and writing the new row happen in one transaction, so no other writer
    // can take the chosen id in between.
    write_scope scope(conn);  // the free id must still be free when the row is written
    status = scope.status();
    // Ids range over 0 to max_rows - 1. Stored keys outside that range are ignored.
    std::vector<bool> used(static_cast<size_t>(table.max_rows), false);
    if (status == 0) {
        std::string sql = "SELECT " + quoted(table.key_column) + " FROM " + quoted(table.name);
        // With a used column, rows whose column is 0 count as free, and the upsert below then
        // overwrites such a row.
        if (used_column) sql += " WHERE " + quoted(used_column) + " <> 0";
        statement stmt;
        status = stmt.prepare(conn, sql);
        int rc = SQLITE_DONE;
        while (status == 0 && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            int id = sqlite3_column_int(stmt.get(), 0);
            if (id >= 0 && id < table.max_rows) used[static_cast<size_t>(id)] = true;
        }
        if (status == 0) status = status_of(conn, rc);
    }
    int free_id = -1;
    // The lowest free id is taken. For example, with max_rows 5 and used ids {0, 1, 3}, the chosen
    // id is 2. With max_rows 0, no id is free and the table is reported full.
    for (int id = 0; id < table.max_rows && free_id < 0; ++id) {
        if (!used[static_cast<size_t>(id)]) free_id = id;
    }
    if (status == 0 && free_id < 0) {
        set_message("%s: table %s is full", db, table.name);
        status = kStoreFull;
    }
    if (status == 0) {
        int32_t key = free_id;
        // The chosen id is written into the caller's record. This tells the caller the new key and
        // keeps the stored row consistent with it.
        std::memcpy(field_at(record, table.record.fields[table.key_field]), &key, sizeof key);
        status = upsert_row(conn, table, record, free_id, false);
    }
    return scope.finish(status);
}

int store_find_text(const char* db, const store_table& table, const char* column, const char* text,
                    const char* used_column, void* out) {
    if (!out) return kStoreBadArg;
    std::memset(out, 0, table.record.size);
    const store_field* field = store_find_column(table, column);
    if (!field || field->type != kFieldText || !text) return kStoreBadArg;
    if (used_column && !is_int_column(store_find_column(table, used_column))) return kStoreBadArg;
    // An empty search text never matches, so it returns kStoreNotFound without touching the file.
    if (!*text) return kStoreNotFound;
    connection* conn = nullptr;
    int status = open_for(db, table, &conn);
    if (status != 0) return status;
    std::string sql = select_sql(table) + " WHERE " + quoted(column) + " = ?";
    if (used_column) sql += " AND " + quoted(used_column) + " <> 0";
    // When several rows match, the one with the lowest key is returned.
    sql += " ORDER BY " + quoted(table.key_column) + " LIMIT 1";
    statement stmt;
    status = stmt.prepare(conn, sql);
    if (status != 0) return finish_call(conn, status);
    // SQLITE_STATIC is enough here because text outlives every step of this statement.
    sqlite3_bind_text(stmt.get(), 1, text, -1, SQLITE_STATIC);
    std::vector<unsigned char> rows;
    int count = 0;
    status = read_rows(conn, stmt.get(), table, &rows, 1, &count);
    if (status == 0 && count == 0) status = kStoreNotFound;
    if (status == 0) std::memcpy(out, rows.data(), table.record.size);
    return finish_call(conn, status);
}

int copy_table_column_int(const char* db, const char* table_name, const char* column, int value,
                          uint64_t mask, const char* id_column) {
    const store_table* table = table_name ? store_find_table(table_name) : nullptr;
    const store_field* field = table && column ? store_find_column(*table, column) : nullptr;
    // The column must be a declared int column that is not flagged as key, and id_column must
    // equal the declared key column. The SQL then uses only declared names.
    if (!table || !is_int_column(field) || (field->flags & kFieldKey) || !id_column ||
        std::strcmp(id_column, table->key_column) != 0) {
        set_message("copy_table_column_int: %s.%s by %s is not a declared column",
                    table_name ? table_name : "(null)", column ? column : "(null)",
                    id_column ? id_column : "(null)");
        return kStoreBadArg;
    }
    connection* conn = nullptr;
    int status = open_for(db, *table, &conn);
    if (status != 0) return status;
    write_scope scope(conn);
    status = scope.status();
    statement stmt;
    if (status == 0) {
        // The statement is prepared once and reused for every id in the mask.
        status =
            stmt.prepare(conn, "UPDATE " + quoted(table->name) + " SET " + quoted(field->column) +
                                   " = ? WHERE " + quoted(table->key_column) + " = ?");
    }
    for (int id = 0; id < 64 && status == 0; ++id) {
        if (!(mask & (uint64_t{1} << id))) continue;
        // A reset is needed before rebinding and stepping again. On the first pass it does
        // nothing.
        sqlite3_reset(stmt.get());
        sqlite3_bind_int(stmt.get(), 1, value);
        sqlite3_bind_int(stmt.get(), 2, id);
        // An id with no row changes nothing and is not an error, unlike store_update.
        status = status_of(conn, sqlite3_step(stmt.get()));
    }
    return scope.finish(status);
}
