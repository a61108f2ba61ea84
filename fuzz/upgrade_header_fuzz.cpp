// The upgrade file header on arbitrary files: the header read, the listing, the CRC check of
// every image the header names (offsets and sizes as they come) and the extraction of the update
// program, as `update -l`, `-a` and `-u` begin.
//
// Input: the whole upgrade file, placed at "/dev/shm/updateFM.bin".
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "platform/core/nvr_root.h"
#include "update/image.h"

namespace {

constexpr const char* kImagePath = "/dev/shm/updateFM.bin";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nvrfuzz::make_root();
    nvrfuzz::check_no_exec();
    nvrfuzz::discard_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = nvr::fopen_dev(kImagePath, "wb");
    if (!file) return 0;
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);

    upd::image_header header;
    if (upd::read_header(kImagePath, &header) != 0) return 0;
    for (const upd::image_entry& entry : header.entries) {
        if (upd::entry_present(entry)) (void)upd::version_part(entry.version, 3);
    }
    upd::list_image(kImagePath);
    upd::verify_image(kImagePath);
    upd::extract_update_program(kImagePath);
    nvr::unlink_dev("/dev/shm/update");
    return 0;
}
