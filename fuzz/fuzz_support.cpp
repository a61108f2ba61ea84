/*
 * Gives fuzz targets a private recorder root and controlled standard streams. make_root creates a
 * temporary directory once, with the directories the code expects, points NVR_ROOT at it and
 * removes it at exit. discard_stdout and set_stdin redirect the process's stdout and stdin.
 * check_no_exec stops the run unless program starts fail.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/core/process.h"

namespace nvrfuzz {
namespace {

std::string g_root;

void remove_root() {
    std::error_code ignored;
    if (!g_root.empty()) std::filesystem::remove_all(g_root, ignored);
}

}  // namespace

// Calling it again returns the root made by the first call, so each process has one root and one
// exit handler.
const std::string& make_root() {
    if (!g_root.empty()) return g_root;
    char pattern[] = "/tmp/nvrfuzz.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_root = pattern;
    for (const char* dir : {"/tmp", "/mnt/nand/app", "/mnt/nand2", "/dev/shm", "/var/run",
                            "/proc/net", "/opt/app/www/webfile/json"}) {
        std::filesystem::create_directories(g_root + dir);
    }
    setenv("NVR_ROOT", g_root.c_str(), 1);
    std::atexit(remove_root);
    return g_root;
}

void discard_stdout() {
    std::fflush(stdout);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

void set_stdin(const uint8_t* data, size_t size) {
    // Static, so one memory file serves the whole process; each input truncates it and rewrites it
    // from offset 0.
    static int body = memfd_create("fuzz-stdin", MFD_CLOEXEC);
    if (body < 0 || ftruncate(body, 0) != 0) std::abort();
    if (size && pwrite(body, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    // A fresh descriptor per input: its own file offset, starting at 0.
    int fd = open(("/proc/self/fd/" + std::to_string(body)).c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) std::abort();
    close(fd);
    // Nothing of an earlier input stays in stdio's buffer.
    __fpurge(stdin);
    clearerr(stdin);
}

void check_no_exec() {
    // Fuzzing goes on only if all three ways of starting a program fail; any success aborts.
    if (nvr::run_argv({"/bin/true"}) == 0 || nvr::run_shell("true") == 0 ||
        std::system("true") == 0) {
        std::fprintf(stderr, "fuzz: a program could be started; refusing to fuzz\n");
        std::abort();
    }
}

}  // namespace nvrfuzz
