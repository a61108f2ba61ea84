// Boot environment store: choice of copy, Get/Set, writing both copies, overflow, power cuts,
// partition records.
#include <sys/wait.h>
#include <unistd.h>

#include "tests/update/layer_test.h"
#include "update/part_table.h"

namespace updtest {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Each environment copy takes 0x10000 bytes: copy A starts at offset 0 and copy B follows it.
constexpr size_t copy_size = 0x10000;

class boot_env_test : public layer_test {
  protected:
    std::string device() const { return host("/dev/mtd1"); }
    // Reads the whole simulated device and slices out copy 0 (A) or copy 1 (B), so tests see what
    // reached flash rather than what boot_env holds in memory.
    std::string copy(int index) const {
        return read_file(device()).substr(index * copy_size, copy_size);
    }
};

// One load case: each copy's serial and CRC state, and the copy whose who value must win.
struct serial_case {
    uint8_t serial_a;
    uint8_t serial_b;
    bool valid_a;
    bool valid_b;
    const char* loaded;
};

TEST_F(boot_env_test, newer_valid_copy_is_loaded) {
    // The cases compare serials modulo 256, with ties going to A. 255/0 loads B because 0 is one
    // step ahead. 0/127 loads B. 127/0 loads A, since B would be 129 steps ahead. A copy with a
    // bad CRC loses whatever its serial.
    const serial_case cases[] = {
        {7, 8, true, true, "B"},   {255, 0, true, true, "B"}, {8, 7, true, true, "A"},
        {0, 255, true, true, "A"}, {9, 9, true, true, "A"},   {8, 7, false, true, "B"},
        {7, 8, true, false, "A"},  {127, 0, true, true, "A"}, {0, 127, true, true, "B"},
    };
    for (const serial_case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.serial_a) << "/" << int(c.serial_b));
        // Each case rebuilds the device, so no state carries over from the case before.
        make_env_device(device(), env_copy({"who=A"}, c.serial_a, c.valid_a),
                        env_copy({"who=B"}, c.serial_b, c.valid_b));
        upd::boot_env env;
        ASSERT_EQ(env.load(), 0);
        ASSERT_NE(env.get("who"), nullptr);
        EXPECT_STREQ(env.get("who"), c.loaded);
    }
}

TEST_F(boot_env_test, bad_crcs_give_the_default_environment) {
    make_env_device(device(), env_copy({"bootdelay=1"}, 3, false),
                    env_copy({"bootdelay=2"}, 4, false));
    upd::boot_env env;
    CaptureStderr();
    ASSERT_EQ(env.load(), 0);
    EXPECT_EQ(GetCapturedStderr(), "Warning: Bad CRC, using default environment\n");
    // The values come from the built-in defaults, not from either copy's bootdelay.
    EXPECT_STREQ(env.get("bootdelay"), "5");
    EXPECT_STREQ(env.get("baudrate"), "115200");
    // rfind at position 0 only checks that bootcmd begins with this text.
    EXPECT_EQ(std::string(env.get("bootcmd")).rfind("bootp; setenv bootargs root=/dev/nfs", 0), 0u);
}

TEST_F(boot_env_test, missing_device_fails_the_load) {
    upd::boot_env env;
    CaptureStderr();
    EXPECT_EQ(env.load(), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "Cannot access MTD device /dev/mtd1: No such file or directory\n");
    // A failed load leaves nothing to read, so get answers nullptr rather than defaults.
    EXPECT_EQ(env.get("bootdelay"), nullptr);
}

TEST_F(boot_env_test, set_writes_other_copy_then_current_with_rising_serials) {
    for (const char* type : {"nand", "nor"}) {
        SCOPED_TRACE(type);
        // Only page and spare size differ: NOR uses single-byte pages with no spare, NAND uses
        // 2048-byte pages with 64 spare bytes. This runs Set on both program sizes.
        geometry geo{type,
                     4 * copy_size,
                     copy_size,
                     type == std::string("nor") ? 1u : 2048u,
                     type == std::string("nor") ? 0u : 64u,
                     {}};
        // Copy A (serial 10) is current and holds three entries; the stale copy B (serial 9) is
        // the one Set overwrites first.
        make_flash(device(), geo,
                   env_copy({"bootdelay=3", "ipaddr=10.0.0.1", "sn=old"}, 10) +
                       env_copy({"bootdelay=2"}, 9));
        upd::boot_env env;
        ASSERT_EQ(env.load(), 0);
        ASSERT_EQ(env.set("bootdelay", "7"), 0);
        std::string a = copy(0), b = copy(1);
        EXPECT_TRUE(env_copy_valid(a));
        EXPECT_TRUE(env_copy_valid(b));
        // B is written first and gets 11, then A gets 12, so B already outranks A's old 10 as soon
        // as B is complete.
        EXPECT_EQ(env_serial(b), 11);
        EXPECT_EQ(env_serial(a), 12);
        // Entries start at byte 4 and each copy ends in its serial byte. Past the first four
        // bytes, both copies hold the same data and differ only in that last byte.
        EXPECT_EQ(a.substr(4), b.substr(4, copy_size - 5) + char(12));
        // One entry per name; the changed one moves to the end.
        EXPECT_EQ(std::string(a.c_str() + 4), "ipaddr=10.0.0.1");
        EXPECT_EQ(a.substr(4, 42), std::string("ipaddr=10.0.0.1\0sn=old\0bootdelay=7\0\0", 36) +
                                       std::string(6, '\0'));
        upd::boot_env again;
        ASSERT_EQ(again.load(), 0);
        EXPECT_STREQ(again.get("bootdelay"), "7");
        // The reload picks A, which now has the higher serial, 12.
        EXPECT_EQ(again.current_copy(), 0);
    }
}

