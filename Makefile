# Top-level commands: `make run` converts the bundled sample month at the console,
# `make test` builds and runs every test, also under address and undefined-behaviour sanitizers.
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
RUNDIR := build/run

.PHONY: all deps release run test test-release test-asan fuzz bench clean

all: release

deps:
	@sh tools/install-deps.sh

release: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	ninja -C $(RELEASE) -j $(JOBS)

run: release
	mkdir -p $(RUNDIR)
	cp examples/S7450001.DAT $(RUNDIR)/
	@echo "Working folder: $(RUNDIR) (type S7450001.DAT at the prompt)"
	cd $(RUNDIR) && ../release/convrt

test-release: release
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVRT_SANITIZE=ON >/dev/null
	ninja -C $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

test: test-release test-asan

clean:
	rm -rf build
