# kelmo: the choice editor and runner plug-ins and the board host.
#   make         build into build/
#   make check   build and run every test, then again under ASan and UBSan
#   make demo    run the choice screen and the runner on a copy of sample/
#   make bench   build and run the benchmarks
#   make fuzz    build the fuzz targets (clang) and run each FUZZ_TIME seconds
#   make deb     the Debian packages, build/kelmo{,-dev}_VERSION_ARCH.deb

BUILD     ?= build
SAN_BUILD ?= build-san
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 60
FUZZ_SMOKE_TIME ?= 5
JOBS      ?= $(shell nproc)
CMAKE_GEN := -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build check test sanitize fuzz-build fuzz fuzz-smoke demo bench deb clean

all: build

deps:
	@tools/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize: deps
	cmake -S . -B $(SAN_BUILD) $(CMAKE_GEN) -DKELMO_SANITIZE=ON -DKELMO_BENCH=OFF >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# The fuzz targets and the libraries under them, built by clang with
# libFuzzer's coverage and both sanitizers.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DKELMO_FUZZ=ON -DKELMO_BENCH=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	@tools/fuzz-run $(FUZZ_BUILD) $(FUZZ_TIME) $(JOBS)

# Every seed, then a few seconds of mutations, per target.
fuzz-smoke: fuzz-build
	@tools/fuzz-run $(FUZZ_BUILD) $(FUZZ_SMOKE_TIME) $(JOBS)

check: test sanitize fuzz-smoke

# Built quietly by the demo itself, so the caller sees its prompt alone.
demo: deps
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) >/dev/null
	@tools/demo $(BUILD) $(JOBS)

bench: build
	@for b in $(BUILD)/bin/*_bench; do [ -x "$$b" ] && "$$b"; done

# Packs what cmake --install puts under /usr and /etc, from the build tree.
deb: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
