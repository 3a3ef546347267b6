# Targets used by README and CI. BUILD_DIR and RLIB let several builds run side by side.
BUILD_DIR ?= build
RLIB ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
R ?= R
RSCRIPT ?= Rscript
TEST_RLIB = $(abspath $(BUILD_DIR))/rlib
SANITIZE_DIR = $(abspath $(BUILD_DIR))/sanitize
INSTALL_OPTS ?=

.PHONY: install install-dir pkgsrc build-deps vignette-deps apt-debs vignette-test demo test cpp-test cpp-test-sanitize cpp-test-thread r-test r-test-sanitize gtest r-deps clang fuzz \
  fuzz-smoke check bench clean

# Seconds each fuzz target runs: `make fuzz` for a while, `make test` for a few seconds.
FUZZ_SECONDS ?= 300
FUZZ_SMOKE_SECONDS ?= 5

# R packages that some tests use (each test skips without its package): Debian's builds, installed
# when missing and root; a failure leaves those tests skipped, not the run red.
R_TEST_DEBS = r-bioc-delayedarray r-cran-future r-cran-future.apply r-cran-progressr r-cran-data.table
R_TEST_DEBS += r-bioc-hdf5array r-bioc-summarizedexperiment r-bioc-biocparallel
R_TEST_DEBS += r-cran-future.batchtools
R_TEST_DEBS += r-cran-rspectra
R_TEST_DEBS += python3-h5py python3-zarr python3-fsspec python3-dask
R_TEST_DEBS += r-bioc-matrixgenerics r-cran-matrix

# The vignette's engine: Debian's builds, installed when missing and root. Without them the
# package installs without its vignette, and says so.
VIGNETTE_DEBS = r-cran-knitr r-cran-rmarkdown pandoc

# cpp11's headers, which the package is built with (LinkingTo): Debian's build, installed when
# missing and root.
BUILD_DEBS = r-cran-cpp11

# R CMD INSTALL into RLIB (R's default library when empty), compiling on every core.
R_INSTALL = $(if $(RLIB),mkdir -p $(RLIB) &&) MAKEFLAGS=-j$(JOBS) $(R) CMD INSTALL --no-multiarch \
  $(INSTALL_OPTS) $(if $(RLIB),-l $(RLIB))

# Copies the tree, so that object files never land in src/ and parallel builds do not collide.
PKGSRC = $(BUILD_DIR)/pkgsrc/quendrix
pkgsrc:
	@rm -rf $(BUILD_DIR)/pkgsrc && mkdir -p $(PKGSRC)
	@tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C $(PKGSRC)

# The package with its vignette: R CMD build makes the source package (building the vignette
# with a temporary installation), which is then installed.
install: pkgsrc build-deps vignette-deps
	@rm -rf $(BUILD_DIR)/tarball && mkdir -p $(BUILD_DIR)/tarball
	@if $(RSCRIPT) -e 'q(status = !all(sapply(c("knitr", "rmarkdown"), requireNamespace, quietly = TRUE)) || !rmarkdown::pandoc_available())' > /dev/null 2>&1; then \
	  cd $(BUILD_DIR)/tarball && MAKEFLAGS=-j$(JOBS) $(R) CMD build --no-manual $(abspath $(PKGSRC)); \
	else \
	  echo "knitr, rmarkdown or pandoc is missing: installing without the vignette"; \
	  cd $(BUILD_DIR)/tarball && $(R) CMD build --no-build-vignettes --no-manual $(abspath $(PKGSRC)); \
	fi
	$(R_INSTALL) $(BUILD_DIR)/tarball/quendrix_*.tar.gz

# The package alone, from the tree, for the tests and benchmarks.
install-dir: pkgsrc build-deps
	$(R_INSTALL) $(PKGSRC)

build-deps:
	@$(MAKE) --no-print-directory apt-debs DEBS="$(BUILD_DEBS)" WHAT="the package cannot be built"

vignette-deps:
	@$(MAKE) --no-print-directory apt-debs DEBS="$(VIGNETTE_DEBS)" WHAT="the vignette is not built"

# Debian packages DEBS, installed when missing and root; a failure or a user who is not root
# leaves WHAT, not the run red.
apt-debs:
	@missing=""; for deb in $(DEBS); do \
	  dpkg -s $$deb > /dev/null 2>&1 || missing="$$missing $$deb"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = "0" ]; then \
	    echo "Installing$$missing"; \
	    (DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing > /dev/null 2>&1 || \
	     (DEBIAN_FRONTEND=noninteractive apt-get update -q > /dev/null 2>&1 && \
	      DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing > /dev/null 2>&1)) || \
	      echo "Could not install$$missing: $(WHAT)"; \
	  else \
	    echo "Not root:$$missing not installed; $(WHAT)"; \
	  fi; \
	fi

# The installed package lists its vignette.
VIGNETTE_RLIB = $(abspath $(BUILD_DIR))/vignette-rlib
vignette-test:
	$(MAKE) install RLIB=$(VIGNETTE_RLIB)
	R_LIBS=$(VIGNETTE_RLIB) $(RSCRIPT) -e 'v <- vignette("quendrix", package = "quendrix"); stopifnot(inherits(v, "vignette"), file.exists(file.path(v$$Dir, "doc", v$$PDF))); cat("vignette:", v$$PDF, "\n")'

# The package alone (no vignette: `make install` builds it), then the demo.
demo: install-dir
	$(if $(RLIB),R_LIBS=$(RLIB)) $(RSCRIPT) demo/demo.R

