# Top-level commands. `make` builds, `make test` installs what is missing, builds and runs every
# test, `make run` starts the demo recorder, `make fuzz` runs the fuzz targets.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build test test-asan run fuzz deps clean format arm test-arm

all: build

deps:
	@scripts/install-deps

build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: deps
	@$(MAKE) --no-print-directory build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DNVR_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

# The recorder's target, 32-bit ARM hard-float Linux: `make arm` builds webcgi and update into
# build-arm/bin/; `make test-arm` builds the tests too and runs them under qemu-user. Compiles go
# through ccache when it is installed (paths relative to the tree, so other clones hit the cache).
ARM_BUILD ?= build-arm
ARM_CCACHE := $(shell command -v ccache 2>/dev/null)
ARM_CMAKE = CCACHE_BASEDIR=$(CURDIR) CCACHE_NOHASHDIR=1 cmake

ARM_CONFIGURE = $(ARM_CMAKE) -S . -B $(ARM_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER_LAUNCHER=$(ARM_CCACHE) \
	-DCMAKE_CXX_COMPILER_LAUNCHER=$(ARM_CCACHE) >/dev/null

arm: deps
	@$(ARM_CONFIGURE)
	@$(ARM_CMAKE) --build $(ARM_BUILD) -j $(JOBS) --target webcgi update

# Tests labelled "programs" start webcgi, coresim, ... as child processes: they run only where the
# kernel starts ARM programs by itself (binfmt_misc, see scripts/install-deps), which the probe
# checks. Elsewhere only the "noserver" tests run (cmake/arm-tests.cmake).
test-arm: deps
	@$(ARM_CONFIGURE)
	@$(ARM_CMAKE) --build $(ARM_BUILD) -j $(JOBS)
	@if $(ARM_BUILD)/bin/nvr_arm_probe 2>/dev/null; then \
		echo "test-arm: every test under qemu-arm (binfmt_misc runs the child programs)"; \
		cd $(ARM_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600; \
	else \
		echo "test-arm: no binfmt_misc for ARM here: only the tests labelled noserver run"; \
		cd $(ARM_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600 -L noserver; \
	fi

run: deps build
	@BUILD=$(BUILD) scripts/run-demo

# libFuzzer targets (clang, ASan + UBSan) in build-fuzz/, each run for FUZZ_SECONDS (default 60).
fuzz: deps
	@JOBS=$(JOBS) scripts/run-fuzz

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-arm build-fuzz