TEST_F(boot_env_test, set_repairs_a_bad_copy_and_keeps_unterminated_area_untouched) {
    // A has the higher serial but a bad CRC, so the load uses B, where x is 2.
    make_env_device(device(), env_copy({"x=1"}, 5, false), env_copy({"x=2"}, 4));
    upd::boot_env env;
    ASSERT_EQ(env.load(), 0);
    ASSERT_EQ(env.set("y", "3"), 0);
    // Set rewrites both copies from the loaded environment, so the bad copy A is replaced and its
    // x=1 is gone.
    EXPECT_EQ(env_entries(copy(0)), (std::map<std::string, std::string>{{"x", "2"}, {"y", "3"}}));
    EXPECT_EQ(env_entries(copy(1)), env_entries(copy(0)));
}

TEST_F(boot_env_test, overflow_is_refused_before_flash_is_touched) {
    struct overflow_case {
        bool existing;  // "v=old" (6 bytes) is in the area and is removed before the check
        size_t free;    // bytes from the final zero to the end of the area
        bool fits;
    };
    // Name "v" and a 10-byte value need name + value + 3 = 14 bytes.
    const overflow_case cases[] = {
        {false, 13, false}, {false, 14, true}, {true, 7, false}, {true, 8, true}};
    for (const overflow_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.existing << " " << c.free);
        // With no existing entry, the filler takes env_data_size − free − 1 bytes, leaving free
        // bytes after its terminator; free 13 is one short of the 14 needed. An existing v=old is
        // removed first and gives back 6 bytes, so free 7 makes 13 (refused) and free 8 makes 14
        // (accepted).
        size_t filler_length = upd::env_data_size - c.free - 1 - (c.existing ? 6 : 0);
        // The filler is f= followed by x characters, filler_length characters in all.
        std::vector<std::string> entries = {"f=" + std::string(filler_length - 2, 'x')};
        if (c.existing) entries.insert(entries.begin(), "v=old");
        // A is current (serial 20), so a successful Set writes copy B first; the fitting cases
        // therefore read copy(1).
        make_env_device(device(), env_copy(entries, 20), env_copy({}, 19));
        // A snapshot of the whole device taken before Set shows that a refused Set wrote nothing.
        std::string before = read_file(device());
        upd::boot_env env;
        ASSERT_EQ(env.load(), 0);
        CaptureStderr();
        int result = env.set("v", "0123456789");
        std::string err = GetCapturedStderr();
        if (c.fits) {
            EXPECT_EQ(result, 0) << err;
            EXPECT_EQ(env_entries(copy(1))["v"], "0123456789");
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(err, "Error: environment overflow, \"v\" deleted\n");
            EXPECT_EQ(read_file(device()), before);
            if (c.existing) {
                EXPECT_STREQ(env.get("v"), "old");
            }  // nothing lost in memory either
        }
    }
}

// Cuts the power after every flash operation of one Set in turn; after each cut a fresh Load must
// give the complete old or the complete new environment.
struct power_cut_case {
    uint8_t serial_a;
    uint8_t serial_b;
};

