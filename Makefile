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

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
