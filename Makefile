# The two commands a newcomer needs:
#   make run   installs what is missing, builds and starts the program
#   make test  installs what is missing, builds and runs every test
# A CI machine (CI=true) builds once, with the sanitizers, and runs every test there: the ci preset
# compiles with clang, the program's own code under ASan and UBSan at -O0 and the tests' code
# plainly, without debug information or benchmarks. One build instead of a plain one and a sanitized one beside it: on a
# 2-core runner beside other work the two did not fit in an hour.
ifeq ($(CI),true)
PRESET ?= ci
else
PRESET ?= default
endif
BUILD_DIR := build/$(PRESET)
CORES := $(shell nproc)
# Compile jobs: twice the cores and two more. A job waiting on the disk leaves no core idle, and on
# a machine shared with other work (a CI runner's neighbours) the scheduler shares the cores by
# runnable thread: beside two busy loops on 2 cores, 2 jobs get one core of the two, 6 jobs 1.5.
# Never more than one job per 1.5 GB available: a feature batch compiles in about 1 GB.
JOBS ?= $(shell n=$$(( 2 * $(CORES) + 2 )); m=$$(awk '/MemAvailable/ { print int($$2 / 1572864) }' /proc/meminfo); \
	[ -n "$$m" ] && [ "$$m" -lt "$$n" ] && n=$$m; [ "$$n" -ge 1 ] && echo $$n || echo 1)
# Test entries at once: two more than the cores (several view tests wait on their windows), not
# more: a view test's waits are bounded, and a machine loaded far past its cores makes them run out.
TEST_JOBS ?= $(shell echo $$(( $(CORES) + 2 )))

.PHONY: run test build deps configure automoc-stamps bench asan asan-views asan-row-actions fuzz-signer clean

deps:
	@./scripts/install-deps.sh

# Configures once; afterwards the build itself re-runs CMake when a CMake file or a glob changes.
configure: deps
	@test -f $(BUILD_DIR)/build.ninja || cmake --preset $(PRESET) $(CONFIGURE_FLAGS) >/dev/null

# A build re-globs the source folders (CONFIGURE_DEPENDS), but AUTOMOC runs again only when its
# stamp is gone. The stamps go only when the set of headers changed since the last build, so a
# build with nothing new does not run moc over every target again.
automoc-stamps: configure
	@list=$$(find src tests tools -name '*.h' | LC_ALL=C sort | md5sum); \
	if [ "$$list" != "$$(cat $(BUILD_DIR)/.header-list 2>/dev/null)" ]; then \
		find $(BUILD_DIR) -path '*_autogen/timestamp' -delete 2>/dev/null || true; \
		echo "$$list" > $(BUILD_DIR)/.header-list; \
	fi

build: automoc-stamps
	@cmake --build --preset $(PRESET) -j $(JOBS)

# Only the program, the development server and printer, not every test and benchmark. It starts
# `palvenor-dev`, the program that also pins the key its own release feed is signed with (kept in
# the build folder); the build folder's settings stay as they are, so `make install` is unchanged.
run: automoc-stamps
	@cmake --build --preset $(PRESET) -j $(JOBS) --target palvenor-dev palvenor_siidte palvenor-devserver palvenor-netprinter palvenor-feedsign
	@./scripts/run-dev.sh $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(TEST_JOBS) --timeout 300 --no-tests=error

# The core and database test programs built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build/asan); the first fault stops the program with its report.
asan: deps
	@cmake --preset asan >/dev/null
	@find build/asan -path '*_autogen/timestamp' -delete 2>/dev/null || true
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(TEST_JOBS)

# The feature and app test programs (every view) under the same sanitizers, in the same build
# folder, instrumented test code included.
# The sanitized view shards run half as many at once as there are cores: each is several times
# slower and heavier under the sanitizers, and a machine loaded past its cores makes waits in view
# tests run out.
ASAN_VIEW_JOBS ?= $(shell n=$$(( $(CORES) / 2 )); [ $$n -ge 1 ] && echo $$n || echo 1)
asan-views: deps
	@cmake --preset asan >/dev/null
	@find build/asan -path '*_autogen/timestamp' -delete 2>/dev/null || true
	@cmake --build --preset asan-views -j $(JOBS)
	@ctest --preset asan-views -j $(ASAN_VIEW_JOBS)

# The views whose rows are made again from a click, each of their row actions clicked, and the
# forms' drop-downs changed by click and by wheel, under the same sanitizers, test code included.
# Only the feature test files that hold these suites are built (row_actions_tests), not the whole
# feature test program.
ASAN_ROW_ACTIONS := PosCartPanelTest.*:PosCartRows.*:CheckoutDialogTest.*:PriceListFlowTest.*:PurchasePagesTest.*:ReceptionEntryTest.*:ReceptionConfirmTest.*:StockCountFlowTest.*
ASAN_ROW_ACTIONS := $(ASAN_ROW_ACTIONS):CatalogPagesTest.TheSaleUnitChangesByClickAndByWheelWithoutLosingTheForm:ServicePagesTest.ThePricingChangesByAClickAndNeverByTheWheel:CustomerPagesTest.TheCityChangesOnlyByWhatThePersonChose:CommitmentPagesTest.TheFormsDropDownsChangeOnlyByWhatThePersonChose:SettingsPagesTest.PreferencesDropDownsChangeOnlyByWhatThePersonChose
asan-row-actions: deps
	@cmake --preset asan -DPALVENOR_ROW_ACTION_FILTER='$(ASAN_ROW_ACTIONS)' >/dev/null
	@find build/asan -path '*_autogen/timestamp' -delete 2>/dev/null || true
	@cmake --build --preset asan -j $(JOBS) --target row_actions_tests
	@cd build/asan/tests && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 \
		UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$(CURDIR)/tests/sanitizers/ubsan.supp \
		./row_actions_tests --gtest_filter='$(ASAN_ROW_ACTIONS)'

# The signer's request fuzz target (libFuzzer, clang, build/fuzz) run for a bounded time from its
# seed corpus; what it finds new stays in the build folder. The last line gives the runs.
FUZZ_SECONDS ?= 60
fuzz-signer: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target signer_request_fuzzer
	@mkdir -p build/fuzz/corpus-signer
	@cd build/fuzz && ./fuzz/signer_request_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
		-dict=$(CURDIR)/fuzz/signer.dict corpus-signer $(CURDIR)/fuzz/corpus/signer >fuzz-signer.log 2>&1 \
		|| { tail -n 80 fuzz-signer.log; exit 1; }
	@grep -E '^Done [0-9]+ runs' build/fuzz/fuzz-signer.log | sed 's/^/signer fuzz: /'

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b; done

# Installs the program where it updates itself (README "Installing"): PREFIX, else ~/.local.
# It pins only the release keys, whatever ran before; PALVENOR_DEV_FEED_KEY=ON at this install puts
# `palvenor-dev` in its place, which also pins the build folder's development feed key.
PREFIX ?= $(HOME)/.local
PALVENOR_DEV_FEED_KEY ?= OFF
.PHONY: install
install: automoc-stamps
	@cmake --build --preset $(PRESET) -j $(JOBS) --target palvenor palvenor_siidte \
		$(if $(filter ON,$(PALVENOR_DEV_FEED_KEY)),palvenor-dev)
	@cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"
	@if [ "$(PALVENOR_DEV_FEED_KEY)" = ON ]; then \
		cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --component development-feed-key; fi

clean:
	@rm -rf build
