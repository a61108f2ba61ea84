/*
 * Runs the built `update` binary as a child process against a temporary root that holds simulated
 * flash devices, a /proc/mtd table, a two-copy environment partition and helper scripts. SetUp
 * installs a recorder that runs slot 1 (ker1 on mtd4, fs1 on mtd6) with file-system version
 * 72.9.0.10. Tests then place an upgrade file and run the binary with options. They check the exit
 * status, the output streams, the 512-byte upgrade log, the environment variables decoded from
 * /dev/mtd1 and the raw device contents. A logged negative code n appears as exit status 256 + n,
 * for example -14 as 242.
 */
#include <sys/stat.h>
// The `update` program end to end: a simulated recorder flash layout under a temporary root, an
// upgrade file built by the fixture, and the real binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/harness/process_runner.h"
#include "tests/harness/temp_root.h"
#include "tests/update/update_fixture.h"

namespace updtest {
namespace {

// Slot-2 variants are made by replacing "fs1" with "fs2", which changes the ubi.mtd partition the
// kernel mounts.
constexpr const char* slot1_bootargs =
    "mem=1024M console=ttyAMA0,115200 ubi.mtd=fs1 root=ubi0:rootfs rw rootfstype=ubifs "
    "mmz=ddr,0,0,150M";
// Replacing "ker1" with "ker2" gives the slot-2 boot command, which reads the other kernel
// partition.
constexpr const char* slot1_bootcmd = "nand read 0x82000000 ker1 0x400000; bootm 0x82000000";
// The loader version recorded in the environment; the loader tests compare the uboot record
// against it after each run.
constexpr uint32_t installed_uboot = version_of(72, 0, 1, 5);
// Packs year << 16 | month << 8 | day: 2019, 3, 7 gives 0x07E30307, which the tool prints as
// 2019/3/7.
constexpr uint32_t date_2019 = 2019u << 16 | 3 << 8 | 7;

// Replaces every occurrence of from; the tests only use replacements of the same length, such as
// "fs1" to "fs2".
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Which slot is running and the file-system version recorded for it; the defaults describe slot 1
// at 72.9.0.10.
struct running_state {
    int slot = 1;
    uint32_t running_fs_version = version_of(72, 9, 0, 10);
};

class update_cli_test : public ::testing::Test {
  protected:
    void SetUp() override { install(running_state{}); }

    // Rebuilds the whole flash layout, environment and scripts, so loops that call it start each
    // case from fresh devices.
    void install(const running_state& state) {
        std::string digit = std::to_string(state.slot);
        // With slot 2 this yields ubi.mtd=fs2 and ker2 in the boot command, plus records named
        // ker2 and fs2.
        std::string args = replace_all(slot1_bootargs, "fs1", "fs" + digit);
        std::string cmd = replace_all(slot1_bootcmd, "ker1", "ker" + digit);
        make_recorder_flash(
            root, {"bootargs=" + args, "bootcmd=" + cmd, "bootdelay=1", "bootState=None",
                   "ver=U-Boot 2010.06 72.00.01.05",
                   part_record("uboot", installed_uboot, 200000, date_2019),
                   part_record("baseparam", version_of(72, 0, 3, 1), 100, date_2019),
                   part_record("logo", version_of(72, 0, 3, 1), 100, date_2019),
                   part_record("ker" + digit, version_of(72, 9, 0, 10), 300000, date_2019),
                   part_record("fs" + digit, state.running_fs_version, 900000, date_2019)});
        // The running slot holds the running system.
        root.write("/dev/mtd4", pattern(0x200000, 41));
        // The running slot is filled with known patterns so that tests can detect any write to
        // ker1 or fs1.
        root.write("/dev/mtd6", pattern(0x200000, 61));
        // These two files hold the board readings; the version-rule test removes and rewrites them
        // to choose which refusal message appears.
        root.write("/dev/mem", "77\n");
        root.write("/dev/hi_i2c", "0\n");
        // The stub reboot appends a line under the root instead of rebooting, so tests can see
        // whether a reboot was requested.
        write_script(root.host("/usr/sbin/reboot"), "echo reboot >> \"$NVR_ROOT/rebooted\"\n");
    }

