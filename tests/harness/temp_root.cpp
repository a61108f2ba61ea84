/*
 * Gives each test its own directory under /tmp, laid out with the recorder's folders. Device paths
 * map to host paths by prefixing the root. The destructor deletes the whole tree, and copying is
 * disabled so no second object can delete it too.
 */
#include "tests/harness/temp_root.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nvrtest {

temp_root::temp_root() {
    char pattern[] = "/tmp/nvrroot.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then names the directory it created.
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    for (const char* dir : {"/tmp", "/mnt/nand/app", "/mnt/nand2", "/dev/shm", "/var/run",
                            "/proc/net", "/opt/app/www/webfile/json"}) {
        std::filesystem::create_directories(path_ + dir);
    }
}

temp_root::~temp_root() {
    std::error_code ignored;
    // The error_code overload lets the destructor ignore removal failures instead of throwing.
    std::filesystem::remove_all(path_, ignored);
}

bool temp_root::exists(const std::string& device_path) const {
    return std::filesystem::exists(host(device_path));
}

std::string temp_root::read(const std::string& device_path) const {
    std::ifstream in(host(device_path), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void temp_root::write(const std::string& device_path, const std::string& content) const {
    // Parent folders are made first, so a test can write a file at any depth in the root.
    std::filesystem::create_directories(std::filesystem::path(host(device_path)).parent_path());
    std::ofstream out(host(device_path), std::ios::binary);
    out << content;
}

std::string bin_path(const std::string& program) {
    return std::string(NVR_BIN_DIR) + "/" + program;
}

}  // namespace nvrtest
