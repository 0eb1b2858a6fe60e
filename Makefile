# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
#   make run    install what is missing, build, run the conformance suite on the emulator
#   make test   install what is missing, build, run every test of the project (CTest)
#   make bench  benchmarks (optimised build): bench/results.md, its plots and the README summary
#   make sanitize   every test with AddressSanitizer and UBSan (build-sanitize), then the
#                   tests again built by clang with the block pass and compiled checks,
#                   device code instrumented too (build-sanitize-pass)
#   make tsan       the runtime's threaded tests with ThreadSanitizer (build-tsan), then
#                   again built by clang with the block pass (build-tsan-pass)
#   make fuzz       libFuzzer on every parser of outside input (FUZZ_TIME=60 s each, FUZZ_JOBS at once)
#   make fuzz-kernels  generated kernels on block functions against fibers, on all CPUs:
#                   KERNELS=n (default 2000) or FUZZ_TIME=seconds, from seed START (default 1);
#                   reduced cases go to build/kernelgen-cases
#   make fault-matrix  the emulator's fault injections against the suite, as a table
JOBS ?= $(shell nproc)
# Warnings are errors in CI (CI=true), or with WERROR=ON.
WERROR ?= $(if $(filter true,$(CI)),ON,OFF)
BUILD := build
# Tests that time sleeping kernels against fixed bounds; the sanitizer run
# gives them the machine to themselves.
TIMED_TESTS := ExtLaunchKernelGGL
# Left out of the sanitize-pass run, each for its reason:
#   ^fibers\.          the same programs with VEK_EMU_FIBERS=1: preset sanitize runs every kernel on fibers
#   A bad access ...   its kernels read misaligned and out of bounds on purpose, and a failed
#   A failed assert ...  assert's kernels divide by zero: UBSan reports that first and stops
#   A report of an access that runs out of its allocation ...  reads ints 2 bytes off their
#                      alignment on purpose: UBSan's alignment check reports that first and stops
#   A bad store ...    UBSan's checks keep the row loops from vectorising, so the report names
#                      the item itself where the tests expect the chunk's or row's first item
SANITIZE_PASS_SKIP := ^fibers\.|A bad access in device code ends its launch|A failed assert, a trap or a division by zero|A report of an access that runs out of its allocation names|A bad store in a grid-stride loop names|A bad store in straight code after a barrier names

.PHONY: all deps configure build run test bench clean sanitize tsan fuzz fuzz-kernels fault-matrix

# The presets use Ninja; a build folder configured earlier for another
# generator is configured afresh (its cache only; sources are untouched).
define fresh_generator
	@if [ -f $(1)/CMakeCache.txt ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' $(1)/CMakeCache.txt; then \
	  echo "$(1)/ was configured for another generator; configuring it afresh for Ninja"; \
	  rm -rf $(1)/CMakeCache.txt $(1)/CMakeFiles; \
	fi
endef

all: build

deps:
	@./scripts/install-deps

configure: deps
	$(call fresh_generator,$(BUILD))
	@cmake --preset default -DVEK_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build --preset default -j $(JOBS)

# Only what the suite's run needs: ModuleTest, its code objects and companion.
run: configure
	@cmake --build --preset default -j $(JOBS) --target ModuleTest
	cd $(BUILD)/catch/unit/module && ./ModuleTest

test: build
	ctest --preset default -j $(JOBS)

bench: deps
	@./scripts/install-deps pocl-opencl-icd ocl-icd-opencl-dev opencl-headers
	$(call fresh_generator,build-release)
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	./build-release/bin/vek-bench --markdown bench/results.md --readme README.md

sanitize: deps
	$(call fresh_generator,build-sanitize)
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS) -E '$(TIMED_TESTS)'
	ctest --preset sanitize -R '$(TIMED_TESTS)'
	@./scripts/install-deps libclang-rt-14-dev
	$(call fresh_generator,build-sanitize-pass)
	@cmake --preset sanitize-pass >/dev/null
	@cmake --build --preset sanitize-pass -j $(JOBS)
	ctest --preset sanitize-pass -j $(JOBS) -E '$(TIMED_TESTS)|$(SANITIZE_PASS_SKIP)'
	ctest --preset sanitize-pass -R '$(TIMED_TESTS)' -E '$(SANITIZE_PASS_SKIP)'

tsan: deps
	$(call fresh_generator,build-tsan)
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)
	@./scripts/install-deps libclang-rt-14-dev
	$(call fresh_generator,build-tsan-pass)
	@cmake --preset tsan-pass >/dev/null
	@cmake --build --preset tsan-pass -j $(JOBS)
	ctest --preset tsan-pass -j $(JOBS)

fuzz: deps
	./scripts/fuzz $(FUZZ_TIME)

KERNELS ?= 2000
START ?= 1
fuzz-kernels: build
	python3 emulator/kernelgen/campaign.py --build-dir $(BUILD) --jobs $(shell nproc) --start $(START) \
	  $(if $(FUZZ_TIME),--time $(FUZZ_TIME),--kernels $(KERNELS)) --cases $(BUILD)/kernelgen-cases

fault-matrix: build
	./scripts/fault-matrix $(BUILD)

clean:
	rm -rf build build-release build-sanitize build-sanitize-pass build-tsan build-tsan-pass build-fuzz
