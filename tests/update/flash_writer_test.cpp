// Flash writer: the page path with bad blocks, failing pages and short partitions, the plain
// path for the boot loader, and the simulated flash under them.
#include "update/crc.h"
#include "update/flash_writer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/mtd/mtd.h"
#include "tests/update/layer_test.h"
#include "update/part_table.h"

namespace updtest {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// This is the NAND erase block, 128 KiB; the bad-block offsets below are multiples of it.
constexpr uint32_t block = 0x20000;
// The upgrade file's path inside the simulated root; job_for writes it, and every writer call
// reads the image from it.
constexpr const char* upgrade = "/dev/shm/updateFM.bin";

class flash_writer_test : public layer_test {
  protected:
    void SetUp() override {
        layer_test::SetUp();
        install_eraseall(root().path());
        make_env_device(host("/dev/mtd1"),
                        env_copy({part_record("fs2", version_of(72, 9, 0, 1), 100, 0x07E20101),
                                  "bootargs=ubi.mtd=fs1", "bootcmd=nand read ker1"},
                                 4),
                        env_copy({}, 0, false));
    }

    // Places an upgrade file with one image in slot 2 and returns the job for it.
    upd::write_job job_for(const std::string& image, const char* device, const char* partition) {
        write_file(host(upgrade), build_upgrade({{2, "fs", image, version_of(72, 9, 0, 12)}}));
        upd::write_job job{};
        std::strcpy(job.device, device);
        std::strcpy(job.partition, partition);
        job.offset = 2048;
        job.size = static_cast<uint32_t>(image.size());
        job.version = version_of(72, 9, 0, 12);
        // 2019 << 16 | 3 << 8 | 7 is 0x07E30307, the date value the stored records show.
        job.date = 2019u << 16 | 3 << 8 | 7;
        // A CRC from seed 0 over the whole image; the writer prints its own CRC, and hex_crc
        // formats this one for comparison.
        job.crc32 = upd::crc32_update(0, image.data(), image.size());
        job.enabled = 1;
        return job;
    }

    struct outcome {
        int result;
        std::string out;
        std::string err;
    };
    template <typename Writer>
    outcome run(Writer writer, const upd::write_job& job) {
        upd::boot_env env;
        EXPECT_EQ(env.load(), 0);
        CaptureStdout();
        CaptureStderr();
        int result = writer(env, upgrade, job);
        return {result, GetCapturedStdout(), GetCapturedStderr()};
    }
    outcome write_pages(const upd::write_job& job) { return run(upd::write_partition, job); }

    // The partition's good blocks in order, as the boot loader reads an image back.
    std::string good_blocks(const std::string& device, const std::set<uint32_t>& bad,
                            size_t length) {
        std::string flash = read_file(host(device)), data;
        // Walks the partition a block at a time, skipping offsets listed as bad, until length
        // bytes are collected, then trims to length.
        for (uint32_t at = 0; at < flash.size() && data.size() < length; at += block) {
            if (!bad.count(at)) data += flash.substr(at, block);
        }
        return data.substr(0, length);
    }

