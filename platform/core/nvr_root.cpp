/*
 * Maps device-form paths onto the host by putting NVR_ROOT in front of them. Each wrapper rejects
 * a null path with -1 or nullptr and otherwise calls the matching system function on host_path's
 * result. program_path applies the same root to the lookup of programs to run.
 */
#include "platform/core/nvr_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nvr {

const char* root() {
    // NVR_ROOT is read once, on the first call. A later setenv has no effect, so the variable must
    // be set before any path is mapped.
    static const char* cached = [] {
        const char* value = std::getenv("NVR_ROOT");
        return value ? value : "";
    }();
    return cached;
}

std::string host_path(const char* device_path) {
    if (!device_path) return {};
    // Relative paths are not mapped, and neither is anything when the root is empty.
    if (device_path[0] != '/' || root()[0] == '\0') return device_path;
    std::string path = root();
    while (!path.empty() && path.back() == '/') path.pop_back();
    path += device_path;
    return path;
}

FILE* fopen_dev(const char* device_path, const char* mode) {
    if (!device_path) return nullptr;
    return std::fopen(host_path(device_path).c_str(), mode);
}

int open_dev(const char* device_path, int flags, mode_t mode) {
    if (!device_path) return -1;
    // O_CLOEXEC is always added, so descriptors opened here are not inherited by spawned programs.
    return ::open(host_path(device_path).c_str(), flags | O_CLOEXEC, mode);
}

int unlink_dev(const char* device_path) {
    if (!device_path) return -1;
    return ::unlink(host_path(device_path).c_str());
}

int rename_dev(const char* from_device_path, const char* to_device_path) {
    if (!from_device_path || !to_device_path) return -1;
    return ::rename(host_path(from_device_path).c_str(), host_path(to_device_path).c_str());
}

int mkdir_dev(const char* device_path, mode_t mode) {
    if (!device_path) return -1;
    return ::mkdir(host_path(device_path).c_str(), mode);
}

int mkdirs_dev(const char* device_path, mode_t mode) {
    if (!device_path) return -1;
    std::string path = host_path(device_path);
    // Creates each prefix ending before a '/' and then the full path: "/r/var/run" makes "/r",
    // "/r/var", "/r/var/run". Folders that already exist are passed over.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

int stat_dev(const char* device_path, struct stat* st) {
    if (!device_path) return -1;
    return ::stat(host_path(device_path).c_str(), st);
}

int access_dev(const char* device_path, int mode) {
    if (!device_path) return -1;
    return ::access(host_path(device_path).c_str(), mode);
}

int chmod_dev(const char* device_path, mode_t mode) {
    if (!device_path) return -1;
    return ::chmod(host_path(device_path).c_str(), mode);
}

int mkstemp_dev(char* device_template) {
    if (!device_template) return -1;
    std::string host = host_path(device_template);
    int fd = ::mkostemp(host.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Copy the generated suffix back into the device-form template.
    size_t len = std::strlen(device_template);
    // The host path ends with the template's own characters, so its last strlen(template) bytes
    // are the device form including the generated suffix.
    std::memcpy(device_template, host.c_str() + host.size() - len, len);
    return fd;
}

std::string program_path(const char* program) {
    if (!program) return {};
    if (root()[0] == '\0') return program;
    // A bare name is looked for in the root's /usr/bin and then /usr/sbin. An absolute name is
    // looked for only at its own place under the root.
    std::string under_root = program[0] == '/'
                                 ? host_path(program)
                                 : host_path((std::string("/usr/bin/") + program).c_str());
    if (::access(under_root.c_str(), X_OK) == 0) return under_root;
    if (program[0] != '/') {
        std::string sbin = host_path((std::string("/usr/sbin/") + program).c_str());
        if (::access(sbin.c_str(), X_OK) == 0) return sbin;
    }
    // When nothing executable is found under the root, the name is returned as given; a bare name
    // is then searched in PATH by posix_spawnp.
    return program;
}

}  // namespace nvr
