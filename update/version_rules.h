// Whether an upgrade file may be installed on this recorder: platform, release line, OEM marks
// and board variant.
#pragma once

#include "update/boot_env.h"

namespace upd {

// true when the upgrade at `path` is allowed (messages of a refusal are printed).
bool upgrade_allowed(boot_env& env, const char* path);

}  // namespace upd
