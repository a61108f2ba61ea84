/*
 * Builds expected byte images and runs routes through coresim for camera route tests. bytes writes
 * integers least significant byte first into a zero-filled string, and camera_detail and op_record
 * lay out their images with it. CameraRoute::SetUp logs in and sets a journal mark; call, call_as
 * and call_quick run a route as one CGI process, and requests() returns only the coresim journal
 * entries past that mark. sql, sql_exec and the privacy-area helpers each open the store file on
 * their own connection and close it when they return.
 */
#include "tests/camera/camera_fixture.h"

#include <json-c/json.h>
#include <sqlite3.h>
#include <zlib.h>

#include <cstring>

#include "tests/harness/session_login.h"

namespace cameratest {

// Least significant byte first: i32(0, 0x01020304) writes 04 03 02 01, and -1 writes ff ff ff ff;
// at() throws std::out_of_range past the end.
bytes& bytes::i32(size_t offset, int32_t value) {
    for (int i = 0; i < 4; ++i)
        data_.at(offset + i) = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xff);
    return *this;
}

// The same over 8 bytes.
bytes& bytes::i64(size_t offset, int64_t value) {
    for (int i = 0; i < 8; ++i)
        data_.at(offset + i) = static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff);
    return *this;
}

bytes& bytes::u8(size_t offset, uint8_t value) {
    data_.at(offset) = static_cast<char>(value);
    return *this;
}

// An overlong value is reported as a non-fatal test failure and the bytes stay unchanged; no NUL
// is written, so the zero fill ends the text.
bytes& bytes::text(size_t offset, const std::string& value) {
    if (offset + value.size() > data_.size()) {
        ADD_FAILURE() << "\"" << value << "\" does not fit at " << offset;
        return *this;
    }
    data_.replace(offset, value.size(), value);
    return *this;
}

// Fields go at offsets 0, 4, 68, 72, 140, 156 and 172 of 176 bytes, written in that order.
std::string camera_detail(int32_t parameter, const std::string& address, int32_t port,
                          int32_t channel_1based, const std::string& protocol,
                          const std::string& transport, uint8_t sync_time) {
    return bytes(176)
        .i32(0, parameter)
        .text(4, address)
        .i32(68, port)
        .i32(72, channel_1based)
        .text(140, protocol)
        .text(156, transport)
        .u8(172, sync_time);
}

std::string op_record(int64_t sub_type, int32_t parameter, int32_t channel_1based,
                      const std::string& detail, uint16_t detail_kind) {
    bytes record(672);
    // Writes 4 at 0, sub_type as 8 bytes at 8, the parameter at 24, 1 at 28 and the channel at 32.
    record.i32(0, 4).i64(8, sub_type).i32(24, parameter).i32(28, 1).i32(32, channel_1based);
    record.text(36, kRemoteAddress).text(82, "admin");
    // Without a detail, the kind, length and detail bytes all stay zero.
    if (!detail.empty()) {
        // Our log library keeps the kind at 146 (uint16), the length at 148, the detail at 152.
        record.u8(146, detail_kind & 0xff).u8(147, detail_kind >> 8);
        // The detail is copied as is, with its byte count stored before it.
        record.i32(148, static_cast<int32_t>(detail.size())).raw(152, detail);
    }
    return record;
}

// A key in changes replaces the same key in base; removal runs after the additions, so a key in
// both ends up absent.
std::string json_body(const std::string& base, const std::string& changes,
                      const std::vector<std::string>& removed) {
    json_object* object = json_tokener_parse(base.c_str());
    // An empty changes string is read as an empty object.
    json_object* patch = json_tokener_parse(changes.empty() ? "{}" : changes.c_str());
    EXPECT_TRUE(object && patch) << base << " / " << changes;
    // On a parse failure the test fails and base comes back unchanged.
    if (!object || !patch) return base;
    json_object_object_foreach(patch, key, value) {
        // json_object_get adds a reference because the add takes ownership, while patch still
        // holds the value until it is put below.
        json_object_object_add(object, key, json_object_get(value));
    }
    for (const std::string& key : removed) json_object_object_del(object, key.c_str());
    // Copied into a std::string before the put, since json-c frees the returned text with its
    // object.
    std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN);
    json_object_put(patch);
    json_object_put(object);
    return text;
}

void CameraRoute::SetUp() {
    ASSERT_TRUE(sim.running());
    cookie = nvrtest::admin_cookie(sim.root());
    ASSERT_FALSE(cookie.empty()) << "no administrator session";
    // Sets the journal mark after the login, so the session's own traffic is not counted.
    forget_requests();
}

std::string CameraRoute::run(const nvrtest::cgi_call& call) {
    nvrtest::process_outcome outcome = sim.run(call);
    // A nonzero exit fails the test, but the output is still returned.
    EXPECT_EQ(outcome.exit_status, 0) << call.path << " " << call.body << "\n" << outcome.err;
    return outcome.out;
}

std::string CameraRoute::call_as(const std::string& session, const std::string& path,
                                 const std::string& body) {
    nvrtest::cgi_call request;
    request.path = path;
    request.cookie = session;
    // Every call comes from kRemoteAddress, which op_record also writes.
    request.remote_addr = kRemoteAddress;
    // With an empty body the method stays at its default, which the header calls GET.
    if (!body.empty()) {
        request.method = "POST";
        request.content_type = "application/json";
        request.body = body;
    }
    return run(request);
}

