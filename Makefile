# SPDX-License-Identifier: MIT
# The two commands: `make run` (the demo) and `make test` (the whole suite, plain and sanitized).
BUILD      ?= build
SAN_BUILD  ?= build-san
JOBS       ?= $(shell nproc)
# Looked up when a folder is configured, after the packages are installed (ninja among them).
GENERATOR   = $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# Our own builds stop at any warning (a packager's build, VELMORA_WERROR's default, does not).
# Set again at every build, so a build folder configured by hand is held to it too.
STRICT     := -DVELMORA_WERROR=ON
# The tests and benchmarks, for `make build` and `make test`; `make run` configures a fresh
# folder without them, so the demo needs none of their packages (make build turns them on).
TESTING    := -DBUILD_TESTING=ON -DVELMORA_BENCH=ON

.PHONY: all deps deps-run build build-san run test test-plain test-san clean format

all: build

deps:
	@./tools/install-deps

deps-run:
	@./tools/install-deps run

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(STRICT) $(TESTING)

$(SAN_BUILD)/CMakeCache.txt: | deps
	CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  $(STRICT) -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON -DVELMORA_BENCH=OFF \
	  -DVELMORA_PORTABLE_RUN_LOOP=ON

build: deps $(BUILD)/CMakeCache.txt
	@cmake $(STRICT) $(TESTING) $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-san: deps $(SAN_BUILD)/CMakeCache.txt
	@cmake $(STRICT) $(SAN_BUILD) >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)

# Only what the demo runs: the scheduler, the stand-in and the inspector. A folder that
# `make build` configured keeps its tests.
run: deps-run
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(GENERATOR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(STRICT) -DBUILD_TESTING=OFF
	@cmake $(STRICT) $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target velmora-scheduler stand-in velmora-schedule
	./tools/demo $(BUILD)

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-san: build-san
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test: test-plain test-san

# Rewrites exactly the files the style.format test checks.
format:
	python3 tests/style/style.py format --source . --fix

clean:
	rm -rf $(BUILD) $(SAN_BUILD)

# Side by side with Debian's cron and busybox crond (needs root; about 25 minutes, see
# docs/performance.md). Pass COMPARE_FLAGS=--quick for a single run of each measurement.
.PHONY: bench soak
bench: build
	./bench/compare $(BUILD) $(COMPARE_FLAGS)

# A simulated day under libfaketime, sped up 60 times (about 25 minutes, see docs/reliability.md).
soak: build
	./bench/soak $(BUILD) $(SOAK_FLAGS)
