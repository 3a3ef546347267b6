# An R function over blocks of columns of a pair on the workers of the future framework, beside
# bigstatsr's big_apply with as many cores on the same data, in one process: the median and MAD
# of every column of a 50,000 x 1,000 DOUBLE pair on 1, 2, 4 and 8 multisession workers. The
# first run starts the workers (setting the plan starts their processes, the first run loads the
# package in each); the second finds them ready. big_apply starts its cluster anew at every
# call. Also the engine's own column sums beside bigstatsr's column statistics.
# Run after `make install`:  Rscript bench/block_apply.R [observations] [variables]
library(quendrix)
source(file.path("bench", "harness.R"))
size <- bench_size(50000L, 1000L)
nobs <- size[["nobs"]]
nvars <- size[["nvars"]]
if (!peer_available("future")) quit(save = "no")

dir <- bench_dir()
base <- file.path(dir, "m")
bench_pair(base, nobs, nvars)
x <- qx_open(base)
median_mad <- function(b) apply(b, 2L, function(v) c(median(v), mad(v)))

have_peer <- peer_available("bigstatsr")
exprs <- list(engine = quote(qx_apply(x, 2, "sum", progress = FALSE)))
if (have_peer) {
  fbm <- bigstatsr::FBM(nobs, nvars, backingfile = file.path(dir, "fbm"))
  for (j in seq_len(nvars)) fbm[, j] <- x[, j]
  exprs$bigstatsr <- quote(bigstatsr::big_colstats(fbm))
}
t <- time_interleaved(exprs)
rows <- bench_row("column sums, engine", t[["engine"]], NA, "bigstatsr big_colstats",
                  if (have_peer) t[["bigstatsr"]] else NA)
reference <- NULL
for (workers in c(1L, 2L, 4L, 8L)) {
  gc()
  first <- system.time({
    future::plan(future::multisession, workers = workers)
    value <- qx_apply(x, 2, median_mad, progress = FALSE)
  })[["elapsed"]]
  second <- system.time(value <- qx_apply(x, 2, median_mad, progress = FALSE))[["elapsed"]]
  if (is.null(reference)) reference <- value
  stopifnot(isTRUE(all.equal(unname(value), unname(reference))))
  future::plan(future::sequential)
  peer_time <- NA
  if (have_peer) {
    gc()
    peer_time <- system.time(peer_value <- bigstatsr::big_apply(
      fbm, a.FUN = function(X, ind, f) f(X[, ind, drop = FALSE]), a.combine = "cbind",
      ncores = workers, f = median_mad))[["elapsed"]]
    stopifnot(isTRUE(all.equal(unname(peer_value), unname(reference))))
  }
  rows <- rbind(rows,
    bench_row(sprintf("median and MAD, %d workers, 1st run", workers), NA, first,
              "bigstatsr big_apply", peer_time),
    bench_row(sprintf("median and MAD, %d workers, 2nd run", workers), NA, second,
              "bigstatsr big_apply", peer_time))
}
print_bench(sprintf("Block work on a %d x %d DOUBLE pair (seconds)", nobs, nvars), rows)
qx_close(x)
unlink(dir, recursive = TRUE)
