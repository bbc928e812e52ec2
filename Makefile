# The two commands of the README. Each installs what it needs, configures and builds into build/.
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory

.PHONY: run test build package clean

build:
	@scripts/install-deps.sh build
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD)

test: build
	@scripts/install-deps.sh test
	@ctest --test-dir $(BUILD) --output-on-failure -j 2 --timeout 300

package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
