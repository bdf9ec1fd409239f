# Top-level entry points. `make run` starts the logger, `make test` runs every test.
JOBS ?= $(shell nproc)
BUILD ?= build
TESTBUILD ?= build-test
RUN_ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps build run test bench install uninstall clean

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
	@bash scripts/web-test-deps
	@cmake -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BENCH=OFF >/dev/null
	@cmake --build $(TESTBUILD) -j $(JOBS)
	@cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done

# Installs under $(DESTDIR)$(PREFIX); a real install (no DESTDIR) into a system prefix (/usr,
# /usr/local) also makes the service's user, and says either way.
install: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kestrivon kestrivon-tool
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD)
	@bash scripts/service-user "$(DESTDIR)" "$(PREFIX)"

# Removes what install put under $(DESTDIR)$(PREFIX); the state folder and the user stay.
uninstall:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kestrivon kestrivon-tool
	@bash scripts/uninstall $(BUILD) "$(DESTDIR)" "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(TESTBUILD)
