# Top-level entry points. `make run` starts the logger, `make test` runs every test.
JOBS ?= $(shell nproc)
BUILD ?= build
TESTBUILD ?= build-test
RUN_ARGS ?=

.PHONY: all deps build run test bench clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: deps $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-logger $(BUILD) $(RUN_ARGS)

# Tests run under AddressSanitizer and UndefinedBehaviorSanitizer in their own build folder.
test: deps
	@cmake -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BENCH=OFF >/dev/null
	@cmake --build $(TESTBUILD) -j $(JOBS)
	@cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(TESTBUILD)
