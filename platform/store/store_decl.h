// Record declarations: one table of fields per record drives its store table, its read, write
// and copy operations and its JSON form.
//
// Adding a record (see records.h and records.cpp for the ones in use):
//   1. records.h: the plain struct with static_asserts, then one family line:
//          STORE_RECORD_FAMILY(camera, cameras, camera_record)
//      which declares `camera_table` and the typed calls read_camera, write_camera,
//      read_cameras, write_cameras, copy_cameras, delete_camera, camera_to_json,
//      camera_from_json.
//   2. records.cpp: the field list and the table, and the table's entry in kStoreTables:
//          const store_field camera_fields[] = {
//              STORE_FIELD(camera_record, id, "id", "id", kFieldKey),
//              STORE_FIELD(camera_record, ipAddr, "ipAddr", "ipAddr", 0), ...};
//          const store_table camera_table = STORE_TABLE(camera_record, "camera", camera_fields,
//              kStoreInMain, 64, camera_factory);
// The field type comes from the member's C type (int32_t, int64_t, double, char[N]). Fixed
// arrays of sub-records (schedule days, mask areas) are one blob column: STORE_BLOB names the
// element declaration, so the JSON form is an array of objects. The schema version of every
// store follows the declarations by itself: a new table or column is added to existing stores
// when they are next opened, with zero values (or the factory rows for a new table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/store/store.h"

enum store_field_type : uint8_t {
    kFieldInt32,   // INTEGER column
    kFieldInt64,   // INTEGER column
    kFieldDouble,  // REAL column
    kFieldText,    // TEXT column; char[width], at most width - 1 characters
    kFieldBlob,    // BLOB column; `width` bytes, stored zlib-compressed
};

enum store_field_flags : uint8_t {
    kFieldKey = 1,     // the row key (channel or index); one per record, int32
    kFieldSecret = 2,  // password or digest: left out of JSON answers unless asked for
    kFieldNoCopy = 4,  // copy_ keeps the target's own value
};

struct store_record_decl;

struct store_field {
    const char* column;  // store column name
    store_field_type type;
    uint8_t flags;
    uint32_t offset;                   // in the record
    uint32_t width;                    // bytes
    const char* json_key;              // nullptr: not in the JSON form
    const store_record_decl* element;  // blobs: declaration of one element (nullptr: no JSON)
    uint32_t element_count;
};

struct store_record_decl {
    const char* name;
    uint32_t size;
    const store_field* fields;
    int field_count;
};

// Which database files hold a table.
enum store_file_mask : unsigned {
    kStoreInMain = 1,
    kStoreInAnpr = 2,
    kStoreInOem = 4,
};

struct store_table {
    const char* name;  // table name
    store_record_decl record;
    const char* key_column;  // row key column
    int key_field;           // index of the key field, -1 when the key is passed apart
    unsigned files;          // store_file_mask
    int max_rows;            // the device's maximum: plural reads stop there
    // Fills the factory row of id 0..max_rows-1 (zero-filled before); false: no row for that id.
    bool (*factory)(void* record, int id);  // nullptr: no factory rows
};

// Every declared table (records.cpp).
extern const store_table* const kStoreTables[];
extern const int kStoreTableCount;
const store_table* store_find_table(const char* name);
const store_field* store_find_column(const store_table& table, const char* column);

// ---- Field and table declaration helpers ----

template <typename T>
constexpr store_field_type store_type_of() {
    using plain = std::remove_cvref_t<T>;
    static_assert(std::is_same_v<plain, int32_t> || std::is_same_v<plain, int64_t> ||
                      std::is_same_v<plain, double> ||
                      (std::is_array_v<plain> && std::is_same_v<std::remove_extent_t<plain>, char>),
                  "store fields are int32_t, int64_t, double or char[N]");
    if constexpr (std::is_same_v<plain, int32_t>) return kFieldInt32;
    if constexpr (std::is_same_v<plain, int64_t>) return kFieldInt64;
    if constexpr (std::is_same_v<plain, double>) return kFieldDouble;
    return kFieldText;
}

