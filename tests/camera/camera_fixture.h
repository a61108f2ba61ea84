// Camera route tests: a factory store, coresim and an administrator's session per test; payload
// and reply bytes are built here from offsets, independently of webcgi's structs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/harness/coresim_fixture.h"

namespace cameratest {

// A zero-filled little-endian byte layout filled at fixed offsets.
class bytes {
  public:
    explicit bytes(size_t size) : data_(size, '\0') {}
    bytes& i32(size_t offset, int32_t value);
    bytes& i64(size_t offset, int64_t value);
    bytes& u8(size_t offset, uint8_t value);
    // The text without its NUL (the rest stays zero); it must fit.
    bytes& text(size_t offset, const std::string& value);
    bytes& raw(size_t offset, const std::string& value) { return text(offset, value); }
    const std::string& str() const { return data_; }
    operator const std::string&() const { return data_; }

  private:
    std::string data_;
};

// The 176-byte camera detail of an operation record.
std::string camera_detail(int32_t parameter, const std::string& address, int32_t port,
                          int32_t channel_1based, const std::string& protocol,
                          const std::string& transport, uint8_t sync_time);

// The 672-byte operation record the route sends as 3485, for user "admin" at kRemoteAddress.
std::string op_record(int64_t sub_type, int32_t parameter, int32_t channel_1based,
                      const std::string& detail = "", uint16_t detail_kind = 111);

// `base` (a JSON object text) with the members of `changes` set and the `removed` keys taken out.
std::string json_body(const std::string& base, const std::string& changes,
                      const std::vector<std::string>& removed = {});

inline constexpr const char* kRemoteAddress = "192.168.1.20";
inline const std::string kTextHeader = "Content-type: text/plain\r\n\r\n";
inline const std::string kJsonHeader = "Content-type: application/json\r\n\r\n";
inline const std::string kJsonError = kJsonHeader + "{status:\"CGI ERROR\"}";
inline const std::string kTextError = kTextHeader + "CGI ERROR";

class CameraRoute : public ::testing::Test {
  protected:
    void SetUp() override;

    // Runs the route with the administrator's session: POST with a JSON body, or GET when the
    // body is empty. Returns standard output (header and body); the exit status must be 0.
    std::string call(const std::string& path, const std::string& body = "");
    std::string call_quick(const std::string& path, const std::string& body = "");
    std::string call_as(const std::string& cookie, const std::string& path,
                        const std::string& body = "");

    // The requests coresim received since the test's session was made (or since the last
    // forget_requests()).
    std::vector<nvrtest::journal_entry> requests();
    void forget_requests();

    // SQL on the test's main store: the rows as "a|b|c" lines joined by '\n'.
    std::string sql(const std::string& query);
    void sql_exec(const std::string& statement);
    // Every row of the camera, osd and privacy_mask tables, for "nothing changed" checks.
    std::string camera_tables();
    // Stores the privacy areas of a channel (24 areas of 9 int32, zlib-compressed as the store
    // keeps them) / reads them back.
    void set_privacy_areas(int channel, const std::vector<int32_t>& values);
    std::vector<int32_t> privacy_areas(int channel);

    nvrtest::coresim_fixture sim;
    std::string cookie;

  private:
    std::string run(const nvrtest::cgi_call& call);
    size_t journal_mark_ = 0;
};

}  // namespace cameratest
