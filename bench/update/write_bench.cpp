// Page-path write of a 64 MiB image to a simulated NAND partition (erase tool, page writes,
// read-back compare, running CRC, partition record), against `cp` of the same upgrade file.
//
//   update_write_bench [WORK_DIR] [ROUNDS]
//
// WORK_DIR (default /dev/shm) gets a temporary recorder root. Each of ROUNDS (default 5) rounds
// runs the write, then `cp`, then the erase tool alone; the median, best and worst of each are
// reported, in wall time and in CPU time (user + system, children included). The machine this
// runs on is shared: medians and CPU times move less with its load than single runs do.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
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

// Wall time and CPU time (this process and its waited-for children) of one timed step.
struct clock_pair {
    double wall;
    double cpu;
};

double cpu_seconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        for (const timeval& t : {usage.ru_utime, usage.ru_stime})
            total += t.tv_sec + t.tv_usec / 1e6;
    }
    return total;
}

class stopwatch {
  public:
    stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(cpu_seconds()) {}
    clock_pair read() const {
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(),
                cpu_seconds() - cpu_};
    }

  private:
    std::chrono::steady_clock::time_point wall_;
    double cpu_;
};

struct summary {
    double median, best, worst;
};

summary summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// A fast write is worth nothing unless the partition then holds the image.
bool flash_holds(const std::string& path, const std::string& image) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::string flash(image.size(), '\0');
    size_t got = std::fread(flash.data(), 1, flash.size(), file);
    std::fclose(file);
    return got == image.size() && flash == image;
}

// The erase tool stand-in is this program under the name "flash_eraseall".
bool called_as_erase_tool(const char* argv0) {
    const char* slash = std::strrchr(argv0, '/');
    return std::strcmp(slash ? slash + 1 : argv0, "flash_eraseall") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (called_as_erase_tool(argv[0])) {
        if (argc < 2) return 1;
        nvr::mtd::set_sim_power_cut_enabled(false);
        return nvr::mtd::erase_all_good_blocks(argv[argc - 1]) == 0 ? 0 : 1;
    }
    std::string work = argc > 1 ? argv[1] : "/dev/shm";
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string root_template = work + "/nvrbench.XXXXXX";
    if (!mkdtemp(root_template.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = root_template;
    setenv("NVR_ROOT", root.c_str(), 1);

    // The stand-in is a link to this program, not a shell script: the writer's cost, not the
    // shell's start-up, is what is measured.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return 1;
    std::filesystem::create_directories(root + "/usr/sbin");
    if (symlink(self, (root + "/usr/sbin/flash_eraseall").c_str()) != 0) {
        std::perror("symlink");
        return 1;
    }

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

    std::vector<double> write_wall, write_cpu, cp_wall, cp_cpu, cp_sync_wall, cp_sync_cpu,
        erase_wall, erase_cpu;
    for (int round = 0; round < rounds; ++round) {
        upd::boot_env env;
        if (env.load() != 0) return 1;
        fflush(stdout);
        int saved = dup(STDOUT_FILENO);  // the writer's progress lines are not part of the figure
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        stopwatch write_clock;
        int result = upd::write_partition(env, "/dev/shm/updateFM.bin", job);
        clock_pair took = write_clock.read();
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(null);
        if (result != 0) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        write_wall.push_back(took.wall);
        write_cpu.push_back(took.cpu);
        if (round == 0 && !flash_holds(root + "/dev/mtd7", upgrade.substr(2048))) {
            std::fprintf(stderr, "the partition does not hold the image\n");
            return 1;
        }

        std::string copy = root + "/copy.bin";
        unlink(copy.c_str());
        stopwatch cp_clock;
        if (nvr::run_argv({"cp", root + "/dev/shm/updateFM.bin", copy}) != 0) return 1;
        took = cp_clock.read();
        cp_wall.push_back(took.wall);
        cp_cpu.push_back(took.cpu);
        // The writer ends with a sync; on a disk that flushes the chip's file, so a copy that is
        // as durable is the fairer reference there.
        sync();
        took = cp_clock.read();
        cp_sync_wall.push_back(took.wall);
        cp_sync_cpu.push_back(took.cpu);

        // The erase tool on its own, to show what share of the write it takes.
        stopwatch erase_clock;
        if (nvr::run_argv({upd::erase_tool, "/dev/mtd7"}) != 0) return 1;
        took = erase_clock.read();
        erase_wall.push_back(took.wall);
        erase_cpu.push_back(took.cpu);
    }
    std::filesystem::remove_all(root);

    const double mib = image_size / 1048576.0;
    summary write = summarise(write_wall), cp = summarise(cp_wall), erase = summarise(erase_wall);
    summary write_c = summarise(write_cpu), cp_c = summarise(cp_cpu),
            erase_c = summarise(erase_cpu);
    summary cp_sync = summarise(cp_sync_wall), cp_sync_c = summarise(cp_sync_cpu);
    std::printf("work dir %s, %d rounds; seconds as median (best-worst)\n", work.c_str(), rounds);
    std::printf("%-20s %-24s %-24s %s\n", "", "wall", "cpu", "MiB/s of image (median)");
    auto line = [&](const char* name, const summary& wall, const summary& cpu, bool rate) {
        char w[64], c[64];
        std::snprintf(w, sizeof w, "%.3f (%.3f-%.3f)", wall.median, wall.best, wall.worst);
        std::snprintf(c, sizeof c, "%.3f (%.3f-%.3f)", cpu.median, cpu.best, cpu.worst);
        std::printf("%-20s %-24s %-24s", name, w, c);
        if (rate) std::printf(" %.0f", mib / wall.median);
        std::printf("\n");
    };
    line("page-path write", write, write_c, true);
    line("  erase tool alone", erase, erase_c, false);
    line("cp of upgrade file", cp, cp_c, true);
    line("cp, then sync", cp_sync, cp_sync_c, true);
    std::printf("write / cp          %.2fx wall, %.2fx cpu (medians; goal: within 3x)\n",
                write.median / cp.median, write_c.median / cp_c.median);
    std::printf("write / (cp, sync)  %.2fx wall\n", write.median / cp_sync.median);
    return 0;
}
