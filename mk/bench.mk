# A sample database and the benchmarks, both on databases made by wpgen.
#   make demo    a few thousand records in $(BUILD)/demo, sorted with /H /L /X
#   make bench   timings against a durable copy (bench/bench.sh)
.PHONY: demo bench

DEMO_RECORDS ?= 3000
DEMO_SEED ?= 1993

demo: build
	rm -rf $(BUILD)/demo
	mkdir -p $(BUILD)/demo
	$(BUILD)/wpgen --seed $(DEMO_SEED) $(DEMO_RECORDS) $(BUILD)/demo/WP.SYS
	cd $(BUILD)/demo && ../quivant /H /L /X WP.SYS
	ls -l $(BUILD)/demo

bench:
	BUILD=$(BUILD) JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" bash bench/bench.sh
