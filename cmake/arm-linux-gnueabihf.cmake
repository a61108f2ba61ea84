# The recorder's target: 32-bit ARM hard-float Linux. Debian's cross compiler
# (g++-arm-linux-gnueabihf) with the armhf builds of json-c, SQLite, zlib, OpenSSL, libarchive
# and GoogleTest from Debian multiarch (/usr/lib/arm-linux-gnueabihf); scripts/install-deps
# installs all of them.
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# Programs built here run on this machine through qemu-user (CMAKE_CROSSCOMPILING_EMULATOR), so
# ctest runs the tests on the target architecture. long, pointers and time_t are 32 bits here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(NVR_ARM_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${NVR_ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${NVR_ARM_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${NVR_ARM_TRIPLE})

# Large-file support as on the recorder's firmware: a 64-bit off_t, so files and flash offsets
# past 2 GiB work. time_t stays 32 bits: OpenSSL's armhf ABI takes time_t.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")

# Multiarch keeps the target's libraries beside the host's under /usr: CMake searches
# <prefix>/lib/arm-linux-gnueabihf through CMAKE_LIBRARY_ARCHITECTURE; never take the host's.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
                      /usr/lib/x86_64-linux-gnu/cmake /usr/lib/x86_64-linux-gnu/pkgconfig)

# pkg-config must describe the armhf builds, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${NVR_ARM_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# qemu-user runs the target's programs: ctest, test discovery and try_run go through it. The
# target's loader and libraries are the multiarch armhf packages (/lib/ld-linux-armhf.so.3,
# /usr/lib/arm-linux-gnueabihf), the same ones that binfmt_misc gives child processes. No -L
# prefix: with one, qemu-arm 7.2 crashes in a forked child before its exec.
find_program(NVR_QEMU_ARM NAMES qemu-arm-static qemu-arm)
if(NVR_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NVR_QEMU_ARM})
endif()
