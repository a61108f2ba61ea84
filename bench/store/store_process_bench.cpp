// Spawns each program once per iteration and waits for it: the wall time of a whole process.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/store/records.h"

extern char** environ;

namespace {

std::string g_root;

int run(const std::string& program) {
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void spawn_loop(benchmark::State& state, const char* name) {
    std::string program = std::string(NVR_BIN_DIR) + "/" + name;
    for (auto _ : state) {
        if (run(program) != 0) {
            state.SkipWithError("program failed");
            break;
        }
    }
}

void BM_MinimalProcess(benchmark::State& state) {
    spawn_loop(state, "bench_minimal_process");
}
void BM_StoreReadProcess(benchmark::State& state) {
    spawn_loop(state, "bench_store_read_process");
}
void BM_RawSqliteProcess(benchmark::State& state) {
    spawn_loop(state, "bench_raw_sqlite_process");
}

BENCHMARK(BM_MinimalProcess)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_StoreReadProcess)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RawSqliteProcess)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/nvrbench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    g_root = pattern;
    setenv("NVR_ROOT", g_root.c_str(), 1);  // before the store maps any path; children inherit it
    if (store_init(kStoreMainDb) != 0) {
        std::fprintf(stderr, "store_init: %s\n", store_last_message());
        return 1;
    }
    // On the recorder the core daemon keeps the store open, so a request never is the first
    // connection (which would rebuild the WAL index). This process plays that part.
    camera_record camera{};
    if (read_camera(kStoreMainDb, &camera, 0) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    store_close_all();
    std::filesystem::remove_all(g_root);
    return 0;
}
