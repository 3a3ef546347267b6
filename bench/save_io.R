# Saving a subset of a 20,000 x 2,000 DOUBLE pair (305 MB, page-cached) as a new pair: half of
# the rows and half of the columns, drawn at random (in sorted order and in drawn order), beside
# bigmemory's deepcopy into a new file-backed matrix. Each Quendrix figure is given through its
# entry point (save_R) and through the R API (qx_save), which syncs what it publishes as it does
# by default (options(quendrix.sync = TRUE)). The last row is the cost of syncing: the
# whole pair saved through the R API, synced as always unless options(quendrix.sync = FALSE).
# Run after `make install`:  Rscript bench/save_io.R [observations] [variables]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])),
                 "harness.R"))
library(quendrix)
size <- bench_size()
nobs <- size[["nobs"]]
nvars <- size[["nvars"]]

work_dir <- bench_dir()

set.seed(1)
values <- matrix(runif(as.numeric(nobs) * nvars), nobs, nvars)
source_file <- file.path(work_dir, "m")
qx_close(as_qx(values, source_file))
h <- q("open_FileMatrix_R", source_file, 64L, TRUE)
x <- qx_open(source_file)
bm <- if (peer_available("bigmemory")) {
  bigmemory::as.big.matrix(values, backingfile = "bm.bin", descriptorfile = "bm.desc",
                           backingpath = work_dir)
}
rm(values)
invisible(gc())

drawn_rows <- sample.int(nobs, nobs %/% 2)
drawn_cols <- sample.int(nvars, nvars %/% 2)
orders <- list(sorted = list(rows = sort(drawn_rows), cols = sort(drawn_cols)),
               drawn = list(rows = drawn_rows, cols = drawn_cols))

out <- file.path(work_dir, "out")
table <- list()
for (order in names(orders)) {
  rows <- orders[[order]]$rows
  cols <- orders[[order]]$cols
  layout <- as.integer(c(length(cols), length(rows), cols - 1L, rows - 1L))
  exprs <- list(
    entry = quote({
      unlink(paste0(out, c(".tni", ".tnd")))
      stopifnot(isTRUE(q("save_R", out, layout, h)))
    }),
    api = quote(qx_close(qx_save(x, out, rows, cols, overwrite = TRUE))))
  if (!is.null(bm)) {
    exprs$peer <- quote({
      unlink(file.path(work_dir, c("bm_out.bin", "bm_out.desc")))
      bigmemory::deepcopy(bm, cols = cols, rows = rows, backingfile = "bm_out.bin",
                          descriptorfile = "bm_out.desc", backingpath = work_dir)
    })
  }
  times <- time_interleaved(exprs, rounds = 5L)
  peer_time <- if (is.null(bm)) NA_real_ else times[["peer"]]
  work <- sprintf("save half the rows and columns (%s, R API synced)", order)
  table[[length(table) + 1]] <- bench_row(work, times[["entry"]], times[["api"]],
                                          if (is.null(bm)) "(no peer installed)" else
                                            "bigmemory deepcopy", peer_time)
}
# The cost of syncing what is published: the whole pair saved as usual (synced to the disk
# before and after it is renamed into place) beside the same with options(quendrix.sync = FALSE).
whole <- list(
  synced = quote(qx_close(qx_save(x, out, overwrite = TRUE))),
  unsynced = quote({
    old <- options(quendrix.sync = FALSE)
    qx_close(qx_save(x, out, overwrite = TRUE))
    options(old)
  }))
times <- time_interleaved(whole, rounds = 3L)
table[[length(table) + 1]] <- bench_row("save the whole pair, synced", NA_real_, times[["synced"]],
                                        "our own save, unsynced", times[["unsynced"]])
print_bench(sprintf("Saving a subset of a %d x %d DOUBLE pair", nobs, nvars),
            do.call(rbind, table))
invisible(q("disconnect_R", h))
qx_close(x)
