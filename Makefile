# Two set-up commands: `make run` and `make test`. Each installs what it is missing
# first: `make run` the build packages, `make test` the test tools and the Windows
# cross compiler as well, `make windows` and `make dist` the cross compiler, `make fuzz`
# the clang runtime (scripts/install-deps.sh names the sets).
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
BUILD_TSAN ?= build-tsan
BUILD_WIN  ?= build-win
BUILD_WASM ?= build-wasm
WEB_OUT    ?= build-web
WEB_PORT   ?= 8024
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
# A compiler cache, where the machine has one, makes rebuilds of other trees cheap.
CCACHE     := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: all deps deps-test deps-windows deps-fuzz build build-asan run test test-release test-asan test-tsan bench fuzz tsan longrun clean \
	plugin install-plugin

all: build

deps:
	@scripts/install-deps.sh build

deps-test:
	@scripts/install-deps.sh build test windows

deps-windows:
	@scripts/install-deps.sh build windows

deps-fuzz:
	@scripts/install-deps.sh build fuzz

deps-web:
	@scripts/install-deps.sh build web

$(BUILD)/build.ninja: | deps
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) $(CCACHE) -DCMAKE_BUILD_TYPE=Release >/dev/null

$(BUILD_ASAN)/build.ninja: | deps
	@cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) $(CCACHE) -DCMAKE_BUILD_TYPE=Debug -DORL_SANITIZE=ON >/dev/null

build: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(BUILD_ASAN)/build.ninja
	@cmake --build $(BUILD_ASAN) -j $(JOBS)

run: build
	@$(BUILD)/orlundfey

# The LV2 instrument: $(BUILD)/orlundfey.lv2, and a copy of it in ~/.lv2.
plugin: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) --target plugin

install-plugin: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) --target install-plugin

# Every phase runs even when an earlier one fails; the command fails if any did.
TEST_PHASES ?= test-release test-asan test-tsan test-windows
test: deps-test
	@failed=; \
	for phase in $(TEST_PHASES); do $(MAKE) --no-print-directory $$phase || failed="$$failed $$phase"; done; \
	if [ -n "$$failed" ]; then echo "make test: failed:$$failed"; exit 1; fi

test-release: build web web-test-tools
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The sanitizer build runs the unit tests only; the end-to-end tests run in the release build.
test-asan: build-asan
	@cd $(BUILD_ASAN) && ctest --output-on-failure -j $(JOBS) -L unit

bench: build
	@$(BUILD)/bench/orl_bench
	@scripts/measure-render.sh $(BUILD)/orlundfey

# Hardening. fuzz: every libFuzzer target for FUZZ_SECONDS each (clang, ASan, UBSan).
fuzz: deps-fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) $(CMAKE_GEN) $(CCACHE) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORL_FUZZ=ON >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS) --target orl_fuzzers
	@fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

TSAN_RUN = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# Under ThreadSanitizer: the player (transport calls against a running feeder) and the
# engine library (instances on separate threads).
tsan: deps
	@cmake -S . -B $(BUILD_TSAN) $(CMAKE_GEN) $(CCACHE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORL_TSAN=ON >/dev/null
	@cmake --build $(BUILD_TSAN) -j $(JOBS) --target test_concurrency test_instances test_ahead
	@$(TSAN_RUN) $(BUILD_TSAN)/tests/test_concurrency
	@$(TSAN_RUN) $(BUILD_TSAN)/tests/test_instances
	@$(TSAN_RUN) $(BUILD_TSAN)/tests/test_ahead

# The phase of make test, under ThreadSanitizer: the engine library's instances (two
# and eight on separate threads at 44.1, 48 and 96 kHz), and voices rendered ahead on
# the worker pool beside the Frame cycle; builds the engine, the player and the song
# compiler only.
test-tsan: deps-test
	@cmake -S . -B $(BUILD_TSAN) $(CMAKE_GEN) $(CCACHE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORL_TSAN=ON >/dev/null
	@cmake --build $(BUILD_TSAN) -j $(JOBS) --target test_instances test_ahead
	@$(TSAN_RUN) $(BUILD_TSAN)/tests/test_instances
	@$(TSAN_RUN) $(BUILD_TSAN)/tests/test_ahead

# The carried song rendered 20 times in one process: same output, flat memory, no slowdown.
longrun: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) --target orl_longrun
	@$(BUILD)/bench/orl_longrun

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ) $(BUILD_TSAN) $(BUILD_WIN) $(BUILD_WASM) $(WEB_OUT) dist

# Renders the built-in song (and its voice and backing stems) and checks the mix targets per section.
.PHONY: measure-song
measure-song: build
	@tools/measure-song.sh $(BUILD)/orlundfey

# Imports real MIDI files from Debian packages and checks clipping, loudness, pitch and drums.
.PHONY: measure-midi
measure-midi: deps-test build
	@tools/measure-midi.sh $(BUILD)/orlundfey $(BUILD)/tools/orlundfey-songc

# Measures the General MIDI import against a reference GM renderer, program by program,
# drum by drum and on real files, with PASS/FAIL per row.
.PHONY: compare-gm
compare-gm: deps-test build
	@tools/compare-gm.sh $(BUILD)/orlundfey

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
	@cmake -S . -B $(BUILD_WIN) $(CMAKE_GEN) $(CCACHE) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=$(WIN_TOOLCHAIN) \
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

# The player in a web page: $(WEB_OUT)/ is a static folder (index.html, the scripts, the
# AudioWorklet, orlundfey.wasm) that any web server serves. The module is built from the
# same sources by clang's wasm32-wasi target; the embedded song by the native compiler.
.PHONY: web serve-web bench-web web-test-tools
$(BUILD_WASM)/build.ninja: | deps-web
	@cmake -S . -B $(BUILD_WASM) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/wasm32-wasi.cmake -DORL_HOST_BUILD=$(abspath $(BUILD)) \
		-DORL_WEB_OUT=$(abspath $(WEB_OUT)) >/dev/null

web: deps-web $(BUILD)/build.ninja $(BUILD_WASM)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) --target orlundfey-songc
	@cmake --build $(BUILD_WASM) -j $(JOBS)

serve-web: web
	@echo "The player: http://127.0.0.1:$(WEB_PORT)/ (Ctrl-C ends the server)"
	@cd $(WEB_OUT) && python3 -m http.server --bind 127.0.0.1 $(WEB_PORT)

# The page's own figures in headless Chromium: the module's size, Render Wave against
# `orlundfey render --threads 1`, the worklet's time per block.
bench-web: build web web-test-tools
	@node tests/web/bench.mjs $(BUILD)/orlundfey $(WEB_OUT)

# playwright-core from the npm registry, which drives Debian's chromium (no browser download).
web-test-tools: deps-test
	@cd tests/web && { [ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund --loglevel=error; }