    // Entries sit at slots 0 to 6, with index equal to slot. fs_version lets the rule tests vary
    // only the file-system version. The 700001-byte file system is not a multiple of the 2048-byte
    // page.
    std::vector<image_spec> release(uint32_t fs_version = version_of(72, 9, 0, 12)) {
        return {{0, "bld", pattern(70000, 1), version_of(72, 0, 1, 6)},
                {1, "ker", pattern(300000, 2), version_of(72, 9, 0, 12)},
                {2, "fs", pattern(700001, 3), fs_version},
                {3, "cmd", "#!/bin/sh\necho new updater\n", 0},
                {4, "param", pattern(5000, 4), version_of(72, 0, 3, 2)},
                {5, "jpg", pattern(6000, 5), version_of(72, 0, 3, 1)},
                {6, "bld2", pattern(70000, 6), version_of(72, 0, 2, 9)}};
    }
    // Writes to the default path that -u uses when no file is given.
    void place(const std::vector<image_spec>& images) {
        root.write("/dev/shm/updateFM.bin", build_upgrade(images));
    }

    // The child sees the temporary root through NVR_ROOT and gets a fixed PATH and empty standard
    // input.
    nvrtest::process_outcome run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {nvrtest::bin_path("update")};
        argv.insert(argv.end(), args.begin(), args.end());
        return nvrtest::run_process(
            argv,
            {{"NVR_ROOT", root.path()}, {"NVR_TIME_SCALE", "0.001"}, {"PATH", "/usr/bin:/bin"}},
            "");
    }

    // Decodes the two 64 KiB copies at the start of mtd1; a copy with a bad CRC decodes to an
    // empty map. If both are valid, the serial difference modulo 256 decides. make_recorder_flash
    // gives B the serial of A minus 1, so b - a = 255 and A wins. A at 255 and B at 0 gives 1, so
    // B wins across the wrap.
    std::map<std::string, std::string> env() {
        std::string flash = root.read("/dev/mtd1");
        std::string a = flash.substr(0, 0x10000), b = flash.substr(0x10000, 0x10000);
        auto ea = env_entries(a), eb = env_entries(b);
        if (ea.empty()) return eb;
        if (eb.empty()) return ea;
        uint8_t ahead = static_cast<uint8_t>(env_serial(b) - env_serial(a));
        return ahead >= 1 && ahead <= 127 ? eb : ea;
    }
    // The log must be exactly 512 bytes. The result joins the NUL-terminated text at offset 0 with
    // the one at offset 256, for example "0\n|update success!\n". A wrong size fails the
    // expectation and returns the raw text.
    std::string log() {
        std::string text = root.read("/mnt/nand/upfw.log");
        EXPECT_EQ(text.size(), 512u);
        if (text.size() != 512) return text;
        return std::string(text.c_str()) + "|" + std::string(text.c_str() + 256);
    }
    // Devices are padded with 0xFF to partition size, so only the leading bytes of the image's
    // length are compared.
    std::string flash_prefix(const std::string& device, size_t length) {
        return root.read(device).substr(0, length);
    }

