# The two commands of the README. Each installs what it needs, configures and builds into build/.
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory

.PHONY: configure run test build package windows check-safety fuzz clean

configure:
	@scripts/install-deps.sh build
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Only the two programs: the tests and benchmarks are built by `make test`.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tillora-sound tillora-ctl
	@scripts/run.sh $(BUILD)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every core; the safety checks run also where a test failed, and the run fails after them.
test: build
	@scripts/install-deps.sh test
	@status=0; \
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600 || status=1; \
	TILLORA_BUILD=$(BUILD) scripts/check-safety.sh asan tsan fuzz || status=1; \
	exit $$status

# The safety checks alone: the sanitizer trees, the fuzzers and the kill torture (all part of
# `make test`).
check-safety: configure
	@scripts/install-deps.sh test
	@TILLORA_BUILD=$(BUILD) scripts/check-safety.sh

# The fuzzers alone, longer: make fuzz SECONDS=600 (each target; 60 by default).
SECONDS := 60
fuzz: configure
	@scripts/install-deps.sh test
	@TILLORA_BUILD=$(BUILD) TILLORA_FUZZ_SECONDS=$(SECONDS) scripts/check-safety.sh fuzz

package: build
	@cd $(BUILD) && cpack -G DEB

# The Windows programs for x86_64 and i686, cross-compiled, each in a .zip under build/windows-*/.
windows:
	@TILLORA_BUILD=$(BUILD) scripts/build-windows.sh

clean:
	rm -rf $(BUILD)
