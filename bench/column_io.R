# Column and row throughput of a file pair against the physical limit (one sequential read of the
# data file with readBin), and text import against utils::read.table.
# Run after `make install`:  Rscript bench/column_io.R [observations] [variables]
library(quendrix)
args <- as.integer(commandArgs(trailingOnly = TRUE))
nobs <- if (length(args) >= 1) args[1] else 20000L
nvars <- if (length(args) >= 2) args[2] else 500L

dir <- tempfile("quendrix-bench")
dir.create(dir)

base <- file.path(dir, "m")
q <- function(name, ...) .Call(name, ..., PACKAGE = "quendrix")

timed <- function(label, bytes, expr) {
  gc()
  t <- system.time(expr)[["elapsed"]]
  cat(sprintf("%-34s %8.3f s  %8.1f MB/s\n", label, t, bytes / 1e6 / max(t, 1e-9)))
  invisible(t)
}

bytes <- as.numeric(nobs) * nvars * 8
cat(sprintf("DOUBLE matrix %d x %d (%.0f MB)\n", nobs, nvars, bytes / 1e6))
stopifnot(isTRUE(q("ini_empty_FileMatrix_R", base, nvars, nobs, 6L)))
h <- q("open_FileMatrix_R", base, 64L, FALSE)
column <- runif(nobs)

timed("write every column", bytes, for (j in seq_len(nvars)) {
  q("write_variable_double_FileMatrix_R", j, column, h)
})
timed("read every column (window)", bytes, for (j in seq_len(nvars)) {
  q("read_variable_double_FileMatrix_R", j, h)
})
timed("physical limit: readBin of data", bytes, {
  con <- file(paste0(base, ".tnd"), "rb")
  for (j in seq_len(nvars)) readBin(con, "double", nobs)
  close(con)
})
rows <- sample.int(nobs, 10)
timed("read 10 whole rows (scattered)", 10 * nvars * 8, {
  out <- double(10 * nvars)
  q("assignDoubleMatrix", h, rows, seq_len(nvars), out, 1L)
})
invisible(q("disconnect_R", h))

text <- file.path(dir, "table.txt")
small <- matrix(round(runif(2000 * 200), 4), 2000, 200,
                dimnames = list(paste0("r", 1:2000), paste0("c", 1:200)))
utils::write.table(small, text, quote = FALSE)
tbytes <- file.size(text)
timed("text import (R layout)", tbytes, capture.output(
  q("text2tnf_R", c(text, file.path(dir, "imp"), "", "", "NA"), c(0L, 0L, 0L, 0L, 0L, 1L, 6L))))
timed("utils::read.table of the same", tbytes, utils::read.table(text))
unlink(dir, recursive = TRUE)
