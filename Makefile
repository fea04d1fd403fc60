# The two set-up commands: `make demo` and `make test`. Both install what the machine lacks first.
JOBS ?= $(shell nproc)

.PHONY: all deps build demo test bench clean

all: build

deps:
	@bash scripts/install-deps.sh

# The program as shipped: build/veldrake.
build: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDRAKE_TESTS=OFF -DVELDRAKE_BENCH=OFF >/dev/null
	@cmake --build build -j$(JOBS) --target veldrake

demo: deps
	@bash scripts/demo.sh

test: deps
	@bash scripts/test.sh

bench: deps
	@bash scripts/bench.sh

clean:
	rm -rf build build-test build-bench
