// Every device path ("/mnt/nand/...", "/tmp/...", "/dev/mtd1", ...) is opened through these
// functions. When NVR_ROOT is set and not empty, it is put in front of the device path, so a
// whole recorder file system can live under a test or demo folder. Texts shown to users, logs and
// handler arguments keep the device form; only the file access is mapped.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace nvr {

// The root prefix ("" on the device).
const char* root();

// Host path of a device path: root() + path. Relative paths are returned unchanged.
std::string host_path(const char* device_path);
inline std::string host_path(const std::string& device_path) {
    return host_path(device_path.c_str());
}

FILE* fopen_dev(const char* device_path, const char* mode);
int open_dev(const char* device_path, int flags, mode_t mode = 0);
int unlink_dev(const char* device_path);
int rename_dev(const char* from_device_path, const char* to_device_path);
int mkdir_dev(const char* device_path, mode_t mode);
// mkdir -p: creates every missing folder of the path.
int mkdirs_dev(const char* device_path, mode_t mode);
int stat_dev(const char* device_path, struct stat* st);
int access_dev(const char* device_path, int mode);
int chmod_dev(const char* device_path, mode_t mode);

// mkstemp on a device template such as "/tmp/cgicXXXXXX": the X's of `device_template` are
// replaced in place (so it holds the device form of the new name); returns the descriptor or -1.
int mkstemp_dev(char* device_template);

// Where a device program ("/usr/sbin/flash_eraseall", "tcpdump", ...) is run from: under the
// root when NVR_ROOT is set and the program exists there, otherwise the program as named.
std::string program_path(const char* program);

}  // namespace nvr
