# Thin front over CMake. `make demo` and `make test` each install what is missing, configure and build.
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
BUILD     ?= build
SANBUILD  ?= build-san
CLANGBUILD ?= build-clang
CMAKE_ARGS ?=
# The developers' builds fail on a warning; a packager's plain cmake build does not (FCL_WARNINGS_AS_ERRORS).
DEV_ARGS  = -DFCL_WARNINGS_AS_ERRORS=ON
# The developer trees, where the tests run the tools, read the tests' switches from the environment; a packager's plain
# cmake build has none (platform/CMakeLists.txt).
build build-demo build-san: override CMAKE_ARGS += -DFCL_TEST_SWITCHES=ON

.PHONY: all deps deps-demo build build-demo build-san build-clang test test-plain test-san demo bench \
        format format-check clean fuzz

all: build

deps:
	@./scripts/deps.sh

deps-demo:
	@./scripts/deps.sh --demo

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON $(DEV_ARGS) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	@ln -sf $(BUILD)/compile_commands.json compile_commands.json

# What the demo runs and nothing more: the library, the platform layer and the tools. The tests are configured only
# where they can be built (GoogleTest installed), so that `make test` later builds the rest in the same tree.
DEMO_TARGETS = fcl-pack fcl-restore fcl-holes
build-demo: deps-demo
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DBUILD_TESTING=$$(dpkg-query -W -f='$${Status}' libgtest-dev 2>/dev/null | grep -q 'ok installed' && echo ON || echo OFF) \
	    $(DEV_ARGS) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@ln -sf $(BUILD)/compile_commands.json compile_commands.json

build-san: deps
	cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Debug -DFCL_SANITIZE=ON $(DEV_ARGS) $(CMAKE_ARGS)
	cmake --build $(SANBUILD) -j $(JOBS)

# The library, the tools and the fuzz target compiled with clang, its warnings errors too, in the Release build type a
# packager uses: a second compiler keeps the code standard C++ and `make fuzz` working, and the optimiser's warnings
# show. Compiled only, without the tests' switches; the tests run in the g++ trees (RelWithDebInfo and Debug).
build-clang: deps
	cmake -S . -B $(CLANGBUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
	    -DCMAKE_CXX_COMPILER=clang++ -DFCL_FUZZ=ON -DBUILD_TESTING=OFF $(DEV_ARGS) $(CMAKE_ARGS)
	cmake --build $(CLANGBUILD) -j $(JOBS)

# The formatting check first, then the clang compile, then every test, once as built and once
# under AddressSanitizer and UndefinedBehaviorSanitizer; each run fails when a test left a name outside its scratch
# directory (scripts/no-strays.sh).
test: format-check
	@$(MAKE) --no-print-directory build-clang test-plain test-san

test-plain: build
	./scripts/no-strays.sh ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --no-tests=error

test-san: build-san
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ./scripts/no-strays.sh ctest --test-dir $(SANBUILD) -j $(JOBS) --output-on-failure --no-tests=error

demo: build-demo
	./scripts/demo.sh $(BUILD)

bench: build
	./bench/run.sh $(BUILD)

# Both use clang-format 14 only (scripts/deps.sh installs it).
format: deps
	./scripts/format.sh

format-check: deps
	./scripts/format.sh --check

clean:
	rm -rf $(BUILD) $(SANBUILD) $(CLANGBUILD) compile_commands.json

# The fuzz target of the clang build under libFuzzer for FUZZ_SECONDS, in FUZZ_WORKERS processes at once (libFuzzer's
# fork mode: a finding ends the run of the process that met it, never the campaign), starting from the seed corpus that
# fcl-pack makes and the earlier findings kept in fuzz/findings (which `make test` replays); new findings go to
# $(CLANGBUILD)/fuzz/findings, the inputs' scratch trees to $(CLANGBUILD)/fuzz/scratch. It ends soon after FUZZ_SECONDS:
# fork mode looks at the clock as each worker's job ends, and the harness ends an input past 60 seconds as a finding.
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
fuzz: build-clang
	rm -rf $(CLANGBUILD)/fuzz/scratch
	mkdir -p $(CLANGBUILD)/fuzz/corpus $(CLANGBUILD)/fuzz/findings $(CLANGBUILD)/fuzz/scratch
	cd $(CLANGBUILD)/fuzz && TMPDIR=$$PWD/scratch ./fcl-fuzz -fork=$(FUZZ_WORKERS) -ignore_crashes=1 \
	    -max_total_time=$(FUZZ_SECONDS) -timeout=60 -rss_limit_mb=4096 -artifact_prefix=findings/ \
	    corpus seeds $(CURDIR)/fuzz/findings