test: cpp-test cpp-test-sanitize cpp-test-thread fuzz-smoke r-test r-test-sanitize vignette-test

gtest:
	@if [ ! -f /usr/include/gtest/gtest.h ] && [ ! -f /usr/local/include/gtest/gtest.h ]; then \
	  if [ "$$(id -u)" = "0" ]; then \
	    echo "Installing GoogleTest (libgtest-dev)"; \
	    DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -q libgtest-dev cmake; \
	  else \
	    echo "GoogleTest is missing: install the Debian package libgtest-dev (as root: apt-get install libgtest-dev)"; \
	    exit 1; \
	  fi; \
	fi

cpp-test: gtest
	cmake -S tests/cpp -B $(BUILD_DIR)/cpp -DCMAKE_BUILD_TYPE=Debug > /dev/null
	cmake --build $(BUILD_DIR)/cpp -j $(JOBS)
	cd $(BUILD_DIR)/cpp && ctest --output-on-failure -j $(JOBS)

cpp-test-sanitize: gtest
	cmake -S tests/cpp -B $(BUILD_DIR)/cpp-sanitize -DQUENDRIX_SANITIZE=ON > /dev/null
	cmake --build $(BUILD_DIR)/cpp-sanitize -j $(JOBS)
	cd $(BUILD_DIR)/cpp-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The C++ suite under ThreadSanitizer: the text threads share no state but what they hand over.
cpp-test-thread: gtest
	cmake -S tests/cpp -B $(BUILD_DIR)/cpp-thread -DQUENDRIX_TSAN=ON > /dev/null
	cmake --build $(BUILD_DIR)/cpp-thread -j $(JOBS)
	cd $(BUILD_DIR)/cpp-thread && TSAN_OPTIONS="halt_on_error=1 allocator_may_return_null=1" ctest --output-on-failure -j $(JOBS)

clang:
	@if ! command -v clang++ > /dev/null || \
	    ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' | \
	    clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2> /dev/null; then \
	  if [ "$$(id -u)" = "0" ]; then \
	    echo "Installing clang and its fuzzing runtime"; \
	    DEBIAN_FRONTEND=noninteractive apt-get update -q > /dev/null && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -q clang libclang-rt-14-dev > /dev/null; \
	  else \
	    echo "clang with libFuzzer is missing: install clang and libclang-rt-14-dev"; \
	    exit 1; \
	  fi; \
	fi

fuzz: clang
	tests/fuzz/run.sh $(FUZZ_SECONDS) $(abspath $(BUILD_DIR))/fuzz

fuzz-smoke: clang
	tests/fuzz/run.sh $(FUZZ_SMOKE_SECONDS) $(abspath $(BUILD_DIR))/fuzz

r-deps:
	@$(MAKE) --no-print-directory apt-debs DEBS="$(R_TEST_DEBS)" WHAT="the tests that need them are skipped"

r-test: r-deps
	$(MAKE) install-dir RLIB=$(TEST_RLIB)
	R_LIBS=$(TEST_RLIB) $(RSCRIPT) tests/run_testthat.R

# The R tests against the package built with ASan and UBSan, from a copy of its own. Installing
# skips the test load, which would need the runtime preloaded into the compilers too.
r-test-sanitize:
	R_MAKEVARS_USER=$(abspath tests/sanitize/Makevars) $(MAKE) install-dir BUILD_DIR=$(SANITIZE_DIR) \
	  RLIB=$(SANITIZE_DIR)/rlib INSTALL_OPTS=--no-test-load
	R="$(R)" RSCRIPT="$(RSCRIPT)" tests/sanitize/run_r_tests.sh $(SANITIZE_DIR)/rlib $(SANITIZE_DIR)/logs

# Benchmarks, each in a process of its own, against the installed package of this tree.
# The tables of the run are kept in BENCH_RESULTS, and bench/figure.R draws from them the figure
# of ratios the vignette ships (vignettes/bench-ratios.png, with its figures beside it).
BENCH_RLIB = $(abspath $(BUILD_DIR))/bench-lib
BENCH_RESULTS = $(abspath $(BUILD_DIR))/bench-results.csv
bench:
	$(MAKE) install-dir RLIB=$(TEST_RLIB)
	bench/install_peers.sh $(BENCH_RLIB)
	rm -f $(BENCH_RESULTS)
	for script in bench/*.R; do \
	  case "$$(basename $$script)" in harness.R|figure.R) continue;; esac; \
	  QUENDRIX_BENCH_RESULTS=$(BENCH_RESULTS) R_LIBS=$(TEST_RLIB):$(BENCH_RLIB) \
	    $(RSCRIPT) $$script || exit 1; \
	done
	$(RSCRIPT) bench/figure.R $(BENCH_RESULTS) vignettes

check:
	rm -rf $(BUILD_DIR)/check && mkdir -p $(BUILD_DIR)/check
	$(MAKE) install-dir RLIB=$(TEST_RLIB) > /dev/null
	$(MAKE) --no-print-directory vignette-deps
	cd $(BUILD_DIR)/check && $(R) CMD build $(abspath $(BUILD_DIR))/pkgsrc/quendrix
	cd $(BUILD_DIR)/check && R_LIBS=$(TEST_RLIB) _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --no-manual quendrix_*.tar.gz

clean:
	rm -rf $(BUILD_DIR)

# HDF5Array, a test dependency, is also the peer of bench/delayed_array.R.
bench: r-deps
