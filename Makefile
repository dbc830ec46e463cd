# Front door. `make run` builds and serves on :8080; `make test` builds with the sanitizers and
# runs every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: run test tsan build deps env fuzz bench soak scan format clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake --preset release >/dev/null
	@cmake --build build-release -j $(JOBS) --target tovarel

env:
	@bash scripts/make-env.sh

run: build env
	@./build-release/tovarel

# The optimised build of `make run` is compiled too: optimisation brings warnings of its own.
test: deps build
	@cmake --preset asan >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS) --timeout 300

# The unit and integration tests again under ThreadSanitizer (the browser tests and fuzz corpora
# find nothing new there).
tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --output-on-failure -j $(JOBS) --timeout 600 -E '^e2e[.]|[.]corpus$$'

fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@bash scripts/run-fuzzers.sh build-fuzz $${FUZZ_SECONDS:-60}

bench: deps
	@bash scripts/install-deps.sh --bench
	@cmake --preset bench >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@bash scripts/run-benchmarks.sh build-bench

# Half an hour (SOAK_MINUTES) of WebSocket pages, broadcasts and mixed requests (bench/soak.sh).
soak: deps
	@bash scripts/install-deps.sh --bench
	@cmake --preset bench >/dev/null
	@cmake --build build-bench -j $(JOBS) --target tovarel flood_client
	@bash bench/soak.sh build-bench

# sqlmap and wapiti against the optimised server (scripts/security-scan).
scan: build
	@bash scripts/install-deps.sh --scan
	@bash scripts/security-scan build-release/tovarel

format:
	@find src tests bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	@rm -rf build build-*
