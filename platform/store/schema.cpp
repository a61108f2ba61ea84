// Schema of the database files, derived from the record declarations. PRAGMA user_version holds
// a checksum of the schema text of the file's kind, so a store made by the same declarations is
// opened without any DDL; a store made by older declarations gets the missing tables (with their
// factory rows), columns (zero) and parameters (factory values) when it is first opened.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "platform/store/store_internal.h"

namespace store_internal {
namespace {

// Maps a field type to its column type. Scalar and text columns carry NOT NULL with a default, so
// ALTER TABLE ADD COLUMN gives existing rows 0 or ''. Blob columns have no default and stay NULL
// in old rows.
const char* column_type(store_field_type type) {
    switch (type) {
        case kFieldInt32:
        case kFieldInt64:
            return "INTEGER NOT NULL DEFAULT 0";
        case kFieldDouble:
            return "REAL NOT NULL DEFAULT 0";
        case kFieldText:
            return "TEXT NOT NULL DEFAULT ''";
        case kFieldBlob:
            return "BLOB";  // NULL reads as all zero
    }
    // Reached only for a value outside the declared store_field_type cases.
    return "BLOB";
}

std::string column_definition(const store_field& field) {
    return std::string("\"") + field.column + "\" " + column_type(field.type);
}

// The key column comes first as INTEGER PRIMARY KEY under table.key_column. The key field is
// skipped in the loop so it is not declared twice. Keyed tables have key_field -1, so every field
// becomes a column. Example: a camera table gives CREATE TABLE "camera" ("id" INTEGER PRIMARY KEY,
// "ipAddr" TEXT NOT NULL DEFAULT '', ...).
std::string create_table_sql(const store_table& table) {
    std::string sql = std::string("CREATE TABLE \"") + table.name + "\" (\"" + table.key_column +
                      "\" INTEGER PRIMARY KEY";
    for (int i = 0; i < table.record.field_count; ++i) {
        if (i == table.key_field) continue;
        sql += ", " + column_definition(table.record.fields[i]);
    }
    return sql + ")";
}

constexpr const char* kParamsTableSql =
    "CREATE TABLE \"params\" (\"key\" TEXT PRIMARY KEY, \"value\" TEXT NOT NULL)";

// Only the main database file holds the params table.
bool has_params(unsigned files) {
    return files & kStoreInMain;
}

// The text covers the DDL of every table whose files mask meets `files`, in kStoreTables order.
// For the main file it adds the params DDL and each default key=value line. A new or changed
// default therefore changes the checksum and makes apply_schema run again.
std::string schema_text(unsigned files) {
    std::string text;
    for (int t = 0; t < kStoreTableCount; ++t) {
        if (kStoreTables[t]->files & files) text += create_table_sql(*kStoreTables[t]) + ";\n";
    }
    if (has_params(files)) {
        text += std::string(kParamsTableSql) + ";\n";
        for (int i = 0; i < kStoreParamDefaultCount; ++i) {
            text +=
                std::string(kStoreParamDefaults[i].key) + "=" + kStoreParamDefaults[i].value + "\n";
        }
    }
    return text;
}

// Sets *exists only from whether the query yields a row. The returned status comes from the same
// step result.
int table_exists(connection* conn, const char* name, bool* exists) {
    statement stmt;
    int status = stmt.prepare(conn, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    if (status != 0) return status;
    sqlite3_bind_text(stmt.get(), 1, name, -1, SQLITE_STATIC);
    int rc = sqlite3_step(stmt.get());
    *exists = rc == SQLITE_ROW;
    return status_of(conn, rc);
}

int add_missing_columns(connection* conn, const store_table& table) {
    std::vector<std::string> present;
    {
        statement stmt;
        int status = stmt.prepare(conn, std::string("PRAGMA table_info(\"") + table.name + "\")");
        if (status != 0) return status;
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            present.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1)));
        }
        if (rc != SQLITE_DONE) return status_of(conn, rc);
    }
    for (int i = 0; i < table.record.field_count; ++i) {
        const store_field& field = table.record.fields[i];
        bool found = false;
        for (const auto& name : present) found = found || name == field.column;
        if (found) continue;
        std::string sql = std::string("ALTER TABLE \"") + table.name + "\" ADD COLUMN " +
                          column_definition(field);
        int status = exec(conn, sql.c_str());
        if (status != 0) return status;
    }
    return kStoreOk;
}

