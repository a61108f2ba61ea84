// NVR_TIME_SCALE: a positive decimal factor on every pause and wait of the programs (daemon
// messaging, the store's busy timeout, the installer's pauses), so tests can run the waiting
// paths in milliseconds. Unset, empty, zero, negative or trailing text: 1.
#pragma once

namespace nvr {

double parse_time_scale(const char* text);
// The factor of this process (read once).
double time_scale();

}  // namespace nvr
