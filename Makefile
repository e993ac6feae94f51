# Front door: `make run` starts the program, `make test` runs every test.
BUILD   ?= build
SAN     ?= build-san
DATA    ?= data
BENCH_DIR ?=
JOBS    ?= $(shell nproc)

.PHONY: all setup build run test test-plain test-san bench bench-build clean

all: build

setup:
	@scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: setup build
	@mkdir -p $(DATA)
	cd $(DATA) && PATH="$(CURDIR)/$(BUILD):$$PATH" "$(CURDIR)/$(BUILD)/voxmeril"

$(SAN)/build.ninja:
	cmake -S . -B $(SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOX_SANITIZE=ON

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-san: $(SAN)/build.ninja
	cmake --build $(SAN) -j $(JOBS)
	cd $(SAN) && ctest --output-on-failure -j $(JOBS)

test: setup
	$(MAKE) test-plain
	$(MAKE) test-san

# Benchmarks: bench-build builds them (Release); bench also runs every one of
# them three times and prints the medians (bench/run.sh).
bench-build: setup
	@bench/setup.sh
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOX_BENCH=ON
	cmake --build build-bench -j $(JOBS)

bench: bench-build
	bench/run.sh $(BENCH_DIR)

clean:
	rm -rf $(BUILD) $(SAN) build-bench
