// Page-path write of a 64 MiB image to a simulated NAND partition (erase tool, page writes,
// read-back compare, running CRC, partition record), against `cp` of the same upgrade file.
//
//   update_write_bench [WORK_DIR] [ROUNDS]
//
// WORK_DIR (default /dev/shm) gets a temporary recorder root; the best of ROUNDS (default 3)
// runs is reported for each side.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/process.h"
#include "platform/mtd/mtd_sim.h"
#include "update/boot_env.h"
#include "update/flash_writer.h"

namespace {

constexpr uint32_t image_size = 64u << 20;
constexpr uint32_t partition_size = 72u << 20;
constexpr uint32_t env_block = 0x10000;

void write_file(const std::string& path, const std::string& content, const char* description) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    if (description) {
        FILE* desc = std::fopen((path + ".sim").c_str(), "w");
        std::fputs(description, desc);
        std::fclose(desc);
    }
}

void put32(std::string& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
}

// An environment copy holding only a serial byte and a valid CRC.
std::string empty_env_copy() {
    std::string copy(env_block, '\0');
    copy[env_block - 1] = 1;
    put32(copy, 0,
          static_cast<uint32_t>(
              crc32(0, reinterpret_cast<const Bytef*>(copy.data()) + 4, env_block - 4)));
    return copy;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--eraseall") == 0) {
        nvr::mtd::set_sim_power_cut_enabled(false);
        return nvr::mtd::erase_all_good_blocks(argv[2]) == 0 ? 0 : 1;
    }
    std::string work = argc > 1 ? argv[1] : "/dev/shm";
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string root_template = work + "/nvrbench.XXXXXX";
    if (!mkdtemp(root_template.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = root_template;
    setenv("NVR_ROOT", root.c_str(), 1);

    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return 1;
    write_file(root + "/usr/sbin/flash_eraseall",
               std::string("#!/bin/sh\nexec \"") + self + "\" --eraseall \"$@\"\n", nullptr);
    chmod((root + "/usr/sbin/flash_eraseall").c_str(), 0755);

    // Upgrade file: header with one "fs" entry, then 64 MiB of data.
    std::string upgrade(2048 + image_size, '\0');
    uint32_t state = 1;
    for (size_t i = 2048; i < upgrade.size(); ++i) {
        state = state * 1103515245u + 12345u;
        upgrade[i] = static_cast<char>(state >> 16);
    }
    put32(upgrade, 2 * 80 + 0, 2048);
    put32(upgrade, 2 * 80 + 4, image_size);
    std::memcpy(&upgrade[2 * 80 + 24], "fs", 2);
    write_file(root + "/dev/shm/updateFM.bin", upgrade, nullptr);
    write_file(root + "/dev/mtd1", empty_env_copy() + empty_env_copy(),
               "type=nand\nerasesize=0x10000\nwritesize=2048\noobsize=64\n");
    write_file(root + "/dev/mtd7", std::string(partition_size, '\xFF'),
               "type=nand\nerasesize=0x20000\nwritesize=2048\noobsize=64\n");

    upd::write_job job{};
    std::strcpy(job.device, "/dev/mtd7");
    std::strcpy(job.partition, "fs2");
    job.offset = 2048;
    job.size = image_size;
    job.enabled = 1;

    double best_write = 1e9, best_cp = 1e9, best_erase = 1e9;
    for (int round = 0; round < rounds; ++round) {
        upd::boot_env env;
        if (env.load() != 0) return 1;
        fflush(stdout);
        int saved = dup(STDOUT_FILENO);  // the writer's progress lines are not part of the figure
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        auto start = std::chrono::steady_clock::now();
        int result = upd::write_partition(env, "/dev/shm/updateFM.bin", job);
        double took = seconds_since(start);
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(null);
        if (result != 0) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        best_write = std::min(best_write, took);

        std::string copy = root + "/copy.bin";
        unlink(copy.c_str());
        start = std::chrono::steady_clock::now();
        if (nvr::run_argv({"cp", root + "/dev/shm/updateFM.bin", copy}) != 0) return 1;
        best_cp = std::min(best_cp, seconds_since(start));

        // The erase tool on its own, to show what share of the write it takes.
        start = std::chrono::steady_clock::now();
        if (nvr::run_argv({upd::erase_tool, "/dev/mtd7"}) != 0) return 1;
        best_erase = std::min(best_erase, seconds_since(start));
    }
    std::filesystem::remove_all(root);

    const double mib = image_size / 1048576.0;
    std::printf("work dir            %s\n", work.c_str());
    std::printf("page-path write     %.3f s  %.1f MiB/s\n", best_write, mib / best_write);
    std::printf("  of which erase    %.3f s  (erase tool stand-in, 72 MiB partition)\n",
                best_erase);
    std::printf("cp of upgrade file  %.3f s  %.1f MiB/s\n", best_cp, mib / best_cp);
    std::printf("write / cp          %.2fx (goal: within 3x)\n", best_write / best_cp);
    return 0;
}