#define STORE_MEMBER_TYPE(rec, member) decltype(std::declval<rec&>().member)

// A scalar or text field; `member` may name an array element ("local_rights[3]").
#define STORE_FIELD(rec, member, column, json_key, flags)                                        \
    store_field {                                                                                \
        column, store_type_of<STORE_MEMBER_TYPE(rec, member)>(), (flags), offsetof(rec, member), \
            sizeof(STORE_MEMBER_TYPE(rec, member)), json_key, nullptr, 0                         \
    }

// A fixed array of sub-records kept as one blob column; its JSON form is an array of objects
// built from `element_decl` (pass nullptr to keep it out of JSON).
#define STORE_BLOB(rec, member, column, json_key, element_decl, count)                        \
    store_field {                                                                             \
        column, kFieldBlob, 0, offsetof(rec, member), sizeof(STORE_MEMBER_TYPE(rec, member)), \
            json_key, element_decl, count                                                     \
    }

#define STORE_COUNT(array) static_cast<int>(sizeof(array) / sizeof((array)[0]))

#define STORE_DECL(rec, fields)                        \
    store_record_decl {                                \
#rec, sizeof(rec), fields, STORE_COUNT(fields) \
    }

// A table whose key is a field of the record flagged kFieldKey (column taken from it).
#define STORE_TABLE(rec, table_name, fields, files, max_rows, factory)                      \
    store_table {                                                                           \
        table_name, STORE_DECL(rec, fields), store_key_column(fields, STORE_COUNT(fields)), \
            store_key_index(fields, STORE_COUNT(fields)), files, max_rows, factory          \
    }

// A table keyed apart from the record (schedules: the record is the schedule itself).
#define STORE_KEYED_TABLE(rec, table_name, fields, key_column, files, max_rows, factory) \
    store_table {                                                                        \
        table_name, STORE_DECL(rec, fields), key_column, -1, files, max_rows, factory    \
    }

constexpr int store_key_index(const store_field* fields, int count) {
    for (int i = 0; i < count; ++i) {
        if (fields[i].flags & kFieldKey) return i;
    }
    return -1;
}
constexpr const char* store_key_column(const store_field* fields, int count) {
    int index = store_key_index(fields, count);
    return index < 0 ? nullptr : fields[index].column;
}

// ---- Generic operations (the typed families call these) ----

// Reads row `id` into `out` (zero-filled first). kStoreNotFound leaves it all zero.
int store_read(const char* db, const store_table& table, void* out, int id);
// Inserts or replaces the row; its key is the record's key field, or `id` for keyed tables.
int store_write(const char* db, const store_table& table, const void* record, int id);
// All rows in key order, at most `capacity`, into `out` (zero-filled first).
int store_read_all(const char* db, const store_table& table, void* out, int capacity, int* count);
// Same, only the rows whose int column `column` equals `value`.
int store_read_where(const char* db, const store_table& table, const char* column, int64_t value,
                     void* out, int capacity, int* count);
// Same, into one malloc'd array (free() it; *out is nullptr when there are no rows).
int store_read_where_alloc(const char* db, const store_table& table, const char* column,
                           int64_t value, void** out, int* count);
int store_read_all_alloc(const char* db, const store_table& table, void** out, int* count);
// Writes `count` records as one transaction.
int store_write_all(const char* db, const store_table& table, const void* records, int count);
// Writes the source's fields (except key and kFieldNoCopy fields) to every row whose id has its
// bit set in `mask` (bit n: id n), creating missing rows, as one transaction.
int store_copy(const char* db, const store_table& table, const void* source, uint64_t mask);
// Changes an existing row; kStoreNotFound when there is none.
int store_update(const char* db, const store_table& table, const void* record, int id);
int store_delete(const char* db, const store_table& table, int id);
// Rows whose int column `used_column` is not 0 (every row when used_column is nullptr).
int store_count(const char* db, const store_table& table, const char* used_column, int* count);
// Stores `record` under the lowest id in 0..max_rows-1 that has no row or a row whose
// `used_column` is 0; writes that id into the record's key field. kStoreFull when none is free.
int store_add(const char* db, const store_table& table, void* record, const char* used_column);
// The first row (lowest id) whose text column equals `text` and, when `used_column` is given,
// whose `used_column` is not 0. An empty text never matches.
int store_find_text(const char* db, const store_table& table, const char* column, const char* text,
                    const char* used_column, void* out);