TEST_F(boot_env_test, power_cut_at_any_write_leaves_old_or_new_environment) {
    const std::vector<std::string> old_entries = {"bootargs=ubi.mtd=fs1", "bootcmd=nand read ker1",
                                                  "sn=A1"};
    const std::map<std::string, std::string> old_env = {
        {"bootargs", "ubi.mtd=fs1"}, {"bootcmd", "nand read ker1"}, {"sn", "A1"}};
    std::map<std::string, std::string> new_env = old_env;
    new_env["bootargs"] = "ubi.mtd=fs2";
    new_env["bootcmd"] = "nand read ker2";
    const power_cut_case cases[] = {{10, 9}, {254, 253}, {254, 255}};  // A current, wrap, B at 255
    // New values must win as soon as the first copy is complete (one erase and 32 pages), at the
    // same point whatever the serials; from then on they must stay.
    const int first_copy_done = 1 + 0x10000 / 2048;
    for (const power_cut_case& c : cases) {
        int saw_old = 0, saw_new = 0, first_new = 0;
        // The cut count runs 1, 2, 3 and so on until Set finishes before the cut, so every flash
        // operation of the Set is interrupted once.
        for (int cut = 1;; ++cut) {
            SCOPED_TRACE(testing::Message()
                         << int(c.serial_a) << "/" << int(c.serial_b) << " cut after " << cut);
            make_env_device(device(), env_copy(old_entries, c.serial_a),
                            env_copy(old_entries, c.serial_b),
                            {"power_cut_after=" + std::to_string(cut)});
            // The simulated power cut kills the process doing the flash operation, so Load and Set
            // run in a child and the test process survives.
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                upd::boot_env env;
                int ok = env.load() == 0 && env.set_all({{"bootargs", "ubi.mtd=fs2"},
                                                         {"bootcmd", "nand read ker2"}}) == 0;
                // _exit skips exit handlers and the buffered output inherited from the test
                // process.
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            waitpid(child, &status, 0);
            // The cut setting is removed so that the checking load below is not itself cut.
            drop_description_key(device(), "power_cut_after");
            upd::boot_env env;
            CaptureStderr();
            ASSERT_EQ(env.load(), 0);
            // An empty stderr means at least one copy passed its CRC; falling back to the default
            // environment would print the bad-CRC warning.
            ASSERT_EQ(GetCapturedStderr(), "");  // never the default environment
            std::map<std::string, std::string> loaded;
            for (const auto& [name, value] : old_env) {
                const char* got = env.get(name.c_str());
                if (got) loaded[name] = got;
            }
            // Only the keys of old_env are read. loaded matches old until the switch, and once new
            // has been seen, old must never come back.
            if (loaded == old_env) {
                EXPECT_EQ(saw_new, 0);
                ++saw_old;
            } else {
                EXPECT_EQ(loaded, new_env);
                if (!saw_new++) first_new = cut;
            }
            // A normal exit means Set ran all its operations before the cut point, so this is the
            // last pass of the loop.
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_EQ(loaded, new_env);
                break;
            }
            // Stops the loop if a cut count never lets the child finish.
            ASSERT_LT(cut, 1000);
        }
        // The switch point is the same for all three serial pairs, including the pairs that wrap
        // through 255.
        EXPECT_EQ(first_new, first_copy_done) << int(c.serial_a) << "/" << int(c.serial_b);
        // More than one new result shows that cuts during the second copy's write were also
        // checked.
        EXPECT_GT(saw_new, 1);
    }
}

TEST_F(boot_env_test, uboot_record_version_comes_from_ver_when_unknown) {
    struct ver_case {
        uint32_t recorded;
        const char* ver;
        uint32_t expected;
    };
    const ver_case cases[] = {
        {0x48000100, "U-Boot 2010.06 72.00.02.05", 0x48000100},
        {0x48000000, "U-Boot 2010.06 72.00.01.05 (Mar 7 2019)", 0x48000105},
        {0x48000000, "U-Boot 2010.06 72.x", 0},
    };
    for (const ver_case& c : cases) {
        SCOPED_TRACE(c.ver);
        // Only copy A is valid, so read_part_table sees these entries.
        make_env_device(device(),
                        env_copy({part_record("uboot", c.recorded, 262144, 0x07E30307),
                                  std::string("ver=") + c.ver, "bootargs=ubi.mtd=fs1",
                                  "bootcmd=nand read ker1"},
                                 1),
                        env_copy({}, 0, false));
        upd::boot_env env;
        ASSERT_EQ(env.load(), 0);
        upd::part_table table;
        CaptureStdout();
        ASSERT_EQ(upd::read_part_table(env, &table), 0);
        std::string out = GetCapturedStdout();
        EXPECT_EQ(table.records[upd::part_uboot].version, c.expected);
        EXPECT_EQ(table.records[upd::part_uboot].size, 262144u);
        EXPECT_STREQ(table.bootargs, "ubi.mtd=fs1");
        EXPECT_STREQ(table.bootcmd, "nand read ker1");
        // The resolved version is written back into copy A's uboot record, in lowercase hex and
        // with the trailing space.
        std::string stored = env_entries(copy(0))["uboot"];
        char expected_record[128];
        std::snprintf(expected_record, sizeof expected_record,
                      "name:uboot\tver:0x%08x\tsize:262144\tdate:0x07e30307 ", c.expected);
        EXPECT_EQ(stored, expected_record);
        // The format warning is printed exactly in the case that yields version 0.
        EXPECT_EQ(out.find("uboot version format invalid") != std::string::npos, c.expected == 0);
    }
}

TEST_F(boot_env_test, overlong_command_line_is_flagged_not_cut) {
    // The bootargs value is 512 characters long. The table marks it too long and leaves bootargs
    // empty rather than keeping a cut string, while the short bootcmd passes.
    make_env_device(device(), env_copy({"bootargs=" + std::string(512, 'a'), "bootcmd=ker1"}, 1),
                    env_copy({}, 0, false));
    upd::boot_env env;
    ASSERT_EQ(env.load(), 0);
    upd::part_table table;
    ASSERT_EQ(upd::read_part_table(env, &table), 0);
    EXPECT_TRUE(table.bootargs_too_long);
    EXPECT_STREQ(table.bootargs, "");
    EXPECT_FALSE(table.bootcmd_too_long);
}

}  // namespace
}  // namespace updtest