    std::string record(const char* name) {
        // Reads copy B at 0x10000. Setup leaves it empty, and a successful Set writes this copy
        // first, so a record here shows the writer stored one.
        return env_entries(read_file(host("/dev/mtd1")).substr(0x10000 * 1, 0x10000))[name];
    }
    std::string hex_crc(const std::string& data) {
        char text[32];
        std::snprintf(text, sizeof text, "image_crc = 0x%08x\n", crc_of(data));
        return text;
    }
};

TEST_F(flash_writer_test, partial_last_page_is_padded_and_record_stored) {
    // The flash is prefilled with pattern data so that erased and padded areas stand out as 0xFF.
    make_flash(host("/dev/mtd7"), {"nand", 4 * block, block, 2048, 64, {}}, pattern(4 * block, 9));
    // 2049 bytes need two 2048-byte pages; the second holds one image byte and 2047 bytes of
    // padding.
    std::string image = pattern(2049, 1);
    outcome got = write_pages(job_for(image, "/dev/mtd7", "fs2"));
    ASSERT_EQ(got.result, 0) << got.out << got.err;
    std::string flash = read_file(host("/dev/mtd7"));
    EXPECT_EQ(flash.substr(0, 2049), image);
    EXPECT_EQ(flash.substr(2049, 2047), std::string(2047, '\xFF'));
    // Block 0 is erased in full, so everything after the second page reads 0xFF where the pattern
    // used to be.
    EXPECT_EQ(flash.substr(4096, block - 4096), std::string(block - 4096, '\xFF'));  // erased
    // image_length is printed in hex: 0x801 is 2049.
    EXPECT_NE(got.out.find("image_length = 0x00000801\n" + hex_crc(image)), std::string::npos);
    // ver 0x4809000c is version_of(72, 9, 0, 12) with one byte per number; size is the image
    // length, not the padded length.
    EXPECT_EQ(record("fs2"), "name:fs2\tver:0x4809000c\tsize:2049\tdate:0x07e30307 ");
}

TEST_F(flash_writer_test, bad_blocks_and_failing_pages_move_data_to_next_good_block) {
    struct bad_case {
        const char* name;
        std::vector<std::string> faults;
        std::set<uint32_t> bad_after;
        const char* message;
    };
    // The image is 3 blocks and 5000 bytes, so it needs four good blocks out of eight. In the
    // read-back case, 0x41000 is the third page of block 2. In the both case, block 1 is bad and
    // 0x40800, the second page of block 2, reads wrong, so the data lands in blocks 0, 3, 4 and 5.
    const bad_case cases[] = {
        {"marked bad",
         {"bad=0x40000"},
         {0x40000},
         "Bad block at 40000, 1 block(s) from 40000 will be skipped\n"},
        // The third page of block 2 reads back wrong: the block is retired, its two good pages
        // are written again in block 3.
        {"read-back error", {"read_error_page=0x41000"}, {0x40000}, nullptr},
        {"both", {"bad=0x20000", "read_error_page=0x40800"}, {0x20000, 0x40000}, nullptr},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        make_flash(host("/dev/mtd7"), {"nand", 8 * block, block, 2048, 64, c.faults});
        std::string image = pattern(3 * block + 5000, 2);
        outcome got = write_pages(job_for(image, "/dev/mtd7", "fs2"));
        ASSERT_EQ(got.result, 0) << got.out << got.err;
        if (c.message) {
            EXPECT_NE(got.out.find(c.message), std::string::npos) << got.out;
        }
        // The running CRC describes what is on flash, even after a block was retired.
        EXPECT_NE(got.out.find(hex_crc(image)), std::string::npos) << got.out;
        // Reading the good blocks back as the boot loader would returns the image, so no retired
        // block holds part of it.
        EXPECT_EQ(crc_of(good_blocks("/dev/mtd7", c.bad_after, image.size())), crc_of(image));
        // Retired blocks stay bad for the next run.
        for (uint32_t bad : c.bad_after) {
            // A fresh read-only handle still sees the marks, so they live on the simulated device
            // and not just in the writer's memory.
            auto flash = nvr::mtd::open("/dev/mtd7", nvr::mtd::access::read_only);
            ASSERT_TRUE(flash);
            EXPECT_EQ(flash->block_is_bad(bad), 1);
        }
    }
}

TEST_F(flash_writer_test, failures_leave_the_record_alone) {
    struct failure_case {
        const char* name;
        geometry geo;
        size_t image_size;
        const char* out;
        const char* err;
    };
    // Out of good blocks: blocks 1 and 3 are bad, leaving two, but 2 * block + 1 needs three.
    // Write error: the third page of block 0 fails to program. Too big: 2 * block + 2048 is 264192
    // bytes against a 262144-byte device. Erase fails: the fault is in block 1 although 10000
    // bytes fit in block 0.
    const failure_case cases[] = {
        {"out of good blocks",
         {"nand", 4 * block, block, 2048, 64, {"bad=0x20000", "bad=0x60000"}},
         2 * block + 1,
         nullptr,
         "Data was only partially written due to error\n"},
        {"write error",
         {"nand", 4 * block, block, 2048, 64, {"write_error_page=0x1000"}},
         10000,
         nullptr,
         "Data was only partially written due to error\n"},
        {"4096-byte pages",
         {"nand", 4 * block, block, 4096, 128, {}},
         10000,
         "Unknown flash (not normal NAND)\n",
         nullptr},
        {"too big",
         {"nand", 2 * block, block, 2048, 64, {}},
         2 * block + 2048,
         "Image 264192 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size 262144 bytes\n",
         "Input file does not fit into device"},
        {"erase fails",
         {"nand", 4 * block, block, 2048, 64, {"erase_error_block=0x20000"}},
         10000,
         "Fail on erase mtd device!\n",
         nullptr},
    };
    // Read once, because the fs2 record from setup must survive every failure case.
    const std::string before = record("fs2");
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        make_flash(host("/dev/mtd7"), c.geo);
        outcome got = write_pages(job_for(pattern(c.image_size, 4), "/dev/mtd7", "fs2"));
        EXPECT_EQ(got.result, -1);
        if (c.out) {
            EXPECT_NE(got.out.find(c.out), std::string::npos) << got.out;
        }
        if (c.err) {
            EXPECT_NE(got.err.find(c.err), std::string::npos) << got.err;
        }
        // A failed write never updates the environment record.
        EXPECT_EQ(record("fs2"), before);
    }
}

