# Entry points: make (build), make check (all tests, plain and under the
# sanitizers), make demo (the Text driver on the console), make install.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Most tests spend their time in the devices' pauses, not on the CPU: run
# twice as many as there are cores, and at least eight.
TEST_JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ $$n -lt 4 ] && echo 8 || echo $$((n * 2)))
BUILD ?= build
SANBUILD ?= build-sanitize
TSANBUILD ?= build-tsan
FUZZBUILD ?= build-fuzz
FUZZ_TIME ?= 60
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all deps deps-check build check check-plain check-sanitize check-tsan check-fuzz fuzz demo install bench clean

all: build

# What the build needs; make check adds what the tests need.
deps:
	@scripts/install-deps build

deps-check:
	@scripts/install-deps check

$(BUILD)/Makefile: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

check: check-plain check-sanitize check-tsan check-fuzz

# Configured again, so that a tree first built without the test toolchain
# (make demo on a fresh machine) takes the tests in.
check-plain: deps-check $(BUILD)/Makefile
	cmake $(BUILD) > /dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest -j $(TEST_JOBS) --output-on-failure

check-sanitize: deps-check
	cmake -S . -B $(SANBUILD) -DTAKTILO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest -j $(TEST_JOBS) --output-on-failure

# Every test again under ThreadSanitizer, in its own build tree. The
# suppressions name the reports inside Debian's libraries, not this code.
check-tsan: deps-check
	cmake -S . -B $(TSANBUILD) -DTAKTILO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(TSANBUILD) -j $(JOBS)
	cd $(TSANBUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions='$(CURDIR)/tests/tsan.supp'" \
		ctest -j $(TEST_JOBS) --output-on-failure

# The fuzz targets: a smoke run of a few seconds each in make check, a
# longer run (FUZZ_TIME seconds each) with make fuzz.
$(FUZZBUILD)/Makefile: CMakeLists.txt | deps-check
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -DTAKTILO_FUZZ=ON -DTAKTILO_TESTS=OFF \
		-DTAKTILO_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

check-fuzz: deps-check $(FUZZBUILD)/Makefile
	cmake $(FUZZBUILD) -DFUZZ_TIME=3 >/dev/null
	cmake --build $(FUZZBUILD) -j $(JOBS) --target fuzz_all
	cd $(FUZZBUILD) && ctest -j $(JOBS) -L fuzz --output-on-failure

fuzz: deps-check $(FUZZBUILD)/Makefile
	cmake $(FUZZBUILD) -DFUZZ_TIME=$(FUZZ_TIME) >/dev/null
	cmake --build $(FUZZBUILD) -j $(JOBS) --target fuzz_all
	cd $(FUZZBUILD) && ctest -j $(JOBS) -L fuzz --output-on-failure

# The demo builds quietly: one line of progress, the full log in
# $(BUILD)/build.log (shown in part when the build fails), then the demo.
demo:
	@mkdir -p $(BUILD)
	@: > $(BUILD)/build.log
	@DEPS_LOG="$$(cd $(BUILD) && pwd)/build.log" scripts/install-deps build
	@TARGETS=demo_programs scripts/quiet-build $(BUILD) $(JOBS) $(CMAKE_FLAGS)
	@scripts/demo $(BUILD)

bench: deps-check build
	cmake $(BUILD) > /dev/null
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# The prefix is compiled into the libraries (their configuration, data and
# driver directories), so an install to another prefix than the build tree
# was configured for configures and builds it again for that prefix first.
install: deps
	@configured=$$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' $(BUILD)/CMakeCache.txt 2>/dev/null); \
	if [ "$$configured" != "$(PREFIX)" ]; then \
		[ -z "$$configured" ] || echo "make install: the build tree was configured for $$configured; configuring it for $(PREFIX)"; \
		cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS) > /dev/null || exit 1; \
	fi
	@scripts/quiet-build $(BUILD) $(JOBS)
	@cmake --install $(BUILD) --prefix $(PREFIX) > $(BUILD)/install.log 2>&1 || \
		{ tail -20 $(BUILD)/install.log; echo "make install failed (log: $(BUILD)/install.log)"; exit 1; }
	@echo "make install: $$(grep -c -E '^-- (Installing|Up-to-date): ' $(BUILD)/install.log) files in $${DESTDIR}$(PREFIX) (their list: $(BUILD)/install.log)"
	@grep '^-- ' $(BUILD)/install.log | grep -v -E '^-- (Installing|Up-to-date|Set runtime path of|Install configuration)' || true

clean:
	rm -rf $(BUILD) $(SANBUILD) $(TSANBUILD) $(FUZZBUILD)
