# Two set-up commands: `make run` and `make test`. Each installs what it is missing
# first: `make run` the build packages, `make test` the test tools and the Windows
# cross compiler as well, `make windows` and `make dist` the cross compiler, `make fuzz`
# the clang runtime (scripts/install-deps.sh names the sets).
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
BUILD_TSAN ?= build-tsan
BUILD_WIN  ?= build-win
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps deps-test deps-windows deps-fuzz build build-asan run test test-release test-asan bench fuzz tsan longrun clean

all: build

deps:
	@scripts/install-deps.sh build

deps-test:
	@scripts/install-deps.sh build test windows

deps-windows:
	@scripts/install-deps.sh build windows

deps-fuzz:
	@scripts/install-deps.sh build fuzz

$(BUILD)/build.ninja: | deps
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null

$(BUILD_ASAN)/build.ninja: | deps
	@cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORL_SANITIZE=ON >/dev/null

build: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(BUILD_ASAN)/build.ninja
	@cmake --build $(BUILD_ASAN) -j $(JOBS)

run: build
	@$(BUILD)/orlundfey

# Every phase runs even when an earlier one fails; the command fails if any did.
TEST_PHASES ?= test-release test-asan test-windows
test: deps-test
	@failed=; \
	for phase in $(TEST_PHASES); do $(MAKE) --no-print-directory $$phase || failed="$$failed $$phase"; done; \
	if [ -n "$$failed" ]; then echo "make test: failed:$$failed"; exit 1; fi

test-release: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The sanitizer build runs the unit tests only; the end-to-end tests run in the release build.
test-asan: build-asan
	@cd $(BUILD_ASAN) && ctest --output-on-failure -j $(JOBS) -L unit

bench: build
	@$(BUILD)/bench/orl_bench
	@scripts/measure-render.sh $(BUILD)/orlundfey

# Hardening. fuzz: every libFuzzer target for FUZZ_SECONDS each (clang, ASan, UBSan).
fuzz: deps-fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORL_FUZZ=ON >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS) --target orl_fuzzers
	@fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

# The player under ThreadSanitizer: transport calls against a running feeder.
tsan: deps
	@cmake -S . -B $(BUILD_TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORL_TSAN=ON >/dev/null
	@cmake --build $(BUILD_TSAN) -j $(JOBS) --target test_concurrency
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(BUILD_TSAN)/tests/test_concurrency

# The carried song rendered 20 times in one process: same output, flat memory, no slowdown.
longrun: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) --target orl_longrun
	@$(BUILD)/bench/orl_longrun

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ) $(BUILD_TSAN) $(BUILD_WIN) dist

# Renders the built-in song (and its voice and backing stems) and checks the mix targets per section.
.PHONY: measure-song
measure-song: build
	@tools/measure-song.sh $(BUILD)/orlundfey

# Imports real MIDI files from Debian packages and checks clipping, loudness, pitch and drums.
.PHONY: measure-midi
measure-midi: deps-test build
	@tools/measure-midi.sh $(BUILD)/orlundfey $(BUILD)/tools/orlundfey-songc

# Windows, cross-built with MinGW-w64: $(BUILD_WIN)/orlundfey.exe and orlundfey-songc.exe.
# The embedded song is compiled by the native song compiler. test-windows runs the unit
# tests and the end-to-end checks (same render bytes as the native build, the window)
# under Wine, with a throwaway Wine prefix in $(BUILD_WIN)/.wine.
.PHONY: windows test-windows dist
WIN_TOOLCHAIN := $(CURDIR)/cmake/mingw-w64-x86_64.cmake

# The Windows tree is configured only once the native song compiler exists: its
# configuration checks for it. A configuration that failed before leaves no build.ninja,
# so a re-run configures again.
.PHONY: host-songc
host-songc: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) --target orlundfey-songc

$(BUILD_WIN)/build.ninja: | deps-windows host-songc
	@cmake -S . -B $(BUILD_WIN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=$(WIN_TOOLCHAIN) \
		-DORL_HOST_BUILD=$(abspath $(BUILD)) >/dev/null

windows: deps-windows host-songc $(BUILD_WIN)/build.ninja
	@cmake --build $(BUILD_WIN) -j $(JOBS) --target orlundfey orlundfey-songc

# The Wine prefix is made before the tests start (a minute on a fresh machine), so no
# test spends its own deadline waiting for it.
test-windows: build windows
	@cmake --build $(BUILD_WIN) -j $(JOBS)
	@scripts/wine-run.sh $(BUILD_WIN)/orlundfey.exe --version >/dev/null
	@cd $(BUILD_WIN) && ctest --output-on-failure -j $(JOBS)

# dist/orlundfey-<version>-windows-x86_64.zip and dist/orlundfey-<version>-linux-x86_64.tar.gz.
dist: build windows
	@scripts/dist.sh $(BUILD) $(BUILD_WIN) dist