// For tables with a factory, the rows of ids 0..max_rows-1 are written after the DDL. The buffer
// is zeroed for each id so one id's values cannot carry into the next. The loop stops at the first
// failure.
int create_table(connection* conn, const store_table& table) {
    int status = exec(conn, create_table_sql(table).c_str());
    if (status != 0 || !table.factory) return status;
    std::vector<unsigned char> record(table.record.size);
    for (int id = 0; id < table.max_rows && status == 0; ++id) {
        std::memset(record.data(), 0, record.size());
        if (table.factory(record.data(), id)) {
            status = upsert_row(conn, table, record.data(), id, false);
        }
    }
    return status;
}

// INSERT OR IGNORE adds only the keys that are missing. Parameters already stored keep their
// values even when the default differs.
int create_params(connection* conn) {
    bool exists = false;
    int status = table_exists(conn, "params", &exists);
    if (status == 0 && !exists) status = exec(conn, kParamsTableSql);
    statement stmt;
    if (status == 0) {
        status = stmt.prepare(
            conn, "INSERT OR IGNORE INTO \"params\" (\"key\", \"value\") VALUES (?, ?)");
    }
    for (int i = 0; i < kStoreParamDefaultCount && status == 0; ++i) {
        sqlite3_reset(stmt.get());
        sqlite3_bind_text(stmt.get(), 1, kStoreParamDefaults[i].key, -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt.get(), 2, kStoreParamDefaults[i].value, -1, SQLITE_STATIC);
        status = status_of(conn, sqlite3_step(stmt.get()));
    }
    return status;
}

}  // namespace

// Matches the path exactly against the two known files. Any other path counts as the main file.
unsigned file_mask_of(const char* device_path) {
    if (std::strcmp(device_path, kStoreAnprDb) == 0) return kStoreInAnpr;
    if (std::strcmp(device_path, kStoreOemDb) == 0) return kStoreInOem;
    return kStoreInMain;
}

// The CRC32 is masked to 31 bits so it fits the signed user_version. A result of 0 becomes 1,
// because 0 marks an uncomputed cache slot and a freshly created file. The index files & 7 covers
// the three file bits.
int schema_version(unsigned files) {
    static int versions[8];  // by file mask; computed once per process
    unsigned index = files & 7;
    if (versions[index] == 0) {
        std::string text = schema_text(files);
        uLong crc =
            crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
        int version = static_cast<int>(crc & 0x7fffffff);
        versions[index] = version == 0 ? 1 : version;
    }
    return versions[index];
}

int read_user_version(connection* conn, int* version) {
    statement stmt;
    int status = stmt.prepare(conn, "PRAGMA user_version");
    if (status != 0) return status;
    int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) *version = sqlite3_column_int(stmt.get(), 0);
    return status_of(conn, rc);
}

// The version is read again inside the write scope. A process that waited for the lock while
// another upgraded the file finds the wanted version and changes nothing. user_version is written
// last, so after any failure the old version remains and the next open retries the upgrade.
int apply_schema(connection* conn) {
    write_scope scope(conn);
    if (scope.status() != 0) return scope.status();
    int version = 0;
    int status = read_user_version(conn, &version);
    int wanted = schema_version(conn->files);
    if (status != 0 || version == wanted) return scope.finish(status);  // done by another process
    for (int t = 0; t < kStoreTableCount && status == 0; ++t) {
        const store_table& table = *kStoreTables[t];
        if (!(table.files & conn->files)) continue;
        bool exists = false;
        status = table_exists(conn, table.name, &exists);
        if (status == 0)
            status = exists ? add_missing_columns(conn, table) : create_table(conn, table);
    }
    if (status == 0 && has_params(conn->files)) status = create_params(conn);
    if (status == 0) {
        std::string sql = "PRAGMA user_version=" + std::to_string(wanted);
        status = exec(conn, sql.c_str());
    }
    return scope.finish(status);
}

}  // namespace store_internal
