// Installing an upgrade file into the inactive slots, and switching slots by hand.
#pragma once

#include "update/boot_env.h"

namespace upd {

// Result codes of an update (the exit status is the code modulo 256).
enum update_code : int {
    code_success = 0,
    code_failed = -1,
    code_verify_failed = -2,
    code_analysis_failed = -3,
    code_ptb_failed = -4,
    code_bld_failed = -5,
    code_kernel_failed = -8,
    code_filesys_failed = -9,
    code_firmware_mismatch = -14,
};
const char* code_message(int code);

// Verifies the file, writes its images, and only then points the boot variables at the newly
// written slots.
int run_update(boot_env& env, const char* path);

// Points the boot variables at slot 1 or 2 (0: the other slot) and reboots; 0 or -1.
int switch_system(boot_env& env, unsigned long index);

}  // namespace upd
