# An R function over blocks of columns of a pair, on the workers of the future framework, beside
# the engine's own column sums and bigstatsr's column statistics on the same data, in one process.
# Run after `make install`:  Rscript bench/block_apply.R [observations] [variables]
library(quendrix)
source(file.path("bench", "harness.R"))
size <- bench_size()
nobs <- size[["nobs"]]
nvars <- size[["nvars"]]
if (!peer_available("future.apply")) quit(save = "no")

dir <- bench_dir()
base <- file.path(dir, "m")
bench_pair(base, nobs, nvars)
x <- qx_open(base)
block_sums <- function() qx_apply(x, 2, colSums, progress = FALSE)

exprs <- list(engine = quote(qx_apply(x, 2, "sum", progress = FALSE)))
if (peer_available("bigstatsr")) {
  fbm <- bigstatsr::FBM(nobs, nvars, backingfile = file.path(dir, "fbm"))
  for (j in seq_len(nvars)) fbm[, j] <- x[, j]
  exprs$bigstatsr <- quote(bigstatsr::big_colstats(fbm))
}
t <- time_interleaved(exprs)
# Each plan is set, and its workers started, before its rounds.
for (plan in c("sequential", "multisession")) {
  if (plan == "sequential") future::plan(future::sequential) else
    future::plan(future::multisession, workers = 2)
  invisible(block_sums())
  t[[plan]] <- time_interleaved(list(quote(block_sums())))[[1L]]
}
rows <- rbind(
  bench_row("column sums, engine", t[["engine"]], NA, "bigstatsr big_colstats",
            if ("bigstatsr" %in% names(t)) t[["bigstatsr"]] else NA),
  bench_row("colSums in blocks, sequential", NA, t[["sequential"]], "the engine's sums",
            t[["engine"]]),
  bench_row("colSums in blocks, 2 workers", NA, t[["multisession"]], "the engine's sums",
            t[["engine"]])
)
print_bench(sprintf("Block work on a %d x %d DOUBLE pair (seconds)", nobs, nvars), rows)
future::plan(future::sequential)
qx_close(x)
unlink(dir, recursive = TRUE)
