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
# Line tables only in the plain build: backtraces and profiles keep their files and lines, and
# its compiles take a fifth less processor time than with full debug information.
PLAIN_FLAGS := "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
               "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
# make test runs the sanitized build beside the plain tests at this lower priority: it takes the
# processor time they leave (much of their time is real time waited on) rather than a share.
# Above the plain tests' own bulk work (nice 10, tests/packaging/support.py), so the sanitized
# tests start while that still runs.
BULK       := nice -n 5
# The plain tests' parallel level: JOBS, and one more for each of the three long tests that keep
# no processor at the normal priority: the container's test (it mostly waits on real minutes),
# the packagers' builds and clang-tidy (both at the lower priority, tests/packaging/support.py).
PLAIN_TEST_JOBS = $(shell echo $$(( $(JOBS) + 3 )))

.PHONY: all deps deps-run build build-san run test test-plain test-san clean format

all: build

deps:
	@./tools/install-deps

deps-run:
	@./tools/install-deps run

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(PLAIN_FLAGS) \
	  $(STRICT) $(TESTING)

$(SAN_BUILD)/CMakeCache.txt: | deps
	CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  $(STRICT) -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON -DVELMORA_BENCH=OFF \
	  -DVELMORA_PORTABLE_RUN_LOOP=ON

build: deps $(BUILD)/CMakeCache.txt
	@cmake $(STRICT) $(TESTING) $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-san: deps $(SAN_BUILD)/CMakeCache.txt
	@cmake $(STRICT) $(SAN_BUILD) >/dev/null
	$(SAN_PRIORITY) cmake --build $(SAN_BUILD) -j $(JOBS)

# Only what the demo runs: the scheduler, the stand-in and the inspector. A folder that
# `make build` configured keeps its tests.
run: deps-run
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(GENERATOR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(PLAIN_FLAGS) $(STRICT) -DBUILD_TESTING=OFF
	@cmake $(STRICT) $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target velmora-scheduler stand-in velmora-schedule
	./tools/demo $(BUILD)

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(PLAIN_TEST_JOBS)

test-san: build-san
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# Both halves at once, the sanitized build at the lower priority: it fills the time the plain
# build's links and the plain tests leave, and its tests follow as soon as it is done. Each
# half's output is shown whole when that step ends (--output-sync), not interleaved.
test:
	@$(MAKE) --no-print-directory -j 2 --output-sync=target test-plain test-san \
	  SAN_PRIORITY="$(BULK)"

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
