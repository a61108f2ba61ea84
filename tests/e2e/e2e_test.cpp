// The demo recorder of `make run` end to end: scripts/run-demo builds a demo root, starts coresim
// and a real lighttpd with webcgi behind it on a free loopback port, and the tests talk to it
// with curl, as a browser or a developer would. Each test gets its own stack in its own
// temporary folder, stopped and removed afterwards, also when the test fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/process_runner.h"
#include "tests/harness/temp_root.h"
#include "webcgi/frame/answer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAdminPassword = "e2e admin pass";
constexpr const char* kViewerPassword = "viewer-pass";
constexpr auto kStartLimit = 60s;
constexpr auto kStopLimit = 15s;

// An executable in PATH or in the system folders (lighttpd lives in /usr/sbin).
std::string find_program(const std::string& name) {
    const char* env_path = std::getenv("PATH");
    std::stringstream dirs(std::string(env_path ? env_path : "") +
                           ":/usr/sbin:/sbin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) close(fd);
    return port;
}

bool port_accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

std::string md5_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A service of the stack is still running: its process exists, is no zombie, and its command
// line names our root (so a reused pid never counts).
bool service_alive(pid_t pid, const std::string& root) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t state_at = stat.rfind(')');
    if (stat.empty() || state_at == std::string::npos || stat.substr(state_at + 2, 1) == "Z") {
        return false;
    }
    std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline.find(root) != std::string::npos;
}

json_ptr parse_json(const std::string& text) {
    return json_ptr(json_tokener_parse(text.c_str()));
}

std::string json_text(json_object* object, const char* key) {
    json_object* member = nullptr;
    if (!json_object_object_get_ex(object, key, &member)) return "(absent)";
    return json_object_get_string(member);
}

struct http_answer {
    int status = 0;
    std::string headers;
    std::string body;
};

class DemoRecorder : public ::testing::Test {
  protected:
    void SetUp() override {
        lighttpd_ = find_program("lighttpd");
        if (lighttpd_.empty()) {
            GTEST_SKIP() << "lighttpd is not installed (scripts/install-deps installs it)";
        }
        curl_ = find_program("curl");
        ASSERT_FALSE(curl_.empty()) << "curl is missing (scripts/install-deps installs it)";
        char pattern[] = "/tmp/nvr-e2e.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        root_ = dir_ + "/root";
        ASSERT_NO_FATAL_FAILURE(start());
    }

    void TearDown() override {
        // Also those of a start that failed half way.
        if (services_.empty() && !root_.empty()) services_ = service_pids();
        if (pid_ > 0) stop(SIGTERM);
        // Whatever happened to the script, none of its services outlives the test.
        for (pid_t service : services_) {
            if (service_alive(service, root_)) kill(service, SIGKILL);
        }
        if (!root_.empty()) {
            std::string log = read_file(root_ + "/lighttpd/error.log");
            for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
                EXPECT_EQ(log.find(report), std::string::npos) << "webcgi: " << log;
            }
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }

    // Runs scripts/run-demo on a free port until it has printed its walk-through. Another
    // process may take the port between the probe and lighttpd's bind: then on another port.
    void start() {
        output_path_ = dir_ + "/run-demo.out";
        for (int attempt = 1;; ++attempt) {
            port_ = free_loopback_port();
            ASSERT_GT(port_, 0);
            pid_ = spawn_run_demo(port_, output_path_);
            ASSERT_GT(pid_, 0);
            if (wait_until_ready()) break;
            ASSERT_FALSE(HasFailure());
            ASSERT_LT(attempt, 3) << "run-demo did not come up:\n" << output();
        }
        services_ = service_pids();
        ASSERT_EQ(services_.size(), 2u) << "lighttpd and coresim";
    }

    // The pids run-demo recorded for its services.
    std::vector<pid_t> service_pids() const {
        std::vector<pid_t> pids;
        for (const char* name : {"lighttpd", "coresim"}) {
            pid_t pid = std::atoi(read_file(root_ + "/run/" + name + ".pid").c_str());
            if (pid > 0) pids.push_back(pid);
        }
        return pids;
    }

