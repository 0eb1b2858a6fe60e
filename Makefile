# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The vek conformance project authors
#
#   make run    install what is missing, build, run the conformance suite on the emulator
#   make test   install what is missing, build, run every test of the project (CTest)
#   make bench  benchmarks (optimised build)
JOBS ?= $(shell nproc)
BUILD := build

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@./scripts/install-deps

configure: deps
	@cmake --preset default >/dev/null

build: configure
	@cmake --build --preset default -j $(JOBS)

run: build
	cd $(BUILD)/catch/unit/module && ./ModuleTest

test: build
	ctest --preset default -j $(JOBS)

bench: deps
	@./scripts/install-deps pocl-opencl-icd ocl-icd-opencl-dev opencl-headers
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	./build-release/bin/vek-bench --markdown bench/results.md

clean:
	rm -rf build build-release
