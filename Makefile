# The two commands a newcomer needs:
#   make run   installs what is missing, builds and starts the program
#   make test  installs what is missing, builds and runs every test
PRESET ?= default
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: run test build deps configure bench asan clean

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@# Globbed headers added since the last build are only seen by AUTOMOC when its stamp is gone.
	@find $(BUILD_DIR) -path '*_autogen/timestamp' -delete 2>/dev/null || true
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	@./scripts/run-dev.sh $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 300 --no-tests=error

# The core and database test programs built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build/asan); the first fault stops the program with its report.
asan: deps
	@cmake --preset asan >/dev/null
	@find build/asan -path '*_autogen/timestamp' -delete 2>/dev/null || true
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	@rm -rf build
