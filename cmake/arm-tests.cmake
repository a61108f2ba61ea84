# Tests of the ARM build, run under qemu-user (included by the top-level CMakeLists.txt when
# cross-compiling).
#
# ctest runs each test executable through CMAKE_CROSSCOMPILING_EMULATOR. A test that starts other
# programs of the build (webcgi, coresim, nvrdb, update) as child processes needs the kernel to
# run ARM executables by itself (binfmt_misc with qemu-user-static, registered by
# scripts/install-deps where the machine allows it). Every discovered test gets one label:
#   noserver  its executable starts no program of the build: runs under the emulator alone;
#   programs  its executable starts programs of the build, which it names with
#             add_dependencies(<tests> <programs>): needs binfmt_misc.
# `make test-arm` runs nvr_arm_probe directly to see whether binfmt_misc works, and runs
# `ctest -L noserver` when it does not.

# Discover the test names when ctest runs (through the emulator), not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Runs only when the kernel can start an ARM executable without an explicit emulator.
file(WRITE ${CMAKE_BINARY_DIR}/nvr_arm_probe.c "int main(void) { return 0; }\n")
add_executable(nvr_arm_probe ${CMAKE_BINARY_DIR}/nvr_arm_probe.c)

function(_nvr_collect_dirs dir out)
  set(dirs ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _nvr_collect_dirs(${sub} found)
    list(APPEND dirs ${found})
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# Labels the tests of every test executable under `tests_dir`. Called after that folder has been
# added: each folder gets an extra ctest include file that runs after gtest's discovery files and
# labels the names they listed (the <target>_TESTS lists).
function(nvr_label_arm_tests tests_dir)
  _nvr_collect_dirs(${tests_dir} dirs)
  set(index 0)
  foreach(dir ${dirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    set(content "")
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "EXECUTABLE")
        continue()
      endif()
      set(label noserver)
      get_target_property(deps ${target} MANUALLY_ADDED_DEPENDENCIES)
      foreach(dep ${deps})
        if(TARGET ${dep})
          get_target_property(dep_type ${dep} TYPE)
          if(dep_type STREQUAL "EXECUTABLE")
            set(label programs)
          endif()
        endif()
      endforeach()
      string(APPEND content
        "if(${target}_TESTS)\n"
        "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS ${label})\n"
        "endif()\n")
    endforeach()
    if(content)
      math(EXPR index "${index} + 1")
      set(file ${CMAKE_BINARY_DIR}/arm-test-labels/labels-${index}.cmake)
      file(WRITE ${file} "${content}")
      set_property(DIRECTORY ${dir} APPEND PROPERTY TEST_INCLUDE_FILES ${file})
    endif()
  endforeach()
endfunction()
