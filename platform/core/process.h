// Running other programs. Anything that carries outside input goes through run_argv: the
// arguments are passed as they are, never through a shell.
#pragma once

#include <string>
#include <vector>

namespace nvr {

// Runs argv[0] (looked up with program_path) with the given arguments and waits for it.
// Returns 0 when it ran and exited with status 0, -1 otherwise.
int run_argv(const std::vector<std::string>& argv);

// Same, and collects its standard output (at most `limit` bytes are kept).
int run_argv_output(const std::vector<std::string>& argv, std::string& output,
                    size_t limit = 65536);

// Runs a fixed command text through /bin/sh -c. For constant commands only.
int run_shell(const char* command);

}  // namespace nvr
