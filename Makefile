# make run   installs what building and running need (nothing more), builds
#            the two programs (Release) and starts the server on port 7074 in
#            the foreground.
# make test  also installs what the tests need (without starting or enabling
#            the system services those packages bring), builds everything and
#            runs every test.
# make test-asan / test-tsan  every test under AddressSanitizer and
#            UndefinedBehaviorSanitizer / ThreadSanitizer (build-asan/, build-tsan/).
# make fuzz  builds the fuzz targets with clang and runs each for
#            FUZZ_SECONDS (build-fuzz/).
# make install [PREFIX=/usr/local] [DESTDIR=...]  builds the two programs
#            and their man pages and installs them with the user references
#            (cmake --install; the systemd unit is the component "service").
# make deb   builds the Debian package $(BUILD_DIR)/vtr-store-git_*.deb: the
#            programs, man pages, references and the service
#            vtr-store-git.service (CPack, packaging/).
BUILD_DIR ?= build
DEBUG_DIR ?= build-debug
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
PORT ?= 7074
PREFIX ?= /usr/local

.PHONY: all deps deps-test deps-fuzz deps-package configure build run test debug test-debug test-asan test-tsan fuzz bench demo install deb package-build clean

all: build

# What building and running need; deps-test adds what the tests need.
deps:
	@scripts/install-deps

deps-test:
	@scripts/install-deps --test

# A tree configured by make run (without tests) gets them when a target
# needs them.
configure: deps-test
	@grep -qs '^VTR_TESTS:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt || \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTR_TESTS=ON

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTR_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vtr-store-git vtr-suite
	./$(BUILD_DIR)/vtr-store-git --port $(PORT)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600 -j $(JOBS)

$(DEBUG_DIR)/build.ninja: | deps-test
	cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug

debug: deps-test $(DEBUG_DIR)/build.ninja
	cmake --build $(DEBUG_DIR) -j $(JOBS)

test-debug: debug
	cd $(DEBUG_DIR) && ctest --output-on-failure --timeout 600 -j $(JOBS)

# Sanitizer builds: -O1 with line tables only (UBSan at -O2 compiles more
# than twice as long); GCC's false -Wmaybe-uninitialized inside <regex> and
# <functional> under -fsanitize is silenced. Children (the servers the
# end-to-end tests start) inherit the options. Reports go to files below
# the build directory: a test that fails only through timing (the
# sanitizers slow everything down) gets two more tries, but any report
# found at the end fails the target.
SANITIZER_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
	-DCMAKE_CXX_FLAGS=-Wno-maybe-uninitialized
SANITIZER_CTEST = ctest --output-on-failure --timeout 900 -j $(JOBS) --repeat until-pass:3
ASAN_REPORTS = $(CURDIR)/$(ASAN_DIR)/reports
TSAN_REPORTS = $(CURDIR)/$(TSAN_DIR)/reports
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1:log_path=$(ASAN_REPORTS)/asan \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$(ASAN_REPORTS)/ubsan \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 \
	suppressions=$(CURDIR)/tests/sanitizers/tsan.supp log_path=$(TSAN_REPORTS)/tsan"

$(ASAN_DIR)/build.ninja: | deps-test
	cmake -S . -B $(ASAN_DIR) -G Ninja $(SANITIZER_FLAGS) -DVTR_SANITIZE=address

# ASan frames are several times larger: deep-nesting tests need a bigger stack.
test-asan: deps-test $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)
	rm -rf $(ASAN_REPORTS) && mkdir -p $(ASAN_REPORTS)
	ulimit -s 65536 2>/dev/null; cd $(ASAN_DIR) && $(ASAN_ENV) $(SANITIZER_CTEST)
	@! grep -l -E 'ERROR: (Address|Leak)Sanitizer|runtime error:' $(ASAN_REPORTS)/* 2>/dev/null || \
	  { cat $(ASAN_REPORTS)/*; echo "test-asan: sanitizer reports above"; exit 1; }

$(TSAN_DIR)/build.ninja: | deps-test
	cmake -S . -B $(TSAN_DIR) -G Ninja $(SANITIZER_FLAGS) -DVTR_SANITIZE=thread

test-tsan: deps-test $(TSAN_DIR)/build.ninja
	cmake --build $(TSAN_DIR) -j $(JOBS)
	rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	cd $(TSAN_DIR) && $(TSAN_ENV) $(SANITIZER_CTEST)
	@! grep -l 'WARNING: ThreadSanitizer' $(TSAN_REPORTS)/* 2>/dev/null || \
	  { cat $(TSAN_REPORTS)/*; echo "test-tsan: ThreadSanitizer reports above"; exit 1; }

$(FUZZ_DIR)/build.ninja: | deps-fuzz
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_PROJECT_INCLUDE=$(CURDIR)/fuzz/configure.cmake

fuzz: deps-fuzz $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) --target fuzzers -j $(JOBS)
	FUZZ_BUILD_DIR=$(FUZZ_DIR) FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run

deps-fuzz:
	@scripts/install-deps --fuzz

demo: build
	scripts/demo

deps-package:
	@scripts/install-deps --package

# What installing and packaging need: the programs, their man pages (help2man
# may have come just now: a tree configured without it looks again) and the
# Debian version and changelog. A tree made by make test keeps its tests.
package-build: deps-package
	@[ -f $(BUILD_DIR)/build.ninja ] || \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTR_TESTS=OFF
	@! grep -qs '^HELP2MAN:FILEPATH=.*NOTFOUND' $(BUILD_DIR)/CMakeCache.txt || cmake $(BUILD_DIR)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vtr-store-git vtr-suite man-pages debian-files

install: package-build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

deb: package-build
	cd $(BUILD_DIR) && cpack -G DEB

bench: build
	@for b in $(BUILD_DIR)/bench/*; do [ -x "$$b" ] && "$$b" || true; done

clean:
	rm -rf $(BUILD_DIR) $(DEBUG_DIR)
