# ThreadSanitizer build of the whole suite.
#   make test-tsan    clang, ThreadSanitizer, all tests (the program and wpgen
#                     that the tests start are built with it too)
#
# The flags go in through CMAKE_CXX_FLAGS and the linker flags, so the build
# needs no option of its own; QUIVANT_SANITIZE stays off because
# AddressSanitizer and ThreadSanitizer cannot share a process.

TSAN_BUILD ?= build-tsan
TSAN_FLAGS := -fsanitize=thread -fno-omit-frame-pointer
# The programs the tests start inherit these options, so a race in the real
# binary fails its test as well (exit code 66, the report on stderr).
TSAN_ENV := TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:exitcode=66
# ThreadSanitizer needs the fixed memory layout it was built for; with the
# large address randomisation of recent kernels it cannot map its shadow
# memory. setarch -R runs the suite without randomisation where it exists.
TSAN_RUN := $(shell command -v setarch >/dev/null 2>&1 && echo "setarch $$(uname -m) -R")

.PHONY: test-tsan

test-tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIVANT_SANITIZE=OFF \
	  -DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_FLAGS=$(TSAN_FLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && $(TSAN_ENV) $(TSAN_RUN) ctest --output-on-failure -j $(JOBS) -LE 'fbb|mounts'
