/*
 * Command-line front end: a single option table drives getopt_long, the usage text and each
 * option's action, after which one of listing, extracting the update program or installing runs.
 * Actions run at once, in command-line order, against the boot environment loaded once into
 * run_state; mode options only set flags for update_main to act on after parsing. Extraction and
 * installs are first checked with upgrade_allowed unless the oem flag is set, and their results
 * are written to a two-block log file. The exit status is the result masked to 0 to 255, so -14
 * exits as 242.
 */
#include "update/update_cmd.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/nvr_root.h"
#include "update/boot_env.h"
#include "update/image.h"
#include "update/install.h"
#include "update/part_table.h"
#include "update/version_rules.h"

namespace upd {
namespace {

// Used when no file operand follows the options.
constexpr const char* default_upgrade_path = "/dev/shm/updateFM.bin";
// Longer operands are rejected with the unknown-option message.
constexpr size_t max_path_length = 127;
constexpr const char* log_path = "/mnt/nand/upfw.log";
constexpr size_t log_block = 256;
// A letter followed by a colon takes an argument; each letter has an entry in options, which
// run_options looks it up by.
constexpr const char* short_options = "?uaelB:S:N:C:D:E:W:";

// Shared by every action: the loaded environment and the mode flags update_main reads after
// parsing.
struct run_state {
    boot_env env;
    bool upfw = false;
    bool analysis = false;
    bool oem = false;
    bool list = false;
};

using option_action = int (*)(run_state&, const char* argument);

struct option_spec {
    const char* name;
    int letter;            // short letter, or 0
    const char* argument;  // argument name, or nullptr
    const char* help;
    option_action action;
    const char* failure;  // printed when the action fails
};

// Base 0 accepts decimal, 0x hex and leading-0 octal; a null or unparsable text gives 0.
unsigned long number(const char* text) {
    return std::strtoul(text ? text : "0", nullptr, 0);
}

// Sets a variable; values longer than the field the boot loader keeps them in are refused.
int set_variable(run_state& state, const char* name, const char* value, size_t max_length) {
    // A missing value or one longer than max_length fails the option; with unlimited only the
    // environment's own limits apply.
    if (!value || std::strlen(value) > max_length) return -1;
    return state.env.set(name, value);
}

// An action that stores its argument in one variable (no length limit beyond the environment).
#define SET_VARIABLE(variable, limit) \
    [](run_state& state, const char* value) { return set_variable(state, variable, value, limit); }

// Largest size_t, so the length test in set_variable can never reject a value.
constexpr size_t unlimited = static_cast<size_t>(-1);

void print_date(const char* format, uint32_t date) {
    std::printf(format, date >> 16, (date >> 8) & 0xFF, date & 0xFF);
}

void print_version(uint32_t version) {
    std::printf("\tversion = %d.%d.%d.%d\n", version_part(version, 0), version_part(version, 1),
                version_part(version, 2), version_part(version, 3));
}

// A partition counts as current when its name appears anywhere in bootargs or bootcmd; otherwise,
// with "nfs" in bootargs, any partition whose name contains "fs" is tagged nfs.
void print_tag(const part_table& table, int index) {
    const char* name = partition_names[index];
    if (std::strstr(table.bootargs, name) || std::strstr(table.bootcmd, name)) {
        std::printf("%s:(current)\n", name);
    } else if (std::strstr(table.bootargs, "nfs") && std::strstr(name, "fs")) {
        std::printf("%s:(nfs)\n", name);
    } else {
        std::printf("%s:\n", name);
    }
}

// Lists only records with a nonzero version; a missing environment leaves the table zeroed, so
// nothing is listed and 0 is still returned.
int show_versions(run_state& state, const char*) {
    std::printf("Quenrix update version: %s\n", "0.1.0.1");
    part_table table;
    read_part_table(state.env, &table);
    for (int i = 0; i < partition_count; ++i) {
        const part_record& record = table.records[i];
        if (!record.version) continue;
        print_tag(table, i);
        print_version(record.version);
        std::printf("\tsize    = %d K\n", record.size / 1024);
        print_date("\tdate    = %d/%d/%d\n", record.date);
    }
    return 0;
}

// Lists records with a nonzero size, unlike show_versions, then dumps /proc/mtd and the whole
// environment; only a failed print is reported, never returned.
int show_details(run_state& state, const char*) {
    std::printf("Quenrix update version: %s \n", "1.0.1");
    part_table table;
    if (read_part_table(state.env, &table) != 0) std::printf("flprog_get_part_table faild!\n");
    for (int i = 0; i < partition_count; ++i) {
        const part_record& record = table.records[i];
        if (!record.size) continue;
        print_tag(table, i);
        print_version(record.version);
        std::printf("\tsize    = 0x%08X (%d K)\n", record.size, record.size / 1024);
        print_date("\tdate    = %d/%d/%d\n", record.date);
    }
    std::printf("\nMore details:\n");
    std::puts("Mtd information: ");
    if (FILE* mtd = nvr::fopen_dev("/proc/mtd", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, mtd)) std::fputs(line, stdout);
        std::fclose(mtd);
    }
    if (state.env.print_all() != 0) std::printf("hs_printenv faild!\n");
    return 0;
}

int set_boot_state(run_state& state, const char* argument) {
    const unsigned long wanted = number(argument);
    const char* current = state.env.get("bootState");
    // Only flips between "None" and "Done": nonzero turns None into Done, zero turns Done into
    // None; any other or missing value is left alone and the option succeeds.
    if (wanted != 0 && current && std::strstr(current, "None")) {
        return state.env.set("bootState", "Done");
    }
    if (wanted == 0 && current && std::strstr(current, "Done")) {
        return state.env.set("bootState", "None");
    }
    return 0;
}

int set_delay(run_state& state, const char* argument) {
    char text[8];
    // Keeps the low byte, so 300 is stored as 44.
    std::snprintf(text, sizeof text, "%lu", number(argument) & 0xFF);
    return state.env.set("bootdelay", text);
}

// Replaces only the version of the uboot record, keeping its size and date; an invalid text stores
// version 0 after parse_uboot_version's message.
int set_uboot_version(run_state& state, const char* argument) {
    part_table table;
    if (read_part_table(state.env, &table) != 0) return -1;
    part_record record = table.records[part_uboot];
    std::strcpy(record.name, partition_names[part_uboot]);
    record.version = parse_uboot_version(argument);
    return store_part_record(state.env, record);
}

void print_usage();

// Order matters: an option without a letter gets getopt value 256 plus its index here, and
// print_usage lists options in this order.
const option_spec options[] = {
    {"help", 0, nullptr, "display this help and exit",
     [](run_state&, const char*) { return print_usage(), 0; }, nullptr},
    {"version", 0, nullptr, "output version information and exit", show_versions, nullptr},
    {"show", 0, nullptr, "Show Quenrix VIDUDA information ", show_details, nullptr},
    {"upfw", 'u', nullptr, "Update Quenrix upgrade images",
     [](run_state& state, const char*) { return state.upfw = true, 0; }, nullptr},
    {"analysis", 'a', nullptr, "Analysis Quenrix upgrade images",
     [](run_state& state, const char*) { return state.analysis = true, 0; }, nullptr},
    {"oem", 'e', nullptr, "Analysis Quenrix upgrade OEM images",
     [](run_state& state, const char*) { return state.oem = true, 0; }, nullptr},
    {"list", 'l', nullptr, "List upgrade image information",
     [](run_state& state, const char*) { return state.list = true, 0; }, nullptr},
    {"bootState", 'B', "state", "set boot state", set_boot_state, "set boot state faild.\n"},
    {"system", 'S', "id", "Switch Quenrix System",
     [](run_state& state, const char* id) { return switch_system(state.env, number(id)); },
     "switch system faild.\n"},
    {"sn", 'N', "sn", "Update Quenrix VIDUDA SN ", SET_VARIABLE("sn", 32), "update sn faild.\n"},
    {"cmdline", 'C', "str", "Update Quenrix VIDUDA cmdline ", SET_VARIABLE("bootargs", 511),
     "update cmdline faild.\n"},
    {"delay", 'D', "digit", "Update Quenrix VIDUDA bootdelay ", set_delay,
     "update bootdelay faild.\n"},
    {"auto_boot", 0, "digit", "Update Quenrix VIDUDA load linux from nandflash or no ",
     [](run_state&, const char*) { return 0; }, nullptr},
    {"auto_dl", 0, "digit", "Update Quenrix VIDUDA load linux from network or no ",
     [](run_state&, const char*) { return 0; }, nullptr},
    {"pri_addr", 0, "hex", "Update Quenrix VIDUDA pri_addr ",
     [](run_state&, const char*) { return 0; }, nullptr},
    {"pri_file", 0, "str", "Update Quenrix updated file name(32bytes) ",
     SET_VARIABLE("bootfile", 32), "update pri_file faild.\n"},
    {"serverip", 0, "ip", "Update Quenrix VIDUDA tftpd server ip ",
     SET_VARIABLE("serverip", unlimited), "update tftpd ip address faild.\n"},
    {"eth0_mac", 'E', "MAC", "Update Quenrix VIDUDA eth0 MAC ", SET_VARIABLE("ethaddr", unlimited),
     "update eth0 mac faild.\n"},
    {"eth0_ip", 0, "ip", "Update Quenrix VIDUDA eth0 lan ip ", SET_VARIABLE("ipaddr", unlimited),
     "update eth0 ip address faild.\n"},
    {"eth0_mask", 0, "ip", "Update Quenrix VIDUDA eth0 lan mask ",
     SET_VARIABLE("netmask", unlimited), "update eth0 netmask faild.\n"},
    {"eth0_gw", 0, "ip", "Update Quenrix VIDUDA eth0 lan gw ", SET_VARIABLE("gateway", unlimited),
     "update eth0 gateway faild.\n"},
    {"uboot_ver", 0, "ver", "set uboot version , eg: xx.xx.xx.xx", set_uboot_version,
     "update uboot version faild.\n"},
    {"wifi0_mac", 'W', "MAC", "Update Quenrix VIDUDA wifi0 MAC ",
     SET_VARIABLE("wifimac", unlimited), "update wifi0 mac faild.\n"},
    {"wifi0_ip", 0, "ip", "Update Quenrix VIDUDA wifi0 ip ", SET_VARIABLE("wifiip", unlimited),
     "update wifi0 ip address faild.\n"},
    {"wifi0_mask", 0, "ip", "Update Quenrix VIDUDA wifi0 mask", SET_VARIABLE("wifinm", unlimited),
     "update wifi0 netmask faild.\n"},
    {"wifi0_gw", 0, "ip", "Update Quenrix VIDUDA wifi0 gw ", SET_VARIABLE("wifigw", unlimited),
     "update wifi0 gateway faild.\n"},
};
constexpr int option_count = sizeof options / sizeof options[0];
constexpr int long_only_base = 256;  // getopt value of an option without a short letter

void print_usage() {
    std::printf("Usage:\n  update [OPTION] upfw_file \n  Writes to the specified MTD device.\n\n");
    for (const option_spec& described : options) {
        if (described.letter) {
            std::printf("-%c ", described.letter);
        } else {
            std::printf("   ");
        }
        std::printf("--%s", described.name);
        if (described.argument) std::printf(" [%s]", described.argument);
        std::printf("\t%s\n", described.help);
    }
    std::printf("\n");
}

// Two zero-padded 256-byte blocks: the code, then the message.
void write_log(int code, const char* message) {
    // The message also goes to stderr. The file is truncated on each call, so it holds only the
    // last result, with the code at byte 0 and the message at byte 256.
    std::fprintf(stderr, "%s\n", message);
    char blocks[2 * log_block] = {};
    std::snprintf(blocks, log_block, "%d\n", code);
    // A message longer than 254 characters is cut so that the newline and terminator still fit in
    // its block.
    std::snprintf(blocks + log_block, log_block, "%s\n", message);
    int fd = nvr::open_dev(log_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        std::perror("open /mnt/nand/upfw.log");
        return;
    }
    // The second block is written only after the first was written in full.
    if (write(fd, blocks, log_block) != static_cast<ssize_t>(log_block)) {
        std::perror("write /mnt/nand/upfw.log");
    } else if (write(fd, blocks + log_block, log_block) != static_cast<ssize_t>(log_block)) {
        std::perror("write upfw.log");
    }
    close(fd);
}

int finish(int code) {
    std::fflush(stdout);
    // Keeps the low byte as the exit status: -1 becomes 255.
    return code & 0xFF;
}

// Parses and runs the options in command-line order; -1 after a failure or an unknown option.
int run_options(run_state& state, int argc, char** argv) {
    // The getopt table is built from options, so letters, argument kinds and long-only values
    // cannot drift from the lookup below.
    std::vector<option> table;
    for (int i = 0; i < option_count; ++i) {
        const option_spec& described = options[i];
        table.push_back({described.name, described.argument ? required_argument : no_argument, nullptr,
                         described.letter ? described.letter : long_only_base + i});
    }
    // All-zero entry ending the table, as getopt_long requires.
    table.push_back({nullptr, 0, nullptr, 0});
    // Turns off getopt's own messages; unknown options are reported below instead.
    opterr = 0;
    int value;
    while ((value = getopt_long(argc, argv, short_options, table.data(), nullptr)) != -1) {
        const option_spec* described = nullptr;
        for (int i = 0; i < option_count; ++i) {
            int expected = options[i].letter ? options[i].letter : long_only_base + i;
            // A '?' from getopt, whether for an unknown option or one missing its argument,
            // matches nothing and ends in the usage text.
            if (value == expected && value != '?') described = &options[i];
        }
        if (!described) {
            std::fflush(stdout);
            std::fputs("Error: Unknow option\n", stderr);
            print_usage();
            return -1;
        }
        // optarg is null for options without an argument, and those actions ignore it.
        if (described->action(state, optarg) != 0) {
            std::fflush(stdout);
            std::fputs(described->failure ? described->failure : "", stderr);
            print_usage();
            return -1;
        }
    }
    return 0;
}

}  // namespace

