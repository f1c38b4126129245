# The two commands: `make run` and `make test` (see README).
SHELL := /bin/bash
.PHONY: run test build build-test setup test-cpp test-ui test-e2e bench package clean \
        build-fuzz fuzz test-fuzz test-ui-aside build-fuzz-aside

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

# The phases that mostly wait share the machine: the UI's checks run beside the C++ build, and
# the fuzzing harnesses build at the lowest priority beside the end-to-end run.
test: setup
	@$(MAKE) --no-print-directory -j2 build-test test-ui-aside
	@$(MAKE) --no-print-directory -j2 test-e2e build-fuzz-aside
	@$(MAKE) --no-print-directory test-cpp test-fuzz

test-cpp:
	@ctest --preset test

test-ui:
	@if [ -f ui/package.json ]; then cd ui && npm run --silent typecheck && npm test --silent; fi

# test-ui with its report printed whole when it ends, so that it does not cut into the lines of
# the build it runs beside.
test-ui-aside:
	@log=$$(mktemp); $(MAKE) --no-print-directory test-ui >$$log 2>&1; status=$$?; \
	  cat $$log; rm -f $$log; exit $$status

test-e2e:
	@if [ -x tests/e2e/run ]; then tests/e2e/run; fi

# The fuzzing harnesses of tests/fuzz (clang, preset `fuzz`, build/fuzz); see docs/FUZZING.md.
build-fuzz: setup
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz

# build-fuzz at the lowest priority, its lines in build/fuzz/build.log unless it fails.
build-fuzz-aside: setup
	@cmake --preset fuzz >/dev/null
	@nice -n 19 cmake --build --preset fuzz >build/fuzz/build.log 2>&1 || \
	  { cat build/fuzz/build.log; exit 1; }

# Each harness in turn for FUZZ_SECONDS seconds. Not part of `make test`.
FUZZ_SECONDS ?= 600
fuzz: build-fuzz
	@tests/fuzz/run --seconds $(FUZZ_SECONDS)

# In `make test`: each harness over its seeds and regressions, then a few seconds of fuzzing,
# two harnesses at a time.
test-fuzz: build-fuzz
	@tests/fuzz/run --replay --seconds 5 --jobs 2

run: build
	@scripts/run-demo

bench: build
	@if [ -x bench/run ]; then bench/run; else echo "no benchmarks yet"; fi

clean:
	rm -rf build