    // Each test object owns its own temporary root, so state never carries across tests.
    nvrtest::temp_root root;
};

// Running slot 1, an update must fill ker2 (mtd5) and fs2 (mtd7) and then point bootargs and
// bootcmd at them.
TEST_F(update_cli_test, update_from_slot_1_writes_slot_2_then_switches) {
    auto images = release();
    place(images);
    // Snapshots of the running slot and the logo, compared after the run to prove they were not
    // written.
    auto before_ker1 = root.read("/dev/mtd4"), before_fs1 = root.read("/dev/mtd6");
    auto before_logo = root.read("/dev/mtd3");
    auto got = run({"-u"});  // default file "/dev/shm/updateFM.bin"
    ASSERT_EQ(got.exit_status, 0) << got.out << got.err;
    EXPECT_NE(got.out.find("Begin update /dev/shm/updateFM.bin \n"), std::string::npos);
    EXPECT_NE(got.out.find("  current is fs1 \n"), std::string::npos);
    EXPECT_NE(got.out.find("  current is ker1 \n"), std::string::npos);
    EXPECT_NE(got.out.find("Update Success:\n"), std::string::npos);
    EXPECT_EQ(log(), "0\n|update success!\n");

    auto vars = env();
    EXPECT_EQ(vars["bootargs"], replace_all(slot1_bootargs, "fs1", "fs2"));
    EXPECT_EQ(vars["bootcmd"], replace_all(slot1_bootcmd, "ker1", "ker2"));
    // New images read back with the entry CRCs; the records describe them.
    struct written {
        const char* device;
        const char* partition;
        int slot;
    };
    for (const written& w :
         {written{"/dev/mtd5", "ker2", 1}, written{"/dev/mtd7", "fs2", 2},
          written{"/dev/mtd0", "uboot", 0}, written{"/dev/mtd2", "baseparam", 4}}) {
        SCOPED_TRACE(w.partition);
        const image_spec& image = images[w.slot];
        // Only the image's length is compared, because the rest of the partition stays 0xFF.
        EXPECT_EQ(crc_of(flash_prefix(w.device, image.data.size())), crc_of(image.data));
        char record[128];
        // The expected value matches part_record's text without its "name=" prefix, since env()
        // keys strip it.
        std::snprintf(record, sizeof record, "name:%s\tver:0x%08x\tsize:%zu\tdate:0x%08x ",
                      w.partition, image.version, image.data.size(), image.date);
        EXPECT_EQ(vars[w.partition], record);
    }
    // The running slot, the logo of the same version and the other board variant's loader stay.
    EXPECT_EQ(root.read("/dev/mtd4"), before_ker1);
    EXPECT_EQ(root.read("/dev/mtd6"), before_fs1);
    EXPECT_EQ(root.read("/dev/mtd3"), before_logo);
    // mtd0 must hold slot 0's bld data, not bld2 from slot 6.
    EXPECT_EQ(flash_prefix("/dev/mtd0", 70000), images[0].data);
}

TEST_F(update_cli_test, boot_loader_of_same_version_or_other_variant_is_not_written) {
    struct loader_case {
        const char* name;
        uint32_t bld;
    };
    const loader_case cases[] = {{"same version", installed_uboot},
                                 {"other variant, newer", version_of(72, 0, 2, 9)},
                                 {"older", version_of(72, 0, 1, 4)}};
    for (const loader_case& c : cases) {
        SCOPED_TRACE(c.name);
        install(running_state{});
        auto images = release();
        images[0].version = c.bld;
        images.pop_back();  // no bld2
        place(images);
        auto before = root.read("/dev/mtd0");
        auto got = run({"--upfw", "/dev/shm/updateFM.bin"});
        ASSERT_EQ(got.exit_status, 0) << got.out << got.err;
        EXPECT_EQ(got.out.find("Update uboot partition:"), std::string::npos);
        EXPECT_EQ(root.read("/dev/mtd0"), before);
        // substr(6) drops the 6-character "uboot=" prefix, because env() returns values without
        // keys.
        EXPECT_EQ(env()["uboot"],
                  part_record("uboot", installed_uboot, 200000, date_2019).substr(6));
    }
}

// Each case must be refused with status 242 (-14) and a case-specific message, leaving fs2 fully
// erased.
TEST_F(update_cli_test, version_rules_refuse_with_code_minus_14) {
    struct rule_case {
        const char* name;
        uint32_t fs_version;
        bool oem;
        const char* board_a;
        const char* board_b;
        const char* message;
    };
    const rule_case cases[] = {
        {"back to 8.x", version_of(72, 8, 0, 12), false, "77", "0",
         "do not support back to < 9.0.1 form 9.0.x. \n"},
        {"7.0.5, board A not 77", version_of(72, 7, 0, 5), false, "12", "0",
         "OEM do not support update < 7.x.9 \n"},
        {"7.0.5, board A 77", version_of(72, 7, 0, 5), false, "77", "0",
         "do not support back to < 9.0.1 form 9.0.x. \n"},
        {"7.0.5, no board at all", version_of(72, 7, 0, 5), false, nullptr, nullptr,
         "OEM do not support update < 7.x.9 \n"},
        {"7.0.5 on OEM device", version_of(72, 7, 0, 5), true, "77", "0",
         "OEM do not support update 8.x to 7.x \n"},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.name);
        install(running_state{});
        // The presence of this file under /mnt/nand2 selects the OEM-device message in the last
        // case.
        if (c.oem) root.write("/mnt/nand2/oem.db", "");
        std::filesystem::remove(root.host("/dev/mem"));
        // Both board files are removed first, so cases with nullptr test a device where a reading
        // is missing.
        std::filesystem::remove(root.host("/dev/hi_i2c"));
        if (c.board_a) root.write("/dev/mem", c.board_a);
        if (c.board_b) root.write("/dev/hi_i2c", c.board_b);
        place(release(c.fs_version));
        auto got = run({"-u"});
        EXPECT_EQ(got.exit_status, 242);
        EXPECT_NE(got.out.find(c.message), std::string::npos) << got.out;
        EXPECT_EQ(log(), "-14\n|firmware mismatch!\n");
        EXPECT_EQ(root.read("/dev/mtd7"), std::string(0x200000, '\xFF'));  // nothing written
    }
}

