# A sample database and the benchmarks, both on databases made by wpgen.
#   make demo                 a few thousand records in $(BUILD)/demo, sorted with /H /L /X
#   make bench                timings against a durable copy (bench/bench.sh)
#   make bench BASE=<commit>  that commit against the current tree, interleaved,
#                             beside dcopy and two durable copies (bench/compare.sh;
#                             RUNS, SIZES and BENCH_ROWS narrow it for a quick try)
.PHONY: demo bench

DEMO_RECORDS ?= 3000
DEMO_SEED ?= 1993
BASE ?=

demo: build
	rm -rf $(BUILD)/demo
	mkdir -p $(BUILD)/demo
	$(BUILD)/wpgen --seed $(DEMO_SEED) $(DEMO_RECORDS) $(BUILD)/demo/WP.SYS
	cd $(BUILD)/demo && ../quivant /H /L /X WP.SYS
	ls -l $(BUILD)/demo

ifeq ($(strip $(BASE)),)
bench:
	BUILD=$(BUILD) JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" bash bench/bench.sh
else
bench:
	BUILD=$(BUILD) JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" BASE="$(strip $(BASE))" bash bench/compare.sh
endif
