// In-process tests of the installer's layers share one recorder root per test process (NVR_ROOT
// is read once per process); every test starts from an empty root.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/harness/temp_root.h"
#include "tests/update/update_fixture.h"
#include "update/boot_env.h"

namespace updtest {

class layer_test : public ::testing::Test {
  protected:
    static const nvrtest::temp_root& root() {
        static nvrtest::temp_root shared;
        static bool exported = setenv("NVR_ROOT", shared.path().c_str(), 1) == 0;
        (void)exported;
        return shared;
    }
    void SetUp() override {
        for (const auto& entry : std::filesystem::directory_iterator(root().path())) {
            std::filesystem::remove_all(entry.path());
        }
        for (const char* dir : {"/dev/shm", "/mnt/nand", "/usr/sbin"}) {
            std::filesystem::create_directories(root().host(dir));
        }
    }
    static std::string host(const std::string& device_path) { return root().host(device_path); }
};

}  // namespace updtest
