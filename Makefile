# The two commands: `make run` and `make test` (see README).
SHELL := /bin/bash
.PHONY: run test build build-test setup test-cpp test-ui test-e2e bench package clean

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
	@$(MAKE) --no-print-directory test-ui test-e2e test-cpp

test-cpp:
	@ctest --preset test

test-ui:
	@if [ -f ui/package.json ]; then cd ui && npm run --silent typecheck && npm test --silent; fi

test-e2e:
	@if [ -x tests/e2e/run ]; then tests/e2e/run; fi

run: build
	@scripts/run-demo

bench: build
	@if [ -x bench/run ]; then bench/run; else echo "no benchmarks yet"; fi

clean:
	rm -rf build
