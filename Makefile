# Front door. `make run` and `make test` install what is missing, build and go.
BUILD       ?= build
FUZZ_BUILD  ?= build-fuzz
TSAN_BUILD  ?= build-tsan
ASAN_BUILD  ?= build-asan
FUZZ_SECONDS ?= 60
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test bench fuzz run tsan asan clean

all: build

deps:
	@tools/install-deps $(BUILD)

$(BUILD)/build.ninja: | deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

configure: $(BUILD)/build.ninja

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@# The tests outside x11 need no display, and one left over from the desktop would reach the GPU driver.
	@cd $(BUILD) && env -u DISPLAY -u WAYLAND_DISPLAY ctest --output-on-failure --timeout 300 -j $(JOBS) -LE x11
	@# The shared X server never resets: one resets as its last client leaves, refusing whoever connects then.
	@cd $(BUILD) && if ctest -N -L x11 | grep -q 'Test *#'; then \
		xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" dbus-run-session -- ctest --output-on-failure --timeout 300 -L x11; fi

bench: build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$(basename $$b)"; $$b --benchmark_counters_tabular=true || exit 1; done
	@echo "== orvanel-cli tool call overhead (MCP client)"; node bench/cli_overhead.mjs $(BUILD)

fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DORVANEL_FUZZ=ON -DORVANEL_TESTS=OFF -DORVANEL_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for f in $(FUZZ_BUILD)/bin/fuzz_*; do \
		name=$$(basename $$f); corpus=fuzz/corpus/$${name#fuzz_}; mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
		echo "== $$name for $(FUZZ_SECONDS) s"; \
		LSAN_OPTIONS="suppressions=$(CURDIR)/tools/lsan.supp $$LSAN_OPTIONS" \
		$$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $(FUZZ_BUILD)/corpus/$$name \
			$$( [ -d $$corpus ] && echo $$corpus ) || exit 1; done

tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DORVANEL_SANITIZE=thread -DORVANEL_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="suppressions=$(CURDIR)/tools/tsan.supp $$TSAN_OPTIONS" \
		ctest --output-on-failure -j $(JOBS) -LE 'x11|slow'

asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DORVANEL_SANITIZE=address -DORVANEL_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && LSAN_OPTIONS="suppressions=$(CURDIR)/tools/lsan.supp $$LSAN_OPTIONS" \
		ctest --output-on-failure -j $(JOBS) -LE 'x11|slow|app'
	@# App panes draw through Mesa, whose own allocations outlive the process's last frees.
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS) -L app -LE 'x11|slow'

# Builds and starts the app; without a display it runs on a virtual X server.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec $(BUILD)/bin/orvanel; \
	else echo "make run: no DISPLAY or WAYLAND_DISPLAY; starting Orvanel on a virtual X display (xvfb-run -a)"; \
		exec xvfb-run -a $(BUILD)/bin/orvanel; fi

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(TSAN_BUILD) $(ASAN_BUILD)
