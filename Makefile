# Top-level commands: `make run` converts the bundled sample month at the console,
# `make test` builds and runs every test, also under address and undefined-behaviour sanitizers.
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
RUNDIR := build/run

.PHONY: all deps release run test test-release test-asan test-fuzz fuzz fuzz-build bench bench-first clean \
        archive-demo test-clang test-tsan format-check ci-extra tidy

# Extra CMake settings for every build, e.g. CMAKE_FLAGS=-DCONVRT_WERROR=ON (as CI does).
CMAKE_FLAGS ?=

all: release

deps:
	@sh tools/install-deps.sh

# Builds only: `make deps` (or `make run` and `make test`) installs the packages.
release:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	ninja -C $(RELEASE) -j $(JOBS)

run: deps
	$(MAKE) --no-print-directory release
	mkdir -p $(RUNDIR)
	cp examples/S7450001.DAT $(RUNDIR)/
	@echo "Working folder: $(RUNDIR) (type S7450001.DAT at the prompt)"
	cd $(RUNDIR) && ../release/convrt

test-release: release
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVRT_SANITIZE=ON \
	  $(CMAKE_FLAGS) >/dev/null
	ninja -C $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

# A short fuzzing run over the committed corpus; new inputs go to a scratch folder.
FUZZ_SMOKE_SECONDS ?= 30
test-fuzz: fuzz-build
	rm -rf build/fuzz-smoke && mkdir -p build/fuzz-smoke
	$(FUZZ)/convrt_fuzz -max_total_time=$(FUZZ_SMOKE_SECONDS) -max_len=65536 -timeout=10 \
	  -rss_limit_mb=2048 -print_final_stats=1 build/fuzz-smoke fuzz/corpus fuzz/regressions

test: deps
	$(MAKE) --no-print-directory test-fuzz test-release test-asan

# The same suite built by clang, and the threaded tests (load, check, report, batch, the worker
# pool) under the thread sanitizer; a check that the tree follows .clang-format. CI runs these
# after `make test`.
CLANG := build/clang
test-clang:
	CXX=clang++ cmake -S . -B $(CLANG) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	ninja -C $(CLANG) -j $(JOBS)
	cd $(CLANG) && ctest --output-on-failure -j $(JOBS)

TSAN := build/tsan
TSAN_TESTS ?= Load|Check|Report|Batch|OrderedPool|WorkPool|Threads|Jobs
test-tsan:
	cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVRT_TSAN=ON \
	  $(CMAKE_FLAGS) >/dev/null
	ninja -C $(TSAN) -j $(JOBS)
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

format-check:
	git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

ci-extra: test-clang test-tsan format-check tidy

# Benchmarks, not part of the test run: Google Benchmark programs and the whole-process scripts.
BENCH := build/bench
# The batch converter of the first version (commit 55100c7), which bench/batch_bench.sh times
# beside this one when it is there: `make bench-first` builds it from git's copy of that commit.
FIRST := build/first
bench-first:
	rm -rf $(FIRST)/src && mkdir -p $(FIRST)/src
	git archive 55100c7 | tar -x -C $(FIRST)/src
	cmake -S $(FIRST)/src -B $(FIRST)/build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	ninja -C $(FIRST)/build -j $(JOBS) convrt-batch
bench: deps
	cmake -S . -B $(BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCONVRT_BENCH=ON >/dev/null
	ninja -C $(BENCH) -j $(JOBS)
	$(BENCH)/convrt_bench --benchmark_counters_tabular=true
	sh bench/process_bench.sh $(BENCH)
	CONVRT_BATCH_FIRST=$${CONVRT_BATCH_FIRST:-$$([ -x $(FIRST)/build/convrt-batch ] && \
	  echo $(FIRST)/build/convrt-batch)} sh bench/batch_bench.sh $(BENCH)
	sh bench/archive_bench.sh $(BENCH)
	sh bench/export_bench.sh $(BENCH)
	sh bench/check_bench.sh $(BENCH)
	sh bench/qc_bench.sh $(BENCH)
	sh bench/report_bench.sh $(BENCH)
	sh bench/products_bench.sh $(BENCH)
	sh bench/pg_bench.sh $(BENCH)

# The bundled example archive loaded into build/demo/archive.sqlite, described, checked,
# exported and reported. Loading ends with status 1 because the archive holds a cancelled and
# a damaged month on purpose; any other failure stops the demo.
DEMO := build/demo
archive-demo: release
	rm -rf $(DEMO) && mkdir -p $(DEMO)
	$(RELEASE)/convrt-archive load --db $(DEMO)/archive.sqlite \
	  --stations examples/archive/stations.csv examples/archive; test $$? -le 1
	$(RELEASE)/convrt-archive info --db $(DEMO)/archive.sqlite
	$(RELEASE)/convrt-archive check --db $(DEMO)/archive.sqlite
	$(RELEASE)/convrt-archive export --db $(DEMO)/archive.sqlite --csv $(DEMO)/csv
	$(RELEASE)/convrt-archive export --db $(DEMO)/archive.sqlite --netcdf $(DEMO)/netcdf
	$(RELEASE)/convrt-archive export --db $(DEMO)/archive.sqlite --rclimdex $(DEMO)/rclimdex
	$(RELEASE)/convrt-archive report --db $(DEMO)/archive.sqlite --out $(DEMO)/report
	@echo "Report: $(DEMO)/report/index.html"

# The fuzz target under clang with address and undefined-behaviour sanitizers:
# `make fuzz FUZZ_SECONDS=600`.
FUZZ := build/fuzz
FUZZ_SECONDS ?= 60
fuzz-build:
	CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVRT_FUZZ=ON \
	  -DCONVRT_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	ninja -C $(FUZZ) -j $(JOBS) convrt_fuzz

fuzz: fuzz-build
	mkdir -p build/fuzz-corpus
	$(FUZZ)/convrt_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -timeout=10 \
	  -rss_limit_mb=2048 build/fuzz-corpus fuzz/corpus fuzz/regressions

clean:
	rm -rf build

# clang-tidy over the sources with the checks of .clang-tidy (the clang build's compile commands).
tidy:
	CXX=clang++ cmake -S . -B $(CLANG) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON $(CMAKE_FLAGS) >/dev/null
	git ls-files 'src/*.cc' 'tools/*.cc' ':!:*_test.cc' | \
	  xargs -P $(JOBS) -n 4 clang-tidy -p $(CLANG) --quiet
