# The two commands of the README: make run and make test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR := $(if $(CI),ON,OFF)
CMAKE_FLAGS ?= -DVYN_SANITIZE=ON -DVYN_WERROR=$(WERROR)

.PHONY: all deps build run test clean

all: build

deps:
	@sh tools/deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# A scratch directory with a fresh copy of the sample, so a run changes nothing.
run: build
	rm -rf $(BUILD)/run && mkdir -p $(BUILD)/run
	cp data/sample/* data/vynerr.msg $(BUILD)/run/
	cd $(BUILD)/run && ../vyn

# The fuzz targets' short run first, so that the test summary closes the output.
test: build
	@$(MAKE) --no-print-directory fuzz
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets, in a clang build of their own; each runs FUZZ_TIME
# seconds on a copy of its seed corpus (make fuzz FUZZ_TIME=300 for a long run).
FUZZ_BUILD ?= $(BUILD)/fuzz
FUZZ_TIME ?= 8
.PHONY: fuzz
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DVYN_FUZZ=ON -DVYN_WERROR=$(WERROR) >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	sh fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_BUILD)/run $(FUZZ_TIME) scan config errmsg search

# The benchmarks, in an optimised build of their own without sanitizers; the
# last lines give each figure as a ratio against a baseline of the same run.
BENCH_BUILD ?= $(BUILD)/bench
.PHONY: bench
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVYN_SANITIZE=OFF -DVYN_BENCH=ON -DVYN_WERROR=$(WERROR) >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target vyn_bench
	$(BENCH_BUILD)/bench/vyn_bench

# make install PREFIX=dir: the program in dir/bin, vynerr.msg in dir/share/vyn
# (where the program looks for it), the man page in dir/share/man/man1.
PREFIX ?= /usr/local
INSTALL_BUILD ?= $(BUILD)/install
.PHONY: install
install:
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DVYN_SANITIZE=OFF -DVYN_SRCTREE=OFF -DVYN_WERROR=$(WERROR) -DCMAKE_INSTALL_PREFIX=$(abspath $(PREFIX)) >/dev/null
	cmake --build $(INSTALL_BUILD) -j $(JOBS) --target vyn
	cmake --install $(INSTALL_BUILD)

clean:
	rm -rf $(BUILD)
