#!/usr/bin/env bash
# Runs the R tests against the package built with AddressSanitizer and UndefinedBehaviorSanitizer.
# R itself is not built with them, so the ASan runtime is preloaded: LD_PRELOAD survives the
# exec from Rscript to the R binary and reaches every child Rscript the tests start.
# Usage: run_r_tests.sh RLIB LOGDIR   (run from the project root)
set -u
rlib=$1
logs=$2
R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}

# The runtime of the compiler that built the package; -print-file-name echoes the bare name
# when it has none.
cxx=$("$R" CMD config CXX17 | awk '{print $1}')
runtime=$("$cxx" -print-file-name=libasan.so)
if [ ! -f "$runtime" ]; then
  echo "r-test-sanitize: $cxx has no libasan.so (on Debian: apt-get install libgcc-12-dev)" >&2
  exit 1
fi

rm -rf "$logs" && mkdir -p "$logs"
# R's own allocations look like leaks, so leaks are not checked. ASan keeps the SIGSEGV handler
# so that a crash in the package ends with a trace. Its reports go to files, one per process,
# so that a finding in a child Rscript is seen here even if a test ignores the child's status;
# UBSan, which cannot write to files when it runs beside ASan, halts on its first finding.
asan="detect_leaks=0:allow_user_segv_handler=0:detect_stack_use_after_return=1"
asan="$asan:log_path=$logs/asan"
export ASAN_OPTIONS="$asan${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

LD_PRELOAD="$runtime${LD_PRELOAD:+ $LD_PRELOAD}" R_LIBS="$rlib" "$RSCRIPT" tests/run_testthat.R
status=$?

found=0
for report in "$logs"/asan.*; do
  [ -f "$report" ] || continue
  cat "$report" >&2
  if grep -q "ERROR: AddressSanitizer" "$report"; then found=1; fi
done
if [ "$found" = 1 ]; then
  echo "r-test-sanitize: AddressSanitizer reported errors (above; logs in $logs)" >&2
  exit 1
fi
exit $status
