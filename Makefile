# The two commands a newcomer needs:
#   make run   installs what is missing, builds and starts the program
#   make test  installs what is missing, builds and runs every test
PRESET ?= default
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: run test build deps configure automoc-stamps bench asan asan-views asan-row-actions clean

deps:
	@./scripts/install-deps.sh

# Configures once; afterwards the build itself re-runs CMake when a CMake file or a glob changes.
configure: deps
	@test -f $(BUILD_DIR)/build.ninja || cmake --preset $(PRESET) >/dev/null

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

# Only the program, the development server and printer, not every test and benchmark. The build
# folder is configured for development: it pins the key its own release feed is signed with.
run: automoc-stamps
	@cmake $(BUILD_DIR) -DPALVENOR_DEV_FEED_KEY=ON >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS) --target palvenor palvenor_siidte palvenor-devserver palvenor-netprinter palvenor-feedsign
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

# The feature and app test programs (every view) under the same sanitizers, in the same build
# folder. CI runs it on machines with 6 cores or more (.ci/run).
asan-views: deps
	@cmake --preset asan >/dev/null
	@find build/asan -path '*_autogen/timestamp' -delete 2>/dev/null || true
	@cmake --build --preset asan-views -j $(JOBS)
	@ctest --preset asan-views -j $(JOBS)

# The views whose rows are made again from a click, each of their row actions clicked, and the
# forms' drop-downs changed by click and by wheel, under the same sanitizers: what CI runs of the
# views on smaller machines (.ci/run).
ASAN_ROW_ACTIONS := PosCartPanelTest.*:PosCartRows.*:CheckoutDialogTest.*:PriceListFlowTest.*:PurchasePagesTest.*:ReceptionEntryTest.*:ReceptionConfirmTest.*:StockCountFlowTest.*
ASAN_ROW_ACTIONS := $(ASAN_ROW_ACTIONS):CatalogPagesTest.TheSaleUnitChangesByClickAndByWheelWithoutLosingTheForm:ServicePagesTest.ThePricingChangesByAClickAndNeverByTheWheel:CustomerPagesTest.TheCityChangesOnlyByWhatThePersonChose:CommitmentPagesTest.TheFormsDropDownsChangeOnlyByWhatThePersonChose:SettingsPagesTest.PreferencesDropDownsChangeOnlyByWhatThePersonChose
asan-row-actions: deps
	@cmake --preset asan >/dev/null
	@find build/asan -path '*_autogen/timestamp' -delete 2>/dev/null || true
	@cmake --build --preset asan -j $(JOBS) --target features_tests
	@cd build/asan/tests && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 \
		UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$(CURDIR)/tests/sanitizers/ubsan.supp \
		./features_tests --gtest_filter='$(ASAN_ROW_ACTIONS)'

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b; done

# Installs the program where it updates itself (README "Installing"): PREFIX, else ~/.local.
PREFIX ?= $(HOME)/.local
.PHONY: install
install: automoc-stamps
	@cmake --build --preset $(PRESET) -j $(JOBS) --target palvenor palvenor_siidte
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

clean:
	@rm -rf build