// Running a 7.x system, a board reading of 68 (0x44 in the message) refuses a 7.0.9 file. Then a
// board-report script draws the 9.x.10 line: 9.0.9 is refused and 9.0.10 accepted. -a applies
// these checks too.
TEST_F(update_cli_test, board_b_and_new_4821_rules) {
    // Running 7.x: only the board and model rules can refuse a 7.x file.
    install(running_state{1, version_of(72, 7, 0, 10)});
    root.write("/dev/hi_i2c", "68\n");
    place(release(version_of(72, 7, 0, 9)));
    auto got = run({"-a"});
    EXPECT_EQ(got.exit_status, 242);
    EXPECT_NE(got.out.find("do not support update < 8.x.10 0x44\n"), std::string::npos) << got.out;

    install(running_state{});
    // The stub's first output line names the board that the "new 4821" rule looks for.
    write_script(root.host("/usr/bin/qxchip_update"), "echo 'QXN4821-B board'\necho second\n");
    place(release(version_of(72, 9, 0, 9)));
    got = run({"-a"});
    EXPECT_EQ(got.exit_status, 242);
    EXPECT_NE(got.out.find("new 4821 do not support update < 9.x.10 \n"), std::string::npos);
    place(release(version_of(72, 9, 0, 10)));
    EXPECT_EQ(run({"-a"}).exit_status, 0);
}

TEST_F(update_cli_test, platform_mismatch_is_refused) {
    auto images = release();
    // Only the first version field changes, from 72 to 73, which is enough to refuse the file.
    images[0].version = version_of(73, 0, 1, 6);
    place(images);
    auto got = run({"-u"});
    EXPECT_EQ(got.exit_status, 242);
    EXPECT_NE(got.out.find("platform dismatch !\n"), std::string::npos);
}

TEST_F(update_cli_test, file_system_write_failure_keeps_old_slot) {
    // The simulator reads this key from mtd7's description and fails the write at that page. Exit
    // 247 (-9) must leave boot pointing at slot 1.
    add_description_line(root.host("/dev/mtd7"), "write_error_page=0x800");
    place(release());
    auto got = run({"-u"});
    EXPECT_EQ(got.exit_status, 247);
    EXPECT_EQ(log(), "-9\n|update filesys partition faild!\n");
    auto vars = env();
    EXPECT_EQ(vars["bootargs"], slot1_bootargs);
    EXPECT_EQ(vars["bootcmd"], slot1_bootcmd);
}

// A bad jpg CRC (slot 5) must stop the run with 254 (-2) before any write: both the loader and
// ker2 are untouched.
TEST_F(update_cli_test, verification_failure_writes_nothing) {
    auto images = release();
    images[5].bad_crc = true;
    place(images);
    auto before = root.read("/dev/mtd0");
    auto got = run({"-u"});
    EXPECT_EQ(got.exit_status, 254);
    EXPECT_EQ(log(), "-2\n|verify update firmware faild!\n");
    EXPECT_EQ(root.read("/dev/mtd0"), before);
    EXPECT_EQ(root.read("/dev/mtd5"), std::string(0x200000, '\xFF'));
}

// The entry has data but no name; unlike the empty-data entry in the listing test, it is still
// checked and rejects the file.
TEST_F(update_cli_test, unnamed_images_are_verified_too) {
    auto images = release();
    images[2].name = "";
    images[2].bad_crc = true;
    place(images);
    auto got = run({"-u"});
    EXPECT_EQ(got.exit_status, 254);
    EXPECT_EQ(log(), "-2\n|verify update firmware faild!\n");
    EXPECT_EQ(env()["bootargs"], slot1_bootargs);
    // Compared against all 0xFF of the device's own size, so the device must stay fully erased.
    EXPECT_EQ(root.read("/dev/mtd7"), std::string(root.read("/dev/mtd7").size(), '\xFF'));
}

