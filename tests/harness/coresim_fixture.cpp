/*
 * Drives a coresim child process for one test, inside the fixture's own temp root. reply, silent
 * and clear_script edit an in-memory map from request id to a JSON value, and the whole script
 * file is rewritten after each change. run passes CGI calls to run_cgi with a default time scale.
 * journal first makes a sync round trip to coresim, then parses the journal file line by line.
 * stop and the destructor end the child with SIGTERM and reap it.
 */
#include "tests/harness/coresim_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/qxsock/qx_frame.h"
#include "tools/coresim/sync.h"

namespace nvrtest {

namespace {

// Returns a connected Unix stream socket, or -1; a path that cannot fit sun_path with its
// terminator is refused before copying.
int connect_to(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) {
        if (fd >= 0) close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Turns each pair of hex digits into one byte; a trailing odd digit is dropped, e.g. "0a1" gives
// the single byte 0x0a.
std::string from_hex(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

std::string le32(int32_t value) {
    return bytes_of(value);
}

// Two lower-case hex digits per byte, the form the script's payload strings use and from_hex reads
// back.
std::string hex_of(const std::string& bytes) {
    std::string text;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        text += pair;
    }
    return text;
}

// root_ is declared before the paths, so it is already constructed when root_.path() is used here.
coresim_fixture::coresim_fixture(bool start_now)
    : script_path_(root_.path() + "/coresim.script.json"),
      journal_path_(root_.path() + "/coresim.journal"),
      log_path_(root_.path() + "/coresim.log") {
    // The script file exists before coresim starts, as "{}\n" when nothing is scripted yet.
    write_script();
    if (start_now) start();
}

coresim_fixture::~coresim_fixture() {
    stop();
}

int coresim_fixture::start() {
    if (running()) return 0;
    std::string program = bin_path("coresim");
    pid_ = fork();
    if (pid_ == 0) {
        // Goes with the test process, also when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int log = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // coresim's standard error is appended to the log file that log() reads; if the open
        // fails, the inherited stderr stays.
        if (log >= 0) dup2(log, 2);
        execl(program.c_str(), program.c_str(), "--root", root_.path().c_str(), "--journal",
              journal_path_.c_str(), "--script", script_path_.c_str(), static_cast<char*>(nullptr));
        // 127 when exec fails; start() then sees the child gone through running() and stops
        // polling early.
        _exit(127);
    }
    std::string socket_path = root_.host(kQxSocketPath);
    // Up to 500 tries 10 ms apart, about 5 s, ending early once the child has exited; a successful
    // connect is only a probe and is closed at once.
    for (int tries = 0; tries < 500 && running(); ++tries) {
        int fd = connect_to(socket_path);
        if (fd >= 0) {
            close(fd);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "coresim did not come up: " << log();
    return -1;
}

int coresim_fixture::stop() {
    // -1 when there is no child, including after running() has already reaped it.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // Exit code, or 128 + signal, the same convention as process_outcome.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool coresim_fixture::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child lives; any other result (exited and reaped, or
    // an error) forgets the pid.
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

// Replaces any earlier script for this id. Each reply becomes an object holding the hex payload
// plus only its non-default fields; e.g. payload "\x01" with delay 5 gives {"payload": "01",
// "delay_ms": 5}.
void coresim_fixture::reply(int32_t request_id, std::vector<scripted_reply> replies) {
    std::string value = "{\"reply\": [";
    for (size_t i = 0; i < replies.size(); ++i) {
        const scripted_reply& r = replies[i];
        value += i ? ", {" : "{";
        value += "\"payload\": \"" + hex_of(r.payload) + "\"";
        if (r.id) value += ", \"id\": " + std::to_string(*r.id);
        if (r.echo) value += ", \"echo\": true";
        if (r.delay_ms) value += ", \"delay_ms\": " + std::to_string(r.delay_ms);
        value += "}";
    }
    script_[request_id] = value + "]}";
    write_script();
}

void coresim_fixture::silent(int32_t request_id) {
    script_[request_id] = "{\"silent\": true}";
    write_script();
}

void coresim_fixture::clear_script() {
    script_.clear();
    write_script();
}

// Replaced whole (rename), so coresim never reads half a script.
void coresim_fixture::write_script() {
    std::string text = "{";
    for (const auto& [id, value] : script_) {
        // A comma goes before every entry but the first, detected by text already holding more
        // than "{"; entries follow the map's ascending id order.
        text += (text.size() > 1 ? ", \"" : "\"") + std::to_string(id) + "\": " + value;
    }
    text += "}\n";
    replace_script_file(text);
}

void coresim_fixture::raw_script(const std::string& text) {
    replace_script_file(text);
}

// The text is written under ".new" and then renamed over the script; a failed ASSERT returns from
// this function early and leaves the old script.
void coresim_fixture::replace_script_file(const std::string& text) {
    std::string temporary = script_path_ + ".new";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    ASSERT_EQ(std::rename(temporary.c_str(), script_path_.c_str()), 0);
}

process_outcome coresim_fixture::run(cgi_call call, const std::string& program) {
    // call is taken by value, so the default can be added without changing the caller's copy.
    if (!call.env.count("NVR_TIME_SCALE")) call.env["NVR_TIME_SCALE"] = time_scale;
    return run_cgi(root_, call, program);
}

std::vector<journal_entry> coresim_fixture::journal() {
    // The sync frame's answer comes only after earlier clients were handled, so the journal is
    // complete when read; with coresim stopped the file is read as it stands.
    if (running()) {
        int fd = connect_to(root_.host(kQxSocketPath));
        qx_msg_header header = qx_make_header(kCoresimSyncKind, 0, 0, 1);
        std::vector<uint8_t> payload;
        bool synced = fd >= 0 && qx_write_frame(fd, header, nullptr) == 0 &&
                      qx_read_frame(fd, header, payload) == kQxFrameOk;
        if (fd >= 0) close(fd);
        EXPECT_TRUE(synced) << "no sync answer from coresim: " << log();
    }
    std::vector<journal_entry> entries;
    FILE* file = std::fopen(journal_path_.c_str(), "r");
    if (!file) return entries;
    std::string line;
    // An entry is made only at a newline, so a final line without one is not returned.
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        journal_entry entry;
        size_t payload_at = line.find("\"payload\": \"");
        // Each line must begin with id and size in exactly this form; a mismatch fails the test,
        // but the entry is still appended with whatever was scanned.
        EXPECT_EQ(std::sscanf(line.c_str(), "{\"id\": %d, \"size\": %u", &entry.id, &entry.size), 2)
            << line;
        if (payload_at != std::string::npos) {
            size_t start = payload_at + std::strlen("\"payload\": \"");
            // The hex text runs from after the opening quote to the next quote.
            entry.payload = from_hex(line.substr(start, line.find('"', start) - start));
        }
        entries.push_back(entry);
        line.clear();
    }
    std::fclose(file);
    return entries;
}

std::vector<journal_entry> coresim_fixture::journal(int32_t request_id) {
    std::vector<journal_entry> matching;
    // Filters the full synced journal, keeping its order.
    for (journal_entry& entry : journal()) {
        if (entry.id == request_id) matching.push_back(std::move(entry));
    }
    return matching;
}

std::string coresim_fixture::log() const {
    return root_.read("/coresim.log");
}

}  // namespace nvrtest
