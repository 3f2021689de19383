# make run   : install what is missing, build (Release), start the application
# make test  : install what is missing, build, run the whole test suite through ctest
# make bench : build and run the benchmarks
# make speed : the analysis speed report (bench/speed_report.py): CPU against the Queen Mary DSP
#              reference pipeline on 1-, 6- and 10-minute files, the fixed cost, 1 to 14 jobs
# make package : a .deb of a packaged build (build-package/sorvana_VERSION_ARCH.deb)
# make fuzz  : build the tag-reading fuzzer with clang and run it FUZZ_SECONDS (default 60) on a
#              seed corpus made by the metadata tests' fixture generator
# make eval  : render the labelled music set (cached outside the repo) and print the accuracy report
# make test-sanitize : a second build (build-sanitize) with AddressSanitizer and
#              UndefinedBehaviorSanitizer, running the core and CLI tests (not the window tests)
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

SANITIZE_DIR ?= build-sanitize
# The core and CLI test binaries (tests/CMakeLists.txt labels each test with its binary).
SANITIZE_TESTS := dsp_tests base_tests history_tests metadata_tests update_tests text_tests relink_tests \
	analyzer_tests jobs_tests journal_tests export_tests cli_tests
# Two CLI-binary tests that cannot run under the sanitizers: one caps the address space (ASan's
# shadow memory needs terabytes of it), the other starts the window program (a window test).
SANITIZE_SKIP := AnalyzeCli.JobsBeyondTheAvailableMemoryAreLoweredWithANote AppArguments.PathsStillOpenTheWindow

.PHONY: deps configure build run test test-sanitize bench speed package eval fuzz clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target sorvana sorvana-cli
	./$(BUILD_DIR)/src/app/sorvana

test: build
	@export XDG_RUNTIME_DIR=$$(mktemp -d) XDG_DATA_HOME=$$(mktemp -d) XDG_CACHE_HOME=$$(mktemp -d) && chmod 700 $$XDG_RUNTIME_DIR && \
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Strict warnings stay with the normal build: the sanitizers' instrumentation makes GCC report
# false overflows and uninitialised reads.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANA_SANITIZE=ON \
	  -DSORVANA_STRICT_WARNINGS=OFF -DSORVANA_BUILD_BENCH=OFF -DSORVANA_BUILD_EVAL=OFF >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS) --target $(SANITIZE_TESTS)
	@export XDG_RUNTIME_DIR=$$(mktemp -d) XDG_DATA_HOME=$$(mktemp -d) XDG_CACHE_HOME=$$(mktemp -d) && chmod 700 $$XDG_RUNTIME_DIR && \
	export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp:print_suppressions=0 && \
	cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS) -L '^($(subst $(eval) ,|,$(strip $(SANITIZE_TESTS))))$$' \
	  -E '^($(subst $(eval) ,|,$(strip $(SANITIZE_SKIP))))$$'

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

speed:
	@bash scripts/install-deps.sh --speed
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target sorvana-cli qm_peer
	@python3 bench/speed_report.py $(BUILD_DIR)

# A warning never stops a release build (the hardened headers warn about more than the
# development build's strict set sees); the strict set is the development build's check.
package: deps
	@cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANA_PACKAGED=ON \
	  -DSORVANA_STRICT_WARNINGS=OFF -DSORVANA_BUILD_TESTS=OFF -DSORVANA_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-package -j $(JOBS)
	@cd build-package && cpack -G DEB

# EVAL_ARGS passes options to the report, e.g. EVAL_ARGS="--out /tmp/eval --seed 7".
eval: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target sorvana-cli eval_songs
	@/usr/bin/python3 eval/eval_report.py --build $(BUILD_DIR) --jobs $(JOBS) $(EVAL_ARGS)
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target grid_songs && /usr/bin/python3 eval/grid_report.py --build $(BUILD_DIR) --jobs $(JOBS)

FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/install-deps.sh --fuzz
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANA_FUZZ=ON \
	  -DSORVANA_BUILD_BENCH=OFF -DSORVANA_BUILD_EVAL=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target tag_reading_fuzzer fuzz_seed_corpus
	@rm -rf $(FUZZ_DIR)/corpus && $(FUZZ_DIR)/tests/fuzz/fuzz_seed_corpus $(FUZZ_DIR)/corpus/seed
	@mkdir -p $(FUZZ_DIR)/corpus/found $(FUZZ_DIR)/crashes
	@ASAN_OPTIONS=detect_leaks=0 $(FUZZ_DIR)/tests/fuzz/tag_reading_fuzzer -max_total_time=$(FUZZ_SECONDS) \
	  -max_len=262144 -timeout=20 -rss_limit_mb=2048 -artifact_prefix=$(FUZZ_DIR)/crashes/ \
	  $(FUZZ_DIR)/corpus/found $(FUZZ_DIR)/corpus/seed

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) build-package $(FUZZ_DIR)
