# The cost of the small calls of the R API beside the entry points they use, in one process:
# x[5, 7], dim(x), x[5, 7] <- v, and a column through x[, j] and through
# read_variable_double_FileMatrix_R, reading every column of a pair larger than the column
# window in turn. Ratio = entry point time / R API time (above 1: the R API is the faster; for
# the column read the goal is at least 1 / 1.2).
# Run after `make install`:  Rscript bench/small_calls.R [observations] [variables]
library(quendrix)
source(file.path("bench", "harness.R"))
size <- bench_size()
nobs <- size[["nobs"]]
nvars <- size[["nvars"]]

dir <- bench_dir()
base <- file.path(dir, "m")
bench_pair(base, nobs, nvars)
x <- qx_open(base)
h <- .Call("open_FileMatrix_R", base, 64L, TRUE, PACKAGE = "quendrix")

# Microseconds per call: the minimum over rounds of the mean of n calls.
per_call <- function(n, expr, rounds = 5L) {
  f <- eval(call("function", NULL, substitute(expr)), parent.frame())
  f()
  best <- Inf
  for (r in seq_len(rounds)) {
    t <- system.time(for (k in seq_len(n)) f())[["elapsed"]]
    best <- min(best, t / n * 1e6)
  }
  best
}

rows <- list(
  list("x[5, 7]", per_call(20000, x[5, 7]), NA),
  list("dim(x)", per_call(20000, dim(x)), per_call(20000, .Call("get_nobs_R", h,
                                                                PACKAGE = "quendrix"))),
  list("one column", per_call(1, for (j in seq_len(nvars)) x[, j]) / nvars,
       per_call(1, for (j in seq_len(nvars)) {
         .Call("read_variable_double_FileMatrix_R", j, h, PACKAGE = "quendrix")
       }) / nvars)
)
qx_close(x)
x <- qx_open(base, read_only = FALSE)
rows <- c(rows, list(list("x[5, 7] <- 1", per_call(20000, x[5, 7] <- 1), NA)))
cat(sprintf("Small calls on a %d x %d DOUBLE pair (microseconds per call)\n", nobs, nvars))
cat(sprintf("%-16s %10s %12s %8s\n", "call", "R API", "entry point", "ratio"))
for (r in rows) {
  cat(sprintf("%-16s %10.2f %12s %8s\n", r[[1]], r[[2]],
              if (is.na(r[[3]])) "-" else sprintf("%.2f", r[[3]]),
              if (is.na(r[[3]])) "-" else sprintf("%.2f", r[[3]] / r[[2]])))
}
invisible(.Call("disconnect_R", h, PACKAGE = "quendrix"))
qx_close(x)
