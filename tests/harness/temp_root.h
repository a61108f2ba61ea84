// A fresh recorder file system for one test, removed afterwards.
#pragma once

#include <string>

namespace nvrtest {

class temp_root {
  public:
    temp_root();
    ~temp_root();
    temp_root(const temp_root&) = delete;
    temp_root& operator=(const temp_root&) = delete;

    const std::string& path() const { return path_; }
    // Host path of a device path inside this root.
    std::string host(const std::string& device_path) const { return path_ + device_path; }
    bool exists(const std::string& device_path) const;
    std::string read(const std::string& device_path) const;
    void write(const std::string& device_path, const std::string& content) const;

  private:
    std::string path_;
};

// Path of a built program ("webcgi", "coresim", "nvrdb", "update", or a test binary).
std::string bin_path(const std::string& program);

}  // namespace nvrtest
