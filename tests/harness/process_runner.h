// Runs a program as a child process with a given environment and standard input, and collects
// its standard output, standard error and exit status.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nvrtest {

struct process_outcome {
    int exit_status = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;
};

process_outcome run_process(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env,
                            const std::string& input);

}  // namespace nvrtest