TEST_F(update_cli_test, image_changed_after_verification_is_not_booted) {
    // The erase tool of fs2 overwrites part of the file-system image in the upgrade file, as a
    // new download landing at the same path would between the check and the write.
    root.write("/usr/sbin/flash_eraseall",
               "#!/bin/sh\n"
               "case \"$*\" in *mtd7*) printf 'XXXXXXXXXXXXXXXX' | dd of=\"$NVR_ROOT/dev/shm/updateFM.bin\" "
               "bs=1 seek=400000 conv=notrunc 2>/dev/null;; esac\n"
               "exec " + nvrtest::bin_path("mtd_sim_eraseall") + " \"$@\"\n");
    // The script carries its own shebang, so it is written directly and made executable here
    // rather than through write_script.
    chmod(root.host("/usr/sbin/flash_eraseall").c_str(), 0755);
    // The header is 2048 bytes, bld 70000 and ker 300000, so fs data starts at 372048; offset
    // 400000 lies inside it.
    place(release());
    auto got = run({"-u"});
    EXPECT_NE(got.exit_status, 0);
    EXPECT_NE(got.err.find("does not match the header"), std::string::npos) << got.out << got.err;
    auto vars = env();
    EXPECT_EQ(vars["bootargs"], slot1_bootargs);
    EXPECT_EQ(vars["bootcmd"], slot1_bootcmd);
}

TEST_F(update_cli_test, cut_or_wrong_program_is_never_extracted) {
    std::string cut = build_upgrade({{3, "cmd", "#!/bin/sh\necho new updater\n", 0}});
    cut.resize(cut.size() - 5);
    root.write("/tmp/cut.bin", cut);
    root.write("/tmp/wrong.bin", build_upgrade({{3, "cmd", "#!/bin/sh\necho x\n", 0, 2019u << 16, 0, 0, true}}));
    for (const char* file : {"/tmp/cut.bin", "/tmp/wrong.bin"}) {
        auto got = run({"-e", file});
        EXPECT_EQ(got.exit_status, 255) << file;
        EXPECT_FALSE(root.exists("/dev/shm/update")) << file;
    }
}

// The simulator stops the process partway through writing ker2 or fs2, giving status 128 + 9. Boot
// must still point at slot 1 with its partitions unchanged. After the key is dropped, a second run
// must complete and switch.
TEST_F(update_cli_test, power_cut_during_slot_write_leaves_old_slot_bootable) {
    struct cut_case {
        const char* device;
        int after;
    };
    for (const cut_case& c : {cut_case{"/dev/mtd5", 40}, cut_case{"/dev/mtd7", 200}}) {
        SCOPED_TRACE(c.device);
        install(running_state{});
        auto images = release();
        place(images);
        auto before_ker1 = root.read("/dev/mtd4"), before_fs1 = root.read("/dev/mtd6");
        add_description_line(root.host(c.device), "power_cut_after=" + std::to_string(c.after));
        auto got = run({"-u"});
        EXPECT_EQ(got.exit_status, 128 + 9);
        auto vars = env();
        EXPECT_EQ(vars["bootargs"], slot1_bootargs);
        EXPECT_EQ(vars["bootcmd"], slot1_bootcmd);
        EXPECT_EQ(root.read("/dev/mtd4"), before_ker1);
        EXPECT_EQ(root.read("/dev/mtd6"), before_fs1);

        // Power is back: the next run installs the release and switches.
        drop_description_key(root.host(c.device), "power_cut_after");
        got = run({"-u"});
        ASSERT_EQ(got.exit_status, 0) << got.out << got.err;
        vars = env();
        EXPECT_NE(vars["bootargs"].find("ubi.mtd=fs2"), std::string::npos);
        EXPECT_NE(vars["bootcmd"].find("ker2"), std::string::npos);
        EXPECT_EQ(crc_of(flash_prefix("/dev/mtd7", images[2].data.size())), crc_of(images[2].data));
    }
}