// Sets the int column for every row whose `id_column` value has its bit set in `mask`. Table and
// columns must be declared ones (kStoreBadArg otherwise).
int copy_table_column_int(const char* db, const char* table, const char* column, int value,
                          uint64_t mask, const char* id_column);

// ---- JSON form ----

enum store_json_options : unsigned {
    // record -> JSON
    kJsonOmitSecrets = 0,   // secret fields are left out (default)
    kJsonBlankSecrets = 1,  // secret fields are given as ""
    kJsonShowSecrets = 2,   // secret fields are given as stored (tools only)
    // JSON -> record
    kJsonKeepAbsent = 0,       // absent members keep the record's value (default)
    kJsonZeroAbsent = 4,       // absent members set the field to 0 / ""
    kJsonKeepEmptySecret = 8,  // an empty text for a secret field keeps the stored value
};

// A new object with the record's JSON members in declaration order (caller releases it).
json_object* store_record_to_json(const store_record_decl& decl, const void* record,
                                  unsigned options);
// Applies the object's members to the record: texts are cut to width - 1, members of the wrong
// JSON type read as 0 / "". kStoreBadArg when `object` is not a JSON object.
int store_record_from_json(const store_record_decl& decl, json_object* object, void* record,
                           unsigned options);

// ---- Typed families ----

// read_NAME, write_NAME, read_PLURAL, write_PLURAL, copy_PLURAL, delete_NAME, NAME_to_json,
// NAME_from_json for a record whose key is a field.
#define STORE_RECORD_FAMILY(name, plural, rec)                                        \
    extern const store_table name##_table;                                            \
    inline int read_##name(const char* db, rec* out, int id) {                        \
        return store_read(db, name##_table, out, id);                                 \
    }                                                                                 \
    inline int write_##name(const char* db, const rec* record) {                      \
        return store_write(db, name##_table, record, 0);                              \
    }                                                                                 \
    inline int read_##plural(const char* db, rec* out, int* count) {                  \
        return store_read_all(db, name##_table, out, name##_table.max_rows, count);   \
    }                                                                                 \
    inline int write_##plural(const char* db, const rec* records, int count) {        \
        return store_write_all(db, name##_table, records, count);                     \
    }                                                                                 \
    inline int copy_##plural(const char* db, const rec* source, uint64_t mask) {      \
        return store_copy(db, name##_table, source, mask);                            \
    }                                                                                 \
    inline int delete_##name(const char* db, int id) {                                \
        return store_delete(db, name##_table, id);                                    \
    }                                                                                 \
    inline json_object* name##_to_json(const rec* record, unsigned options) {         \
        return store_record_to_json(name##_table.record, record, options);            \
    }                                                                                 \
    inline int name##_from_json(json_object* object, rec* record, unsigned options) { \
        return store_record_from_json(name##_table.record, object, record, options);  \
    }

// read_NAME_schedule, write_NAME_schedule, copy_NAME_schedules for a schedule kept per id
// (table NAME_schedule_table, record type `sched`, usually weekly_schedule).
#define STORE_SCHEDULE_FAMILY(name, sched)                                                     \
    extern const store_table name##_schedule_table;                                            \
    inline int read_##name##_schedule(const char* db, sched* out, int id) {                    \
        return store_read(db, name##_schedule_table, out, id);                                 \
    }                                                                                          \
    inline int write_##name##_schedule(const char* db, const sched* schedule, int id) {        \
        return store_write(db, name##_schedule_table, schedule, id);                           \
    }                                                                                          \
    inline int copy_##name##_schedules(const char* db, const sched* schedule, uint64_t mask) { \
        return store_copy(db, name##_schedule_table, schedule, mask);                          \
    }
