// Upgrade file header: reading, listing, verification and extraction of the update program.
#include "update/image.h"

#include <sys/stat.h>

#include <filesystem>

#include "tests/update/layer_test.h"

namespace updtest {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Each test gets an emptied root from layer_test; put stores an upgrade file at the host location
// that maps to the device path handed to the functions under test.
class image_test : public layer_test {
  protected:
    void put(const std::string& content) { write_file(host(path), content); }
    const char* path = "/dev/shm/updateFM.bin";
};

// One entry for each of slots 0 to 7, each with a different size and seed. For example, slot 4
// "param" holds 1500 + 4 * 700 = 4300 bytes of pattern seed 4, with version 72.9.0.4.
std::vector<image_spec> all_slots() {
    const char* names[] = {"bld", "ker", "fs", "cmd", "param", "jpg", "bld2", "tool"};
    std::vector<image_spec> images;
    for (int slot = 0; slot < 8; ++slot) {
        images.push_back(
            {slot, names[slot], pattern(1500 + slot * 700, slot), version_of(72, 9, 0, slot)});
    }
    return images;
}

TEST_F(image_test, short_file_is_refused_naming_it) {
    // 2047 bytes is one short of the 2048-byte header that build_upgrade always writes, so the
    // file is too small even to hold a header.
    put(std::string(2047, '\0'));
    upd::image_header header;
    CaptureStderr();
    EXPECT_EQ(upd::read_header(path, &header), -1);
    EXPECT_EQ(GetCapturedStderr(), "Bad size: \"/dev/shm/updateFM.bin\" is no valid image\n");
}

TEST_F(image_test, verification_stops_at_first_bad_crc) {
    auto images = all_slots();
    // Slot 4 is corrupted, so the output must show every name up to and including param and
    // nothing after it.
    images[4].bad_crc = true;
    put(build_upgrade(images));
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(upd::verify_image(path), -1);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "check_img_crc param failed\n");
    for (const char* checked : {"bld: \n", "ker: \n", "fs: \n", "cmd: \n", "param: \n"}) {
        EXPECT_NE(out.find(checked), std::string::npos) << checked;
    }
    EXPECT_EQ(out.find("jpg: \n"), std::string::npos);
    EXPECT_EQ(out.find("tool: \n"), std::string::npos);

    // The same file with the CRC restored passes, which shows that the earlier stop came from the
    // CRC alone; the last slot, "tool", is then reached.
    images[4].bad_crc = false;
    put(build_upgrade(images));
    CaptureStdout();
    EXPECT_EQ(upd::verify_image(path), 0);
    EXPECT_NE(GetCapturedStdout().find("tool: \n"), std::string::npos);
}

TEST_F(image_test, list_shows_present_entries_in_full_and_empty_ones_by_name_and_version) {
    // "fs" has empty data, so build_upgrade stores offset 0 and size 0 for it, and the listing
    // shows only its name and version.
    std::vector<image_spec> images = {{1, "ker", "kernel", version_of(72, 9, 1, 2)},
                                      {2, "fs", "", version_of(72, 9, 0, 12)}};
    put(build_upgrade(images));
    CaptureStdout();
    EXPECT_EQ(upd::list_image(path), 0);
    // The offset 0x800 is 2048, right after the header, because ker is the only entry with data;
    // "kernel" is 6 bytes, which rounds down to 0 K.
    EXPECT_EQ(
        GetCapturedStdout(),
        "Image info: \n"
        "ker: \n"
        "offset  = 0x00000800\n"
        "size    = 0 K\n"
        "addr    = 0x80008000\n"
        "flag    = 0x00000000\n"
        "date    = 2019/3/7\n"
        "crc32   = 0x" +
            [] {
                char hex[9];
                // The listing prints the CRC as eight uppercase hex digits, so the expected text
                // is formatted the same way.
                std::snprintf(hex, sizeof hex, "%08X", crc_of("kernel"));
                return std::string(hex);
            }() +
            "\n"
            "version = 72.9.1.2\n"
            "fs: \n"
            "version = 72.9.0.12\n");
    CaptureStdout();
    EXPECT_EQ(upd::verify_image(path), 0);  // the empty "fs" entry is not checked
    EXPECT_EQ(GetCapturedStdout().find("fs: "), std::string::npos);
}

TEST_F(image_test, extraction_writes_an_executable_not_world_writable_program) {
    // The entry "k" is appended first, so the 5000-byte program starts at file offset 2049.
    std::string program = pattern(5000, 3);
    put(build_upgrade({{1, "ker", "k"}, {3, "cmd", program}}));
    // A link planted at the destination must not redirect the copy.
    std::filesystem::create_symlink(host("/mnt/nand/victim"), host("/dev/shm/update"));
    CaptureStdout();
    EXPECT_EQ(upd::extract_update_program(path), 0);
    EXPECT_NE(GetCapturedStdout().find("Create file: /dev/shm/update \n"), std::string::npos);
    // If victim is absent, the copy replaced the planted link rather than writing through it.
    EXPECT_FALSE(std::filesystem::exists(host("/mnt/nand/victim")));
    EXPECT_EQ(read_file(host("/dev/shm/update")), program);
    struct stat st {};
    // lstat reports a link at the path as a link, so the S_ISREG check fails if the link survived.
    ASSERT_EQ(lstat(host("/dev/shm/update").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask keeps the permission and special bits, so 0755 means no set-id bits and no write
    // access for group or others.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(image_test, extraction_without_cmd_entry_succeeds_and_creates_nothing) {
    put(build_upgrade({{1, "ker", "k"}, {2, "fs", "f"}}));
    CaptureStdout();
    EXPECT_EQ(upd::extract_update_program(path), 0);
    // The captured output is read only to end the capture.
    GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(host("/dev/shm/update")));
}

}  // namespace
}  // namespace updtest
