# A pair as a DelayedArray backend beside HDF5Array on the same matrix, in one process: the column
# sums of DelayedArray's block processing, an R function over its blocks (blockApply), and
# realising a delayed operation into a new pair or a new HDF5 dataset. The HDF5 files are written
# without compression (level 0), HDF5Array's fastest setting; both backends use DelayedArray's
# default block size.
# Run after `make install`:  Rscript bench/delayed_array.R [observations] [variables]
library(quendrix)
source(file.path("bench", "harness.R"))
size <- bench_size(50000L, 1000L)
nobs <- size[["nobs"]]
nvars <- size[["nvars"]]
if (!peer_available("DelayedArray") || !peer_available("HDF5Array")) quit(save = "no")
suppressPackageStartupMessages(library(HDF5Array))

dir <- bench_dir()
base <- file.path(dir, "m")
bench_pair(base, nobs, nvars)
x <- qx_open(base)
dq <- DelayedArray(x)
dh <- writeHDF5Array(dq, file.path(dir, "m.h5"), "m", level = 0L)
stopifnot(isTRUE(all.equal(as.matrix(dq[1:5, ]), as.matrix(dh[1:5, ]))))

block_means <- function(d) unlist(blockApply(d, colMeans, grid = colAutoGrid(d)))
n <- 0L
out <- function(ext) file.path(dir, sprintf("r%d%s", n <<- n + 1L, ext))
t <- time_interleaved(list(
  sums_qx = quote(DelayedArray::colSums(dq)),
  sums_h5 = quote(DelayedArray::colSums(dh)),
  apply_qx = quote(block_means(dq)),
  apply_h5 = quote(block_means(dh)),
  write_qx = quote(writeQuendrixArray(dq * 2, out(""))),
  write_h5 = quote(writeHDF5Array(dh * 2, out(".h5"), "m", level = 0L))
))
stopifnot(isTRUE(all.equal(DelayedArray::colSums(dq), DelayedArray::colSums(dh))))
rows <- rbind(
  bench_row("colSums(DelayedArray(x))", NA, t[["sums_qx"]], "HDF5Array", t[["sums_h5"]]),
  bench_row("blockApply(colMeans) by columns", NA, t[["apply_qx"]], "HDF5Array",
            t[["apply_h5"]]),
  bench_row("realise x * 2 into a new file", NA, t[["write_qx"]], "HDF5Array writeHDF5Array",
            t[["write_h5"]])
)
print_bench(sprintf("DelayedArray backend on a %d x %d DOUBLE matrix (seconds)", nobs, nvars), rows)
qx_close(x)
unlink(dir, recursive = TRUE)
