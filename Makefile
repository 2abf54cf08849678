# Front door: `make` builds the program (and the test suite where GoogleTest is
# installed), `make test` builds and runs the whole suite.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@if [ ! -f $(BUILD)/tests/CTestTestfile.cmake ]; then \
	  echo "The tests need GoogleTest, which is not installed: apt-get install libgtest-dev (Debian), then make test again." >&2; \
	  exit 1; \
	fi
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-*

# Further targets (demo, bench, install, package, sanitizers, fuzzing,
# Windows) live in their own fragments.
-include $(sort $(wildcard mk/*.mk))