    // True once the walk-through is printed; false when the script ended because of its port.
    bool wait_until_ready() {
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        while (output().find("Ctrl-C stops") == std::string::npos) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                std::string text = output();
                bool port_taken =
                    text.find("in use") != std::string::npos ||
                    read_file(root_ + "/lighttpd/error.log").find("bind") != std::string::npos;
                EXPECT_TRUE(port_taken) << "run-demo ended before it was ready:\n" << text;
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "run-demo not ready in time:\n" << output();
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    pid_t spawn_run_demo(int port, const std::string& output_path) {
        std::string script = std::string(NVR_SOURCE_DIR) + "/scripts/run-demo";
        pid_t pid = fork();
        if (pid != 0) return pid;
        // The script stops its services on SIGTERM: sent when this test process dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setenv("NVR_PORT", std::to_string(port).c_str(), 1);
        setenv("NVR_DEMO_ROOT", root_.c_str(), 1);
        setenv("NVR_ADMIN_PASSWORD", kAdminPassword, 1);
        setenv("NVR_BIN_DIR", NVR_BIN_DIR, 1);
        execl("/bin/bash", "bash", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    // Signals the script and waits for it; its exit status (128 + signal when killed).
    int stop(int signal_number) {
        kill(pid_, signal_number);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "run-demo did not stop:\n" << output();
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string output() const { return read_file(output_path_); }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // curl with the given arguments; the answer split into status, headers and body.
    http_answer curl(std::vector<std::string> args) const {
        std::vector<std::string> argv = {curl_,        "-s", "-S", "-i",     "-g",
                                         "--max-time", "60", "-H", "Expect:"};
        argv.insert(argv.end(), args.begin(), args.end());
        nvrtest::process_outcome run = nvrtest::run_process(argv, {{"PATH", "/usr/bin:/bin"}}, "");
        EXPECT_EQ(run.exit_status, 0) << run.err;
        http_answer answer;
        std::string out = run.out;
        size_t end = out.find("\r\n\r\n");
        if (end == std::string::npos) return answer;
        answer.headers = out.substr(0, end + 2);
        answer.body = out.substr(end + 4);
        std::sscanf(answer.headers.c_str(), "HTTP/%*s %d", &answer.status);
        return answer;
    }
    http_answer get(const std::string& path, const std::string& cookies) const {
        return curl({"-b", cookies, url(path)});
    }
    http_answer post_json(const std::string& path, const std::string& body,
                          const std::string& cookies) const {
        return curl({"-b", cookies, "-H", "Content-Type: application/json", "--data-binary", body,
                     url(path)});
    }

    // Logs in and gives the cookies that carry the session.
    std::string login(const std::string& user, const std::string& password) const {
        http_answer answer = post_json(
            "/1000", "{\"userName\":\"" + user + "\",\"md5\":\"" + md5_hex(password) + "\"}", "");
        json_ptr reply = parse_json(answer.body);
        EXPECT_TRUE(reply) << answer.status << " " << answer.body;
        std::string session = reply ? json_text(reply.get(), "sessionId") : "";
        EXPECT_NE(session, "(absent)") << answer.body;
        return "sessionId=" + session + "; userName=" + user;
    }

    // The number of requests with this id that coresim has received: as soon as it reaches
    // `count` (at once for 0), else after two seconds. Notices are sent without waiting, so
    // they may reach the journal a little after the answer.
    int journal_count(int32_t request_id, int count) const {
        int found = 0;
        for (int tries = 0; tries < 100; ++tries) {
            std::ifstream journal(root_ + "/coresim.journal");
            found = 0;
            for (std::string line; std::getline(journal, line);) {
                int id = 0;
                if (std::sscanf(line.c_str(), "{\"id\": %d,", &id) == 1 && id == request_id) {
                    ++found;
                }
            }
            if (found >= count) break;
            std::this_thread::sleep_for(20ms);
        }
        return found;
    }

    std::string lighttpd_, curl_, dir_, root_, output_path_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::vector<pid_t> services_;
};

constexpr const char* kCameraEdit =
    "{\"id\":0,\"type\":1,\"name\":\"Front door\",\"enable\":1,\"camProtocol\":0,"
    "\"ipAddr\":\"192.168.1.201\",\"managePort\":80,\"transmitProtocol\":0,\"syncTime\":1}";

// The curl commands of the printed walk-through, run by bash exactly as printed.
TEST_F(DemoRecorder, WalkThroughWorksAsPrinted) {
    std::string text = output();
    size_t start = text.find("Walk-through");
    ASSERT_NE(start, std::string::npos) << text;
    std::string script;
    std::stringstream lines(text.substr(text.find('\n', start) + 1));
    for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;) {
        script += line.substr(2) + "\n";
    }
    ASSERT_NE(script.find("/1000"), std::string::npos) << text;

    nvrtest::process_outcome run = nvrtest::run_process(
        {"/bin/bash", "-c", script}, {{"PATH", "/usr/bin:/bin"}, {"HOME", dir_}}, "");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> answers;
    std::stringstream out(run.out);
    for (std::string line; std::getline(out, line);) answers.push_back(line);
    ASSERT_EQ(answers.size(), 3u) << "script:\n" << script << "output:\n" << run.out;

    json_ptr cameras = parse_json(answers[0]);
    ASSERT_TRUE(cameras) << answers[0];
    EXPECT_NE(json_object_object_get(cameras.get(), "IPC"), nullptr) << answers[0];
    EXPECT_EQ(answers[1], "OK");
    json_ptr camera = parse_json(answers[2]);
    ASSERT_TRUE(camera) << answers[2];
    EXPECT_EQ(json_text(camera.get(), "name"), "Front door");
    EXPECT_EQ(json_text(camera.get(), "ipAddr"), "192.168.1.201");
    EXPECT_EQ(json_text(camera.get(), "password"), "");
    // The edit told the daemon which channel changed.
    EXPECT_EQ(journal_count(1203, 1), 1);
}

TEST_F(DemoRecorder, LiveCameraListComesFromTheDaemon) {
    std::string cookies = login("admin", kAdminPassword);
    http_answer answer = get("/2001", cookies);
    ASSERT_EQ(answer.status, 200) << answer.headers << answer.body;
    EXPECT_NE(answer.headers.find("application/json"), std::string::npos) << answer.headers;
    json_ptr list = parse_json(answer.body);
    ASSERT_TRUE(list) << answer.body;
    json_object* cameras = json_object_object_get(list.get(), "IPC");
    ASSERT_TRUE(cameras && json_object_is_type(cameras, json_type_array)) << answer.body;
    // coresim's demo recorder has four online cameras at 192.168.1.101 to .104.
    ASSERT_EQ(json_object_array_length(cameras), 4u) << answer.body;
    json_object* first = json_object_array_get_idx(cameras, 0);
    EXPECT_EQ(json_text(first, "ipAddr"), "192.168.1.101");
    EXPECT_EQ(json_text(first, "state"), "1");
    EXPECT_EQ(json_text(list.get(), "maxIPCNums"), "32");
    EXPECT_EQ(journal_count(3201, 1), 1);
}

// Pages send JSON in the query with only the quotes escaped; lighttpd must not re-encode the
// braces (webcgi decodes "%22" and nothing else).
TEST_F(DemoRecorder, JsonQueryReachesWebcgiAsThePageSentIt) {
    http_answer answer = get("/2000?{%22chnid%22:2}", login("admin", kAdminPassword));
    json_ptr camera = parse_json(answer.body);
    ASSERT_TRUE(camera) << answer.status << " " << answer.body;
    EXPECT_EQ(json_text(camera.get(), "id"), "2") << answer.body;
}

TEST_F(DemoRecorder, RefusesRequestsWithoutSessionOrRight) {
    std::string admin = login("admin", kAdminPassword);
    nvrtest::process_outcome added =
        nvrtest::run_process({nvrtest::bin_path("nvrdb"), "--root", root_, "user", "add", "viewer",
                              "--type", "1", "--no-rights"},
                             {}, std::string(kViewerPassword) + "\n");
    ASSERT_EQ(added.exit_status, 0) << added.err;
    std::string viewer = login("viewer", kViewerPassword);
    std::string before = post_json("/2000", "{\"chnid\":0}", admin).body;

    struct refused_case {
        const char* what;
        const char* method;
        const char* path;
        std::string cookies;
        int status;
    };
    const refused_case cases[] = {
        {"live list without cookies", "GET", "/2001", "", 401},
        {"live list with an unknown session", "GET", "/2001",
         "sessionId=12345678901234567890123456789012; userName=admin", 401},
        {"live list with the session of another user name", "GET", "/2001",
         admin.substr(0, admin.find(';')) + "; userName=viewer", 401},
        {"camera edit without cookies", "POST", "/2003", "", 401},
        {"camera edit by a user without the camera right", "POST", "/2003", viewer, 403},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.what);
        http_answer answer = std::strcmp(c.method, "GET") == 0
                                 ? get(c.path, c.cookies)
                                 : post_json(c.path, kCameraEdit, c.cookies);
        EXPECT_EQ(answer.status, c.status) << answer.headers << answer.body;
    }
    // No handler ran: the daemon heard nothing and the camera is as it was.
    EXPECT_EQ(journal_count(3201, 0), 0);
    EXPECT_EQ(journal_count(1203, 0), 0);
    EXPECT_EQ(post_json("/2000", "{\"chnid\":0}", admin).body, before);
}

TEST_F(DemoRecorder, MultipartUploadReachesTmpOnlyWithSession) {
    // Binary content with line ends and text that looks like a part delimiter.
    std::string content;
    for (int i = 0; content.size() < 300 * 1024; ++i) {
        content += static_cast<char>(i * 7);
        if (i % 997 == 0) content += "\r\n--boundary\r\n--";
    }
    std::string upload = dir_ + "/clip.bin";
    std::ofstream(upload, std::ios::binary) << content;
    auto send_upload = [&](const std::string& cookies) {
        return curl({"-b", cookies, "-F", "file=@" + upload + ";filename=clip.bin",
                     url("/2003?param:abc")});
    };
    auto tmp_files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ + "/tmp")) {
            names.push_back(entry.path().filename());
        }
        return names;
    };

    // Refused before the body is read: nothing reaches the recorder's disk.
    EXPECT_EQ(send_upload("").status, 401);
    EXPECT_EQ(tmp_files(), std::vector<std::string>{});

    // With a session the file arrives whole under its base name; no temporary file is left.
    send_upload(login("admin", kAdminPassword));
    EXPECT_EQ(tmp_files(), std::vector<std::string>{"clip.bin"});
    EXPECT_TRUE(read_file(root_ + "/tmp/clip.bin") == content) << "upload arrived changed";
}

TEST_F(DemoRecorder, SecondStartSaysItIsRunning) {
    std::string second_output = dir_ + "/second.out";
    pid_t second = spawn_run_demo(free_loopback_port(), second_output);
    ASSERT_GT(second, 0);
    int status = 0;
    waitpid(second, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_NE(read_file(second_output).find("already running"), std::string::npos)
        << read_file(second_output);
    // The first one is untouched.
    EXPECT_EQ(curl({url("/")}).status, 200);
    EXPECT_TRUE(fs::exists(root_ + "/login.json"));
}

TEST_F(DemoRecorder, CtrlCStopsEverythingItStarted) {
    EXPECT_EQ(stop(SIGINT), 130);
    EXPECT_NE(output().find("demo recorder stopped"), std::string::npos) << output();
    for (pid_t service : services_) EXPECT_FALSE(service_alive(service, root_)) << service;
    EXPECT_FALSE(port_accepts(port_));
    EXPECT_FALSE(fs::exists(root_ + "/var/run/qxsocket"));
}

}  // namespace
