// Whole-process cost of one store-only request: `webcgi` answering the user list "/6070"
// (admission by session, store open, read of the user table, JSON answer) against
// bench_startup_baseline, a minimal C program that parses a JSON body with json-c and reads the
// same rows with SQLite. Runs both alternately and reports medians of wall and CPU time.
//
//   build/bin/startup_bench [runs]      (default 300)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/harness/session_login.h"

extern char** environ;

namespace {

// One spawned run: wall milliseconds from spawn to reap, and the child's user plus system CPU
// milliseconds.
struct sample {
    double wall_ms;
    double cpu_ms;
};

// argv[0] is the full program path, because posix_spawn does not search PATH. The child gets only
// env, and its answer goes to /dev/null so printing to the terminal is not timed.
sample run_once(const std::string& program, const std::vector<std::string>& env) {
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    // Seconds are scaled up and microseconds down; for example, 1500 µs of user time plus 500 µs
    // of system time gives 2.0 ms.
    double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return {wall, cpu};
}

// Takes a copy so the sort leaves the caller's vector alone; with an even count it returns the
// upper middle value, for example index 2 of 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    nvrtest::temp_root root;
    // Logs in as administrator inside the temporary root; an empty cookie means no session, and
    // the run stops.
    std::string cookie = nvrtest::admin_cookie(root);
    if (cookie.empty()) {
        std::fprintf(stderr, "startup_bench: login failed\n");
        return 1;
    }
    // Both programs get the same JSON: webcgi through QUERY_STRING, the baseline through
    // BENCH_BODY.
    const std::string body = "{\"id\":0}";
    std::vector<std::string> webcgi_env = {"NVR_ROOT=" + root.path(), "REQUEST_METHOD=GET",
                                           "PATH_INFO=/6070", "QUERY_STRING=" + body,
                                           "HTTP_COOKIE=" + cookie, "REMOTE_ADDR=127.0.0.1"};
    std::vector<std::string> baseline_env = {"NVR_ROOT=" + root.path(), "BENCH_BODY=" + body};
    std::vector<double> webcgi_wall, webcgi_cpu, base_wall, base_cpu;
    // The two programs run alternately, so a slow spell on the machine lands on both series rather
    // than on one.
    for (int i = 0; i < runs; ++i) {
        sample a = run_once(nvrtest::bin_path("webcgi"), webcgi_env);
        sample b = run_once(nvrtest::bin_path("bench_startup_baseline"), baseline_env);
        webcgi_wall.push_back(a.wall_ms);
        webcgi_cpu.push_back(a.cpu_ms);
        base_wall.push_back(b.wall_ms);
        base_cpu.push_back(b.cpu_ms);
    }
    std::printf("%d runs each, medians\n", runs);
    std::printf("webcgi /6070 (static)     wall %6.2f ms  cpu %6.2f ms\n", median(webcgi_wall), median(webcgi_cpu));
    std::printf("C json-c + SQLite         wall %6.2f ms  cpu %6.2f ms\n", median(base_wall), median(base_cpu));
    // A ratio of medians, not the median of per-run ratios.
    std::printf("ratio webcgi / C          wall %6.2f     cpu %6.2f\n", median(webcgi_wall) / median(base_wall),
                median(webcgi_cpu) / median(base_cpu));
    return 0;
}
