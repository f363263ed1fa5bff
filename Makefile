# Front door: `make run`, `make test`, `make tsan-test`, `make bench`, `make bench-all`, `make fuzz`, `make fuzz-smoke`.
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
FUZZ := build/fuzz
TSAN := build/tsan
CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: deps build test tsan-test run bench bench-all fuzz fuzz-smoke clean

deps:
	@scripts/install-deps

$(RELEASE)/build.ninja: | deps
	cmake -S . -B $(RELEASE) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release

$(ASAN)/build.ninja: | deps
	cmake -S . -B $(ASAN) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DOVRIX_SANITIZE=ON

build: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target ovrix

# The threaded code's tests under ThreadSanitizer, in a build of their own (it cannot share one with ASan), each
# suite in a process of its own as under CTest. The router labs start their daemons from the threaded test process,
# whose children exec at once: die_after_fork=0.
tsan-test: deps
	cmake -S . -B $(TSAN) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DOVRIX_TSAN=ON
	cmake --build $(TSAN) -j $(JOBS) --target ovrix_tsan_tests
	export QT_QPA_PLATFORM=offscreen \
		TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp"; \
	for suite in $$($(TSAN)/tests/ovrix_tsan_tests --gtest_list_tests | sed -n 's/^\([^ ].*\)\.$$/\1/p'); do \
		$(TSAN)/tests/ovrix_tsan_tests --gtest_filter="$$suite.*" --gtest_brief=1 || { echo "FAILED: $$suite"; exit 1; }; \
	done

run: build
	$(RELEASE)/ovrix $(ARGS)

test: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && QT_QPA_PLATFORM=offscreen ctest -j $(JOBS) --output-on-failure --timeout 600

# Every benchmark that carries a speed goal, one line per goal; not part of CI (the figures need a quiet machine).
bench: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target ovrix ovrix_bench
	bench/goals.py --build $(RELEASE) $(ARGS)

# Every in-process benchmark, or those ARGS name (e.g. ARGS=--benchmark_filter=IPFilter).
bench-all: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target ovrix_bench
	$(RELEASE)/bench/ovrix_bench $(ARGS)

fuzz: deps
	CXX=clang++ CC=clang cmake -S . -B $(FUZZ) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVRIX_FUZZ=ON
	cmake --build $(FUZZ) -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS over its seed corpus; a crash, hang or runaway allocation fails it.
FUZZ_SECONDS ?= 10
fuzz-smoke: fuzz
	fuzz/smoke $(FUZZ) $(FUZZ_SECONDS)

clean:
	rm -rf build
