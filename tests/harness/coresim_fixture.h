// A core-daemon simulator for one test: coresim runs in its own temp_root with a reply script and
// a journal, so that a route test reads
//
//     nvrtest::coresim_fixture sim;
//     sim.reply(3201, {{.payload = nvrtest::bytes_of(item)}});
//     auto out = sim.run({.path = "/2001"});
//     EXPECT_EQ(nvrtest::split_answer(out.out).body, "...");
//     EXPECT_EQ(sim.journal(3201).size(), 1u);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/cgi_runner.h"
#include "tests/harness/temp_root.h"

namespace nvrtest {

// One reply coresim sends to a request.
struct scripted_reply {
    std::optional<int32_t> id;  // default: request id + 5000
    std::string payload;        // raw bytes
    bool echo = false;          // send the request's own payload instead
    int delay_ms = 0;           // pause before sending
};

// One request coresim received.
struct journal_entry {
    int32_t id = 0;
    uint32_t size = 0;
    std::string payload;  // raw bytes
};

// NVR_TIME_SCALE for runs that end in a no-reply wait: a 40 s wait takes 80 ms.
inline constexpr const char* kQuickTimeScale = "0.002";

class coresim_fixture {
  public:
    // Starts coresim at once unless told otherwise (then call start()).
    explicit coresim_fixture(bool start_now = true);
    ~coresim_fixture();
    coresim_fixture(const coresim_fixture&) = delete;
    coresim_fixture& operator=(const coresim_fixture&) = delete;

    const temp_root& root() const { return root_; }

    // Starts coresim and waits until its socket accepts connections; 0, or -1 (test failure
    // added) when it did not come up.
    int start();
    // Stops coresim (SIGTERM) and returns its exit status (128 + signal when killed).
    int stop();
    // True while coresim runs.
    bool running();

    // Script: the replies to a request, or no reply at all. Applies to the next requests.
    void reply(int32_t request_id, std::vector<scripted_reply> replies);
    void silent(int32_t request_id);
    void clear_script();
    // Replaces the script file by this text as it is (for tests of coresim itself).
    void raw_script(const std::string& text);

    // Runs a CGI request against this simulator. NVR_TIME_SCALE is `time_scale` unless the
    // call sets it.
    process_outcome run(cgi_call call, const std::string& program = "webcgi");

    // What coresim received so far, in order, after every earlier client was handled.
    std::vector<journal_entry> journal();
    std::vector<journal_entry> journal(int32_t request_id);

    // coresim's standard error.
    std::string log() const;

    // Default NVR_TIME_SCALE of run(): 1 ms send pause, 4 s for a 40 s wait.
    std::string time_scale = "0.1";

  private:
    void write_script();
    void replace_script_file(const std::string& text);

    temp_root root_;
    std::string script_path_, journal_path_, log_path_;
    std::map<int32_t, std::string> script_;  // request id -> JSON value
    pid_t pid_ = -1;
};

// The raw bytes of a fixed-layout record.
template <class T>
std::string bytes_of(const T& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}
std::string le32(int32_t value);
std::string hex_of(const std::string& bytes);

}  // namespace nvrtest
