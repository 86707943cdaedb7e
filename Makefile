# zirn: make run | make check | make test | make install [PREFIX=/usr/local] | make uninstall |
#       make deb | make web | make windows | make windows-test | make bench | make clean
# CI's other stages, each a command of its own (.ci/run): make lint | make asan | make clang |
#       make load | make tsan | make fuzz
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Warnings are errors in CI (CI=true), not on a user's newer compiler.
# More for ctest in `make test`, and the ctest to run: CI runs scripts/ctest-retry, which
# gives a test that fails a second run and names it.
CTEST_FLAGS ?=
CTEST ?= ctest
WERROR ?= $(if $(CI),ON,OFF)
# Only the build's own progress: no "Entering directory" lines from the makes below.
MAKEFLAGS += --no-print-directory

# What a user needs to build and run (and GoogleTest, for `make check`); the other tests
# add theirs (the real terminals, Xvfb, the decoders), and only `make test` installs those.
TESTS ?= OFF
DEPS ?=
check test load: TESTS = ON
test lint asan clang load tsan fuzz: DEPS = --tests
# The package holds the web page, which emscripten builds.
deb: DEPS = --web

.PHONY: all deps configure build run check test install uninstall deb web windows windows-test \
  bench clean lint asan clang load tsan fuzz

all: build

deps:
	@scripts/install-deps $(DEPS)

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DZIRN_WERROR=$(WERROR) -DZIRN_TESTS=$(TESTS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Shows the sample pictures: any key for the next one, Return to quit.
run: build
	@cd $(BUILD)/samples && ../zirn '*.pic'

# The libraries' unit tests alone (ctest -L unit): nothing but what building needs.
check: configure
	@cmake --build $(BUILD) -j $(JOBS) --target unit_tests
	@cd $(BUILD) && ctest -L unit --output-on-failure -j $(JOBS)

# All but the Windows build's tests, which need make windows first (make windows-test).
test: build
	@cd $(BUILD) && $(CTEST) --output-on-failure -j $(JOBS) -LE windows $(CTEST_FLAGS)

# The include directions (every include against the build's links), the formatting, and
# the pure libraries built for WebAssembly giving the native build's bytes.
lint: deps
	@scripts/check-includes
	@git ls-files -z '*.cc' '*.h' | xargs -0 clang-format-14 --dry-run -Werror
	@scripts/check-wasm

# The tests built with AddressSanitizer and UndefinedBehaviorSanitizer, but the web page's,
# whose code is WebAssembly there, and the Windows build's, whose code runs under wine.
asan: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DZIRN_SANITIZE=ON \
	  -DZIRN_WERROR=$(WERROR) -DZIRN_TESTS=ON >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	@cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=1 $(CTEST) --output-on-failure -j $(JOBS) \
	  -LE 'web|windows' $(CTEST_FLAGS)

# Everything built with clang 14, each file checked by clang-tidy as it is built, and the
# unit and end-to-end tests run (the real programs' tests are the plain and asan builds').
clang: deps
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(BUILD)-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZIRN_WERROR=$(WERROR) -DZIRN_TESTS=ON -DZIRN_CLANG_TIDY=ON >/dev/null
	@cmake --build $(BUILD)-clang -j $(JOBS)
	@cd $(BUILD)-clang && $(CTEST) --output-on-failure -j $(JOBS) -L 'unit|e2e' $(CTEST_FLAGS)

# The real programs' tests (web, desktop, terminals) beside twice as many busy loops as
# cores.
load: build
	@cd $(BUILD) && $(CURDIR)/scripts/under-load $(CTEST) --output-on-failure -j $(JOBS) \
	  -L 'web|desktop|terminals' $(CTEST_FLAGS)

# The converter's batch, alone and with no image library, and the viewer's picture threads
# (the drawing pipe, the strip deflater) under ThreadSanitizer.
tsan: deps
	@cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRN_TSAN=ON \
	  -DZIRN_WERROR=$(WERROR) -DZIRN_TESTS=ON >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target batch_tests thread_tests
	@$(BUILD)-tsan/tests/batch_tests
	@TSAN_OPTIONS=halt_on_error=1 $(BUILD)-tsan/tests/thread_tests

fuzz: deps
	@scripts/fuzz $(BUILD)-fuzz

# Optimised and stripped, from a build folder of its own, with the manual pages; the
# folders it makes noted first, for make uninstall.
install: deps
	@cmake -S . -B $(BUILD)-release -DCMAKE_BUILD_TYPE=Release -DZIRN_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)-release -j $(JOBS) --target all
	@scripts/uninstall --note $(BUILD)-release $(PREFIX)
	@cmake --install $(BUILD)-release --prefix $(PREFIX) --strip

# Undoes make install (the same PREFIX and DESTDIR): its files, the caches it refreshed,
# the folders it made.
uninstall:
	@scripts/uninstall $(BUILD)-release $(PREFIX)

# zirn_VERSION_ARCH.deb, for apt install ./zirn_*.deb.
deb: deps
	@scripts/make-deb $(BUILD)-deb

# The web page and the JavaScript module, in build-web/: zirn.html (one file that works
# from disk, offline) and zirn.mjs.
web:
	@scripts/install-deps --web
	@scripts/build-web $(BUILD)-web

# Windows, cross-compiled with mingw-w64 into build-windows/ (docs/windows.md):
# zirn-convert.exe, zirn-VERSION-windows-x64.zip and zirn-VERSION-x64.msi, with libdeflate
# built from Debian's source of the Linux build's version. ctest -L windows in the main
# build folder tests them under wine.
windows:
	@scripts/install-deps --windows
	@cmake -S . -B $(BUILD)-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRN_WERROR=$(WERROR) \
	  -DZIRN_LIBDEFLATE_SOURCE=$$(scripts/libdeflate-source $(BUILD)-windows/libdeflate) >/dev/null
	@cmake --build $(BUILD)-windows -j $(JOBS)

# The Windows build's tests (ctest -L windows), from the main build folder, under wine.
windows-test: TESTS = ON
windows-test: windows build
	@cd $(BUILD) && $(CTEST) --output-on-failure -j $(JOBS) -L windows $(CTEST_FLAGS)

bench:
	@scripts/install-deps --bench
	@cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DZIRN_BENCH=ON -DZIRN_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS)
	@$(BUILD)-bench/bench/zirn_bench
	@bench/compare $(BUILD)-bench

clean:
	@rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-fuzz $(BUILD)-release $(BUILD)-deb \
	  $(BUILD)-clang $(BUILD)-tsan $(BUILD)-layering $(BUILD)-web $(BUILD)-windows zirn_*.deb web/zirn.mjs \
	  web/LICENSE web/*.tgz
