# make run   : install what is missing, build (Release), start the application
# make test  : install what is missing, build, run the whole test suite through ctest
# make bench : build and run the benchmarks
# make package : a .deb of a packaged build (build-package/sorvana_VERSION_ARCH.deb)
# make eval  : render the labelled music set (cached outside the repo) and print the accuracy report
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench package eval clean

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
	@export XDG_RUNTIME_DIR=$$(mktemp -d) && chmod 700 $$XDG_RUNTIME_DIR && \
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

package: deps
	@cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANA_PACKAGED=ON \
	  -DSORVANA_BUILD_TESTS=OFF -DSORVANA_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-package -j $(JOBS)
	@cd build-package && cpack -G DEB

# EVAL_ARGS passes options to the report, e.g. EVAL_ARGS="--out /tmp/eval --seed 7".
eval: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target sorvana-cli eval_songs
	@/usr/bin/python3 eval/eval_report.py --build $(BUILD_DIR) --jobs $(JOBS) $(EVAL_ARGS)
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target grid_songs && /usr/bin/python3 eval/grid_report.py --build $(BUILD_DIR) --jobs $(JOBS)

clean:
	rm -rf $(BUILD_DIR) build-package