// The image is written a block at a time; an upgrade file that ends before the job does stops
// the write with the message for the page it ended in.
TEST_F(flash_writer_test, input_ending_early_stops_with_partial_write) {
    struct short_case {
        const char* name;
        uint32_t image_size;
        uint32_t missing;  // bytes the job claims beyond the end of the file
        const char* out;
        const char* err;
    };
    // block + 4096 is a whole number of pages, so the read past the end of the file returns
    // nothing. block + 4096 + 100 ends 100 bytes into a page, so the last read comes back short.
    const short_case cases[] = {
        {"ends at a page boundary", block + 4096, 100, "read file return 0 size!\n", nullptr},
        {"ends inside a page", block + 4096 + 100, 2048, nullptr, "File I/O error on input file"},
    };
    const std::string before = record("fs2");
    for (const short_case& c : cases) {
        SCOPED_TRACE(c.name);
        make_flash(host("/dev/mtd7"), {"nand", 4 * block, block, 2048, 64, {}});
        upd::write_job job = job_for(pattern(c.image_size, 3), "/dev/mtd7", "fs2");
        // The job now claims more bytes than the file holds, so the writer runs out of input part
        // way.
        job.size += c.missing;
        outcome got = write_pages(job);
        EXPECT_EQ(got.result, -1);
        if (c.out) {
            EXPECT_NE(got.out.find(c.out), std::string::npos) << got.out;
        }
        if (c.err) {
            EXPECT_NE(got.err.find(c.err), std::string::npos) << got.err;
        }
        EXPECT_NE(got.err.find("Data was only partially written due to error\n"),
                  std::string::npos);
        // No CRC line is printed when the input ends early.
        EXPECT_EQ(got.out.find("image_crc"), std::string::npos);
        EXPECT_EQ(record("fs2"), before);
    }
}

TEST_F(flash_writer_test, boot_loader_written_verified_and_recorded) {
    // NOR flash of 256 KiB in all, with 64 KiB erase blocks and single-byte programming.
    geometry nor{"nor", 0x40000, 0x10000, 1, 0, {}};
    make_flash(host("/dev/mtd0"), nor, pattern(0x40000, 5));
    // 3 * 10240 + 77 = 30797 bytes, which fits inside the first erase block.
    std::string image = pattern(3 * 10240 + 77, 6);
    outcome got = run(upd::write_bootloader, job_for(image, "/dev/mtd0", "uboot"));
    ASSERT_EQ(got.result, 0) << got.out << got.err;
    std::string flash = read_file(host("/dev/mtd0"));
    EXPECT_EQ(flash.substr(0, image.size()), image);
    // The rest of that block reads 0xFF after the erase, while 0x10000 onward keeps the old
    // pattern, so only the block the image needs is erased.
    EXPECT_EQ(flash.substr(image.size(), 0x10000 - image.size()),
              std::string(0x10000 - image.size(), '\xFF'));
    EXPECT_EQ(flash.substr(0x10000), pattern(0x40000, 5).substr(0x10000));  // beyond the range
    EXPECT_EQ(record("uboot"), "name:uboot\tver:0x4809000c\tsize:30797\tdate:0x07e30307 ");
}

