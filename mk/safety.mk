# Sanitizer build of the whole suite, and the fuzz target.
#   make test-sanitize             clang, AddressSanitizer + UndefinedBehaviorSanitizer, all tests
#   make fuzz [FUZZ_SECONDS=60]    libFuzzer run from a copy of the seed corpus
#   make fuzz-corpus               rewrites tests/fuzz/corpus from tests/fuzz/seeds.hpp

SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# Up to about 80 records: enough for repairs across records and duplicates,
# small enough for many runs a second.
FUZZ_MAX_LEN ?= 16384
FUZZ_CORPUS := tests/fuzz/corpus
# The fuzzer adds what it finds to the corpus it runs on: a copy, so that the
# committed seeds stay as they are.
FUZZ_WORK ?= $(FUZZ_BUILD)/corpus-work
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
                 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: test-sanitize fuzz fuzz-build fuzz-corpus

test-sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUIVANT_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) -LE 'fbb|mounts'

fuzz-build:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUIVANT_FUZZ=ON -DQUIVANT_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target quivant_fuzz quivant_fuzz_corpus

fuzz: fuzz-build
	rm -rf $(FUZZ_WORK)
	mkdir -p $(FUZZ_WORK)
	cp $(FUZZ_CORPUS)/* $(FUZZ_WORK)/
	$(SANITIZER_ENV) $(FUZZ_BUILD)/tests/fuzz/quivant_fuzz -max_total_time=$(FUZZ_SECONDS) \
	  -max_len=$(FUZZ_MAX_LEN) -len_control=0 -dict=tests/fuzz/wp.dict -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_WORK)

fuzz-corpus: fuzz-build
	rm -f $(FUZZ_CORPUS)/*
	mkdir -p $(FUZZ_CORPUS)
	$(FUZZ_BUILD)/tests/fuzz/quivant_fuzz_corpus $(FUZZ_CORPUS)
	cp tests/fixtures/wp-board-202.sys $(FUZZ_CORPUS)/board-202
