# The two commands of the README, plus the benchmarks.
.PHONY: run test bench build clean

run:
	bash scripts/run.sh

test:
	bash scripts/test.sh

bench:
	bash scripts/bench.sh

build:
	bash scripts/setup.sh
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF
	cmake --build build/release

clean:
	rm -rf build
