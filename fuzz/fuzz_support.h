// Shared set-up of the fuzz targets: the recorder's file system under a temporary folder,
// standard output discarded (handlers write their answers there), request bodies on standard
// input, and a guard that no program of the host is ever started from a fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nvrfuzz {

// Creates a temporary root with the recorder's folders and sets NVR_ROOT to it. The folder is
// removed when the process exits normally (a crash leaves it for inspection).
const std::string& make_root();

// Sends standard output to /dev/null.
void discard_stdout();

// Makes these bytes the whole of standard input, for stdio and for read(0) alike.
void set_stdin(const uint8_t* data, size_t size);

// Aborts unless starting a program fails: handlers reach device programs (reboot, tcpdump, ...)
// and constant shell commands, which must never run on the fuzzing machine. no_exec.cpp,
// linked into every target, makes every way of starting a program fail.
void check_no_exec();

}  // namespace nvrfuzz