TEST_F(update_cli_test, system_option_switches_slots_and_reboots) {
    install(running_state{2});
    // Running slot 2, argument 0 selects fs1; the environment is switched, the stub reboot runs,
    // and no upgrade log is written.
    auto got = run({"--system", "0"});
    EXPECT_EQ(got.exit_status, 0) << got.err;
    EXPECT_NE(got.out.find("\tFilesys will switch to fs1 after reboot!\n"), std::string::npos);
    auto vars = env();
    EXPECT_EQ(vars["bootargs"], slot1_bootargs);
    EXPECT_EQ(vars["bootcmd"], slot1_bootcmd);
    EXPECT_EQ(root.read("/rebooted"), "reboot\n");
    EXPECT_FALSE(root.exists("/mnt/nand/upfw.log"));

    std::filesystem::remove(root.host("/rebooted"));
    // Index 3 is rejected with usage text, no reboot and an unchanged bootcmd.
    got = run({"-S", "3"});
    EXPECT_EQ(got.exit_status, 255);
    EXPECT_EQ(got.err, "switch system faild.\n");
    EXPECT_NE(got.out.find("Unknown fs index, please choose 1 or 2\nUsage:\n"), std::string::npos);
    EXPECT_FALSE(root.exists("/rebooted"));
    EXPECT_EQ(env()["bootcmd"], slot1_bootcmd);
}

TEST_F(update_cli_test, single_variable_options) {
    struct option_case {
        std::vector<std::string> args;
        int status;
        const char* variable;
        std::string value;  // expected afterwards
        const char* err;
    };
    const option_case cases[] = {
        {{"-B", "1"}, 0, "bootState", "Done", ""},
        {{"--bootState", "0"}, 0, "bootState", "None", ""},
        {{"-N", std::string(32, 's')}, 0, "sn", std::string(32, 's'), ""},
        {{"-N", std::string(33, 't')}, 255, "sn", std::string(32, 's'), "update sn faild.\n"},
        {{"--pri_file", std::string(33, 'f')}, 255, "bootfile", "", "update pri_file faild.\n"},
        {{"-C", std::string(512, 'c')}, 255, "bootargs", slot1_bootargs, "update cmdline faild.\n"},
        {{"-D", "0x103"}, 0, "bootdelay", "3", ""},
        {{"--eth0_ip", "192.168.1.9", "-E", "00:11:22:33:44:55"},
         0,
         "ethaddr",
         "00:11:22:33:44:55",
         ""},
        {{"--uboot_ver", "72.00.01.07"},
         0,
         "uboot",
         "name:uboot\tver:0x48000107\tsize:200000\tdate:0x07e30307 ",
         ""},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto got = run(c.args);
        EXPECT_EQ(got.exit_status, c.status) << got.err;
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(env()[c.variable], c.value);
    }
    // ipaddr was set by the --eth0_ip argument in the ethaddr case above.
    EXPECT_EQ(env()["ipaddr"], "192.168.1.9");
}

TEST_F(update_cli_test, boot_state_unchanged_writes_nothing) {
    ASSERT_EQ(run({"-B", "1"}).exit_status, 0);
    auto flash = root.read("/dev/mtd1");
    // Setting the state it already has must leave mtd1 byte-identical.
    EXPECT_EQ(run({"-B", "1"}).exit_status, 0);
    EXPECT_EQ(root.read("/dev/mtd1"), flash);
}

// The same usage text goes to stdout on --help (status 0) and on an unknown option (status 255,
// with an error on stderr).
TEST_F(update_cli_test, usage_text_for_help_and_wrong_option) {
    const std::string usage =
        "Usage:\n  update [OPTION] upfw_file \n  Writes to the specified MTD device.\n\n"
        "   --help\tdisplay this help and exit\n"
        "   --version\toutput version information and exit\n"
        "   --show\tShow Quenrix VIDUDA information \n"
        "-u --upfw\tUpdate Quenrix upgrade images\n"
        "-a --analysis\tAnalysis Quenrix upgrade images\n"
        "-e --oem\tAnalysis Quenrix upgrade OEM images\n"
        "-l --list\tList upgrade image information\n"
        "-B --bootState [state]\tset boot state\n"
        "-S --system [id]\tSwitch Quenrix System\n"
        "-N --sn [sn]\tUpdate Quenrix VIDUDA SN \n"
        "-C --cmdline [str]\tUpdate Quenrix VIDUDA cmdline \n"
        "-D --delay [digit]\tUpdate Quenrix VIDUDA bootdelay \n"
        "   --auto_boot [digit]\tUpdate Quenrix VIDUDA load linux from nandflash or no \n"
        "   --auto_dl [digit]\tUpdate Quenrix VIDUDA load linux from network or no \n"
        "   --pri_addr [hex]\tUpdate Quenrix VIDUDA pri_addr \n"
        "   --pri_file [str]\tUpdate Quenrix updated file name(32bytes) \n"
        "   --serverip [ip]\tUpdate Quenrix VIDUDA tftpd server ip \n"
        "-E --eth0_mac [MAC]\tUpdate Quenrix VIDUDA eth0 MAC \n"
        "   --eth0_ip [ip]\tUpdate Quenrix VIDUDA eth0 lan ip \n"
        "   --eth0_mask [ip]\tUpdate Quenrix VIDUDA eth0 lan mask \n"
        "   --eth0_gw [ip]\tUpdate Quenrix VIDUDA eth0 lan gw \n"
        "   --uboot_ver [ver]\tset uboot version , eg: xx.xx.xx.xx\n"
        "-W --wifi0_mac [MAC]\tUpdate Quenrix VIDUDA wifi0 MAC \n"
        "   --wifi0_ip [ip]\tUpdate Quenrix VIDUDA wifi0 ip \n"
        "   --wifi0_mask [ip]\tUpdate Quenrix VIDUDA wifi0 mask\n"
        "   --wifi0_gw [ip]\tUpdate Quenrix VIDUDA wifi0 gw \n"
        "\n";
    auto got = run({"--help"});
    EXPECT_EQ(got.exit_status, 0);
    EXPECT_EQ(got.out, usage);
    got = run({"--bogus"});
    EXPECT_EQ(got.exit_status, 255);
    EXPECT_EQ(got.out, usage);
    EXPECT_EQ(got.err, "Error: Unknow option\n");
}

