# The two commands of the README: make run and make test.
#   make run   the program alone, optimised: needs a C++20 compiler, make,
#              CMake, pkg-config and the ncurses headers
#   make test  the sanitizer build with every test, then the fuzzers and the tests
# Both build build/vyn; build/ holds the build of the one run last. A plain
# CMake configure builds the program alone, for installing: each target here
# turns on what it needs (the tests, the source tree's vynerr.msg).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Warnings are errors in the developer's builds (make test, make fuzz, make
# bench); make run, make install and make package keep the compiler's own.
WERROR := $(if $(CI),ON,OFF)
RUN_FLAGS = -DCMAKE_BUILD_TYPE=Release -DVYN_SANITIZE=OFF -DVYN_TESTS=OFF -DVYN_SRCTREE=ON \
  -DVYN_WERROR=$(WERROR)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYN_SANITIZE=ON -DVYN_TESTS=ON -DVYN_SRCTREE=ON \
  -DVYN_WERROR=ON

.PHONY: all deps deps-build deps-package build build-run run test clean

all: build

deps-build:
	@sh tools/deps.sh build

deps-package:
	@sh tools/deps.sh package

deps:
	@sh tools/deps.sh test

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-run: deps-build
	cmake -S . -B $(BUILD) $(RUN_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target vyn

# A scratch directory with a fresh copy of the sample, so a run changes nothing.
run: build-run
	rm -rf $(BUILD)/run && mkdir -p $(BUILD)/run
	cp data/sample/* data/vynerr.msg $(BUILD)/run/
	cd $(BUILD)/run && ../vyn

# The fuzz targets' short run first, so that the test summary closes the output.
# The writer test runs one fixed seed; make test WRITER_SEEDS=n (and
# WRITER_SEED=first) runs n seeds.
test: build
	@$(MAKE) --no-print-directory fuzz
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets, in a clang build of their own; each runs FUZZ_TIME
# seconds on a copy of its seed corpus (make fuzz FUZZ_TIME=300 for a long run).
# The program and its tests are compiled there too, so that clang's warnings
# are seen as well as those of the default compiler.
FUZZ_BUILD ?= $(BUILD)/fuzz
FUZZ_TIME ?= 8
.PHONY: fuzz
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DVYN_FUZZ=ON -DVYN_TESTS=ON \
	  -DVYN_SRCTREE=ON -DVYN_WERROR=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers vyn unit_tests tty_tests
	sh fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_BUILD)/run $(FUZZ_TIME) scan config errmsg search recover

# The benchmarks, in an optimised build of their own without sanitizers; the
# last lines give each figure as a ratio with its target. The build runs at
# most 4 jobs (BENCH_JOBS), so that it can run beside other work.
BENCH_BUILD ?= $(BUILD)/bench
BENCH_JOBS ?= $(shell n=$(JOBS); [ "$$n" -gt 4 ] 2>/dev/null && n=4; echo $$n)
.PHONY: bench
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVYN_SANITIZE=OFF -DVYN_TESTS=OFF \
	  -DVYN_SRCTREE=ON -DVYN_BENCH=ON -DVYN_WERROR=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j $(BENCH_JOBS) --target vyn_bench
	$(BENCH_BUILD)/bench/vyn_bench

# make install PREFIX=dir: the program in dir/bin, vynerr.msg in dir/share/vyn
# (where the program looks for it), the man page in dir/share/man/man1, the
# bash completion in dir/share/bash-completion/completions. make uninstall
# PREFIX=dir removes those files and the directories that make install made
# for them (noted in INSTALL_BUILD), once they are empty.
PREFIX ?= /usr/local
INSTALL_BUILD ?= $(BUILD)/install
INSTALL_FLAGS = -DCMAKE_BUILD_TYPE=Release -DVYN_SANITIZE=OFF -DVYN_TESTS=OFF -DVYN_SRCTREE=OFF -DVYN_WERROR=$(WERROR)
.PHONY: install uninstall
install: deps-build
	cmake -S . -B $(INSTALL_BUILD) $(INSTALL_FLAGS) -DCMAKE_INSTALL_PREFIX=$(abspath $(PREFIX)) >/dev/null
	cmake --build $(INSTALL_BUILD) -j $(JOBS) --target vyn
	cmake --install $(INSTALL_BUILD)

uninstall:
	cmake -S . -B $(INSTALL_BUILD) $(INSTALL_FLAGS) -DCMAKE_INSTALL_PREFIX=$(abspath $(PREFIX)) >/dev/null
	cmake --build $(INSTALL_BUILD) --target uninstall

# make package: build/package/vyn_2.3_ARCH.deb, which installs under /usr
# (dpkg -i to install, dpkg -r vyn to remove), in Debian's layout: the man
# page and the changelog compressed, the copyright file. The same sources
# give the same bytes: CPack dates every file and member of the package
# SOURCE_DATE_EPOCH, by default the time of the last commit, or, in a tree
# that is no git checkout of its own (a source tarball), the date of the
# newest entry of doc/changelog. It is made under umask 022, so that its
# folders are 0755 and its files 0644 (the program 0755) for every builder.
PACKAGE_BUILD ?= $(BUILD)/package
GIT_TOP := $(shell git -C $(CURDIR) rev-parse --show-toplevel 2>/dev/null)
GIT_OWN := $(and $(GIT_TOP),$(filter $(realpath $(GIT_TOP)),$(realpath $(CURDIR))))
GIT_DATE := $(if $(GIT_OWN),$(shell git -C $(CURDIR) log -1 --format=%ct 2>/dev/null))
CHANGELOG_DATE = $(shell date -d "$$(sed -n 's/^ -- .*>  //p' $(CURDIR)/doc/changelog | \
  head -n 1)" +%s 2>/dev/null)
SOURCE_DATE_EPOCH ?= $(or $(GIT_DATE),$(CHANGELOG_DATE))
.PHONY: package
package: deps-package
	umask 022 && cmake -S . -B $(PACKAGE_BUILD) $(INSTALL_FLAGS) -DVYN_DEB=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	umask 022 && cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && umask 022 && \
	  $(if $(SOURCE_DATE_EPOCH),SOURCE_DATE_EPOCH=$(SOURCE_DATE_EPOCH)) cpack -G DEB

clean:
	rm -rf $(BUILD)
