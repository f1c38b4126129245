# The two commands: `make run` and `make test` (see README).
SHELL := /bin/bash
.PHONY: run test build build-test setup test-cpp test-ui test-e2e bench package clean \
        build-fuzz fuzz test-fuzz

setup:
	@scripts/setup

build: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release

# The release packages: build/release/ostrel_VERSION_ARCH.deb and ostrel-VERSION-linux-ARCH.tar.gz
# (scripts/release also signs them and writes the update manifest).
package: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target package

build-test: setup
	@cmake --preset test >/dev/null
	@cmake --build --preset test

test: build-test
	@$(MAKE) --no-print-directory test-ui test-e2e test-cpp test-fuzz

test-cpp:
	@ctest --preset test

test-ui:
	@if [ -f ui/package.json ]; then cd ui && npm run --silent typecheck && npm test --silent; fi

test-e2e:
	@if [ -x tests/e2e/run ]; then tests/e2e/run; fi

# The fuzzing harnesses of tests/fuzz (clang, preset `fuzz`, build/fuzz); see docs/FUZZING.md.
build-fuzz: setup
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz

# Each harness in turn for FUZZ_SECONDS seconds. Not part of `make test`.
FUZZ_SECONDS ?= 600
fuzz: build-fuzz
	@tests/fuzz/run --seconds $(FUZZ_SECONDS)

# In `make test`: each harness over its seeds and regressions, then a few seconds of fuzzing.
test-fuzz: build-fuzz
	@tests/fuzz/run --replay --seconds 5

run: build
	@scripts/run-demo

bench: build
	@if [ -x bench/run ]; then bench/run; else echo "no benchmarks yet"; fi

clean:
	rm -rf build