TEST_F(update_cli_test, version_show_list_and_analysis) {
    auto got = run({"--version"});
    EXPECT_EQ(got.exit_status, 0);
    // Sizes are bytes / 1024 rounded down: 200000 gives 195, 300000 gives 292, 900000 gives 878,
    // 100 gives 0. "(current)" marks the running slot 1.
    EXPECT_EQ(got.out,
              "Quenrix update version: 0.1.0.1\n"
              "uboot:\n\tversion = 72.0.1.5\n\tsize    = 195 K\n\tdate    = 2019/3/7\n"
              "baseparam:\n\tversion = 72.0.3.1\n\tsize    = 0 K\n\tdate    = 2019/3/7\n"
              "logo:\n\tversion = 72.0.3.1\n\tsize    = 0 K\n\tdate    = 2019/3/7\n"
              "ker1:(current)\n\tversion = 72.9.0.10\n\tsize    = 292 K\n\tdate    = 2019/3/7\n"
              "fs1:(current)\n\tversion = 72.9.0.10\n\tsize    = 878 K\n\tdate    = 2019/3/7\n");

    got = run({"--show"});
    EXPECT_EQ(got.exit_status, 0);
    // rfind at position 0 checks that the output starts with this text.
    EXPECT_EQ(got.out.rfind("Quenrix update version: 1.0.1 \nuboot:\n", 0), 0u) << got.out;
    EXPECT_NE(got.out.find("\nMore details:\nMtd information: \ndev:    size   erasesize  name\n"
                           "mtd0: 00080000 00010000 \"uboot\"\n"),
              std::string::npos);
    EXPECT_NE(got.out.find("\nbootdelay=1\nbootState=None\n"), std::string::npos);

    place(release());
    got = run({"-l"});
    EXPECT_EQ(got.exit_status, 0);
    EXPECT_NE(got.out.find("List upfw /dev/shm/updateFM.bin infomation.\nImage info: \nbld: \n"),
              std::string::npos);
    // Listing writes no upgrade log; -a extracts the cmd program to /dev/shm/update and also
    // writes no log.
    EXPECT_FALSE(root.exists("/mnt/nand/upfw.log"));

    got = run({"-a"});
    EXPECT_EQ(got.exit_status, 0) << got.out << got.err;
    EXPECT_EQ(root.read("/dev/shm/update"), "#!/bin/sh\necho new updater\n");
    EXPECT_FALSE(root.exists("/mnt/nand/upfw.log"));

    // A 100-byte file is shorter than the 2048-byte header, so -e fails, logs -1 and exits 255.
    root.write("/tmp/short.bin", std::string(100, 'x'));
    got = run({"-e", "/tmp/short.bin"});
    EXPECT_EQ(got.exit_status, 255);
    EXPECT_EQ(log(), "-1\n|Analysis /tmp/short.bin faild!\n");
}

}  // namespace
}  // namespace updtest