int update_main(int argc, char** argv) {
    run_state state;
    // The load result is not checked here; read_part_table reports a missing environment through
    // env.loaded().
    state.env.load();
    if (run_options(state, argc, argv) != 0) return finish(-1);

    // Only the first operand is used; any further ones are ignored.
    const char* path = optind < argc ? argv[optind] : default_upgrade_path;
    if (std::strlen(path) > max_path_length) {
        std::fputs("Error: Unknow option\n", stderr);
        print_usage();
        return finish(-1);
    }
    // The firmware check runs only for -a or -u and is skipped with -e; listing alone is never
    // checked.
    if ((state.analysis || state.upfw) && !state.oem && !upgrade_allowed(state.env, path)) {
        write_log(code_firmware_mismatch, code_message(code_firmware_mismatch));
        return finish(code_firmware_mismatch);
    }
    // -l wins over -a, -e and -u: only the listing runs.
    if (state.list) {
        std::printf("List upfw %s infomation.\n", path);
        int result = list_image(path);
        if (result != 0) {
            std::fflush(stdout);
            std::fprintf(stderr, "List upfw %s infomation failed!\n", path);
        }
        return finish(result);
    }
    // -a and -e both extract the update program; -e merely skipped the firmware check above.
    if (state.analysis || state.oem) {
        std::printf("Analysis image %s \n", path);
        int result = extract_update_program(path);
        if (result == 0) return finish(0);
        std::string message = std::string("Analysis ") + path + " faild!";
        std::fflush(stdout);
        write_log(result, message.c_str());
        return finish(result);
    }
    // With no mode flag the options alone were the work, so this ends with 0.
    if (!state.upfw) return finish(0);
    std::printf("Begin update %s \n", path);
    int code = run_update(state.env, path);
    std::fflush(stdout);
    // The result is logged in every case, success included.
    write_log(code, code_message(code));
    return finish(code);
}

}  // namespace upd
