# The entry points. Each one installs what is missing first (Debian packages, as root).
.PHONY: setup build windows native run test sample-reset format

JOBS ?= 2

setup:
	./scripts/setup

windows: setup
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

native: setup
	cmake --preset native
	cmake --build --preset native -j $(JOBS)

build: windows native

# Converts the job named by JOBROOT, or a kept copy of the sample job (see sample-reset).
run: setup
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS) --target cp850toutf8
	./scripts/run-job

# Every test: the folders' layers, the portable code natively (ASan, UBSan), the Windows program
# under two Wines (the host's Wine 8, and Debian 13's Wine 10 in the root that scripts/wine10
# makes once), and a short run of each fuzzer.
.PHONY: test-wine10
test: build
	./scripts/layers
	ctest --preset native
	./scripts/windows-tests host wine10
	./scripts/fuzz 30

# The Windows tests under Wine 10 only.
test-wine10: build
	./scripts/windows-tests wine10

# A long run of each fuzzer (FUZZ_SECONDS each).
FUZZ_SECONDS ?= 600
.PHONY: fuzz
fuzz: setup
	./scripts/fuzz $(FUZZ_SECONDS)

# Throws away the converted copy of the sample job, so that the next `make run` starts afresh.
sample-reset:
	rm -rf build/sample-job

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# Benchmarks: conversion kernels against their peers, whole runs under Wine against a floor.
.PHONY: bench
bench: setup
	./scripts/bench

# The release package: dist/cp850toutf8-<version>-win64.zip and the installer
# dist/cp850toutf8-<version>-win64.msi (the same files), the version being project()'s.
# Signed (Authenticode, SHA-256) when given SIGN_CERT and SIGN_KEY, or SIGN_PKCS12 and
# SIGN_PASSWORD_FILE, and time-stamped by SIGN_TIMESTAMP_URL: see scripts/dist.
.PHONY: dist
dist: setup
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS) --target dist

# The slow fault cases (many kills, large files); the fast ones are part of `make test`.
.PHONY: faults
faults: windows
	./scripts/faults