TEST_F(flash_writer_test, boot_loader_refusals) {
    struct refusal {
        const char* name;
        geometry geo;
        size_t image_size;
        const char* out;
        const char* err;
    };
    // Larger: 0x20001 exceeds the 0x20000 partition by one byte. Read back differs: the fault at
    // 0x2800 lies inside the 30000-byte image. Erase fails: 0x10001 bytes need two erase blocks,
    // hence the reported range 0x0 to 0x20000.
    const refusal cases[] = {
        {"larger than partition",
         {"nor", 0x20000, 0x10000, 1, 0, {}},
         0x20001,
         "The image length > mtd size ! \n",
         nullptr},
        {"read back differs",
         {"nor", 0x40000, 0x10000, 1, 0, {"read_error_page=0x2800"}},
         30000,
         "File does not seem to match flash data. \n",
         "Data was only partially written due to error\n"},
        {"erase fails",
         {"nor", 0x40000, 0x10000, 1, 0, {"erase_error_block=0x10000"}},
         0x10001,
         nullptr,
         "Fail erasing blocks from 0x00000000-0x00020000 on /dev/mtd0 \n"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // The old contents fill the whole device so that an untouched partition can be compared
        // byte for byte.
        std::string old = pattern(c.geo.size, 8);
        make_flash(host("/dev/mtd0"), c.geo, old);
        outcome got =
            run(upd::write_bootloader, job_for(pattern(c.image_size, 7), "/dev/mtd0", "uboot"));
        EXPECT_EQ(got.result, -1);
        if (c.out) {
            EXPECT_NE(got.out.find(c.out), std::string::npos) << got.out;
        }
        if (c.err) {
            EXPECT_NE(got.err.find(c.err), std::string::npos) << got.err;
        }
        // Only the size refusal must leave flash unchanged; the other two fail after erasing or
        // programming.
        if (std::string(c.name) == "larger than partition") {
            EXPECT_EQ(read_file(host("/dev/mtd0")), old);  // refused before erasing
        }
        // Setup stores no uboot record, and a refusal must not add one.
        EXPECT_EQ(record("uboot"), "");
    }
}

TEST_F(flash_writer_test, simulated_flash_behaves_like_flash) {
    make_flash(host("/dev/mtd7"), {"nand", 2 * block, block, 2048, 64, {}});
    auto flash = nvr::mtd::open("/dev/mtd7", nvr::mtd::access::read_write);
    ASSERT_TRUE(flash);
    // Programming without an erase only clears bits: 0x0F then 0xF5 leaves 0x0F & 0xF5 = 0x05.
    std::string page(2048, '\x0F');
    ASSERT_EQ(flash->pwrite(page.data(), page.size(), 0), 2048);
    std::string other(2048, '\xF5');
    ASSERT_EQ(flash->pwrite(other.data(), other.size(), 0), 2048);  // not erased in between
    char back[2048];
    ASSERT_EQ(flash->pread(back, sizeof back, 0), 2048);
    EXPECT_EQ(std::string(back, 2048), std::string(2048, '\x05'));  // only bits cleared
    // A program must start at a page boundary.
    EXPECT_EQ(flash->pwrite(page.data(), page.size(), 100), -1);    // not at a page start
    // An erase must cover whole blocks.
    EXPECT_EQ(flash->erase(0, 100), -1);
    ASSERT_EQ(flash->erase(0, block), 0);
    ASSERT_EQ(flash->pread(back, sizeof back, 0), 2048);
    EXPECT_EQ(std::string(back, 2048), std::string(2048, '\xFF'));
    // Marking offset block + 5 marks the whole block that holds it, so programs and erases at
    // block are refused.
    ASSERT_EQ(flash->mark_bad(block + 5), 0);
    EXPECT_EQ(flash->pwrite(page.data(), page.size(), block), -1);
    EXPECT_EQ(flash->erase(block, block), -1);
    // Dropping the handle and reopening read-only shows that the bad mark is kept on the device.
    flash.reset();
    auto reopened = nvr::mtd::open("/dev/mtd7", nvr::mtd::access::read_only);
    EXPECT_EQ(reopened->block_is_bad(block), 1);
    EXPECT_EQ(reopened->block_is_bad(0), 0);

    // A power cut kills the process right after the configured operation.
    add_description_line(host("/dev/mtd7"), "power_cut_after=2");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child runs a three-page program; the cut must kill it with a signal before _exit is
    // reached.
    if (child == 0) {
        auto cut = nvr::mtd::open("/dev/mtd7", nvr::mtd::access::read_write);
        std::string zeros(3 * 2048, '\0');
        cut->pwrite(zeros.data(), zeros.size(), 0);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    std::string flash_now = read_file(host("/dev/mtd7"));
    // Each page counts as one operation: with power_cut_after=2, two pages are programmed and the
    // third, erased earlier, stays 0xFF.
    EXPECT_EQ(flash_now.substr(0, 4096), std::string(4096, '\0'));
    EXPECT_EQ(flash_now.substr(4096, 2048), std::string(2048, '\xFF'));
}

// A program of several pages that meets a fault programs the pages before it and fails the
// whole call, as the MTD character device does.
TEST_F(flash_writer_test, simulated_program_stops_at_a_fault_part_way) {
    const std::string zeros(3 * 2048, '\0');
    for (const char* fault : {"write_error_page=0x21000", "bad=0x40000"}) {
        SCOPED_TRACE(fault);
        // Three pages, the third failing or lying in the bad block.
        const uint32_t start = std::string(fault).rfind("bad", 0) == 0 ? 0x3F000 : 0x20000;
        make_flash(host("/dev/mtd7"), {"nand", 4 * block, block, 2048, 64, {fault}});
        auto flash = nvr::mtd::open("/dev/mtd7", nvr::mtd::access::read_write);
        ASSERT_TRUE(flash);
        // Cleared so that only this call can leave EIO behind.
        errno = 0;
        EXPECT_EQ(flash->pwrite(zeros.data(), zeros.size(), start), -1);
        EXPECT_EQ(errno, EIO);
        flash.reset();
        std::string chip = read_file(host("/dev/mtd7"));
        // The pages before the fault keep their data and the faulting page stays erased, even
        // though the whole call returned -1.
        EXPECT_TRUE(chip.substr(start, 2 * 2048) == std::string(2 * 2048, '\0'));
        EXPECT_TRUE(chip.substr(start + 2 * 2048, 2048) == std::string(2048, '\xFF'));
    }
}

}  // namespace
}  // namespace updtest