std::string CameraRoute::call(const std::string& path, const std::string& body) {
    return call_as(cookie, path, body);
}

std::string CameraRoute::call_quick(const std::string& path, const std::string& body) {
    // The time scale is swapped only for this call and then restored.
    std::string saved = sim.time_scale;
    sim.time_scale = nvrtest::kQuickTimeScale;
    std::string out = call(path, body);
    sim.time_scale = saved;
    return out;
}

std::vector<nvrtest::journal_entry> CameraRoute::requests() {
    std::vector<nvrtest::journal_entry> all = sim.journal();
    // A journal no longer than the mark yields no entries.
    if (all.size() <= journal_mark_) return {};
    return {all.begin() + static_cast<long>(journal_mark_), all.end()};
}

void CameraRoute::forget_requests() {
    journal_mark_ = sim.journal().size();
}

namespace {

struct db_handle {
    sqlite3* db = nullptr;
    // Closes on any return path, including a failed assertion inside open_store.
    ~db_handle() { sqlite3_close(db); }
};

void open_store(const nvrtest::temp_root& root, db_handle* handle) {
    std::string path = root.host("/mnt/nand/app/qxdb.db");
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &handle->db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK)
        << path;
    // Waits up to 5 s for a lock still held by the route process.
    sqlite3_busy_timeout(handle->db, 5000);
}

std::string hex(const void* data, int size) {
    std::string out;
    char pair[3];
    for (int i = 0; i < size; ++i) {
        // Two lowercase hex digits per byte, in storage order.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<const unsigned char*>(data)[i]);
        out += pair;
    }
    return out;
}

}  // namespace

std::string CameraRoute::sql(const std::string& query) {
    db_handle handle;
    open_store(sim.root(), &handle);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle.db, query.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << query << ": " << sqlite3_errmsg(handle.db);
    std::string rows;
    // A failed prepare leaves stmt null, so no rows are read and the result is empty.
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        if (!rows.empty()) rows += "\n";
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (i) rows += "|";
            // Blobs come out as hex and text as is; a NULL column adds nothing between its
            // separators.
            if (sqlite3_column_type(stmt, i) == SQLITE_BLOB) {
                rows += hex(sqlite3_column_blob(stmt, i), sqlite3_column_bytes(stmt, i));
            } else if (const unsigned char* text = sqlite3_column_text(stmt, i)) {
                rows += reinterpret_cast<const char*>(text);
            }
        }
    }
    sqlite3_finalize(stmt);
    return rows;
}

void CameraRoute::sql_exec(const std::string& statement) {
    db_handle handle;
    open_store(sim.root(), &handle);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(handle.db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << statement << ": " << (error ? error : "");
    sqlite3_free(error);
}

std::string CameraRoute::camera_tables() {
    // The three tables are joined by newlines, so any changed row changes the string.
    return sql("SELECT * FROM camera ORDER BY id") + "\n" + sql("SELECT * FROM osd ORDER BY id") +
           "\n" + sql("SELECT * FROM privacy_mask ORDER BY id");
}

void CameraRoute::set_privacy_areas(int channel, const std::vector<int32_t>& values) {
    // 216 values, 24 areas of 9; value i goes at byte 4 * i of the 864-byte image.
    ASSERT_EQ(values.size(), 24u * 9u);
    bytes area(24 * 36);
    for (size_t i = 0; i < values.size(); ++i) area.i32(4 * i, values[i]);
    // compressBound sizes the buffer, and compress sets length to the bytes actually used, which
    // is what gets bound.
    std::string packed(compressBound(area.str().size()), '\0');
    uLongf length = packed.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &length,
                       reinterpret_cast<const Bytef*>(area.str().data()), area.str().size()),
              Z_OK);
    db_handle handle;
    open_store(sim.root(), &handle);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle.db, "UPDATE privacy_mask SET area = ? WHERE id = ?", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(stmt, 1, packed.data(), static_cast<int>(length), SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 2, channel);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    // Exactly one row must change, so the channel's privacy_mask row must already exist.
    EXPECT_EQ(sqlite3_changes(handle.db), 1);
    sqlite3_finalize(stmt);
}

std::vector<int32_t> CameraRoute::privacy_areas(int channel) {
    db_handle handle;
    open_store(sim.root(), &handle);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle.db, "SELECT area FROM privacy_mask WHERE id = ?", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    sqlite3_bind_int(stmt, 1, channel);
    // A missing row or an empty blob returns 216 zeros.
    std::vector<int32_t> values(24 * 9, 0);
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_bytes(stmt, 0) > 0) {
        std::string plain(24 * 36, '\0');
        uLongf length = plain.size();
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &length,
                             static_cast<const Bytef*>(sqlite3_column_blob(stmt, 0)),
                             static_cast<uLong>(sqlite3_column_bytes(stmt, 0))),
                  Z_OK);
        // Copies all 864 bytes back into the 216 values.
        std::memcpy(values.data(), plain.data(), plain.size());
    }
    sqlite3_finalize(stmt);
    return values;
}

}  // namespace cameratest
