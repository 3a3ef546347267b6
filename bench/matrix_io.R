# The matrix paths of a 20,000 x 2,000 DOUBLE pair (305 MB, page-cached) beside the best peer:
# whole columns read and written, rows scattered and in one call, column and row sums. Each
# Quendrix figure is given through its entry point and through the R API.
# Run after `make install`:  Rscript bench/matrix_io.R [observations] [variables]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])),
                 "harness.R"))
library(quendrix)
size <- bench_size()
nobs <- size[["nobs"]]
nvars <- size[["nvars"]]

dir <- bench_dir()

set.seed(1)
data <- matrix(runif(as.numeric(nobs) * nvars), nobs, nvars)
base <- file.path(dir, "m")
bench_pair(base, nobs, nvars, function(j) data[, j])

h <- q("open_FileMatrix_R", base, 64L, TRUE)
x <- qx_open(base)
tnd <- paste0(base, ".tnd")
column <- runif(nobs)
rows200 <- sort(sample.int(nobs, 200))
all_vars <- seq_len(nvars)

peers <- list()
if (peer_available("bigmemory")) {
  peers$bm <- bigmemory::as.big.matrix(data, backingfile = "bm.bin", descriptorfile = "bm.desc",
                                       backingpath = dir)
}
if (peer_available("filematrix")) {
  peers$fm <- filematrix::fm.create.from.matrix(file.path(dir, "fm"), data)
}
if (peer_available("bigstatsr")) {
  peers$fbm <- bigstatsr::as_FBM(data, backingfile = file.path(dir, "fbm"))
}
rm(data)
invisible(gc())

# Time of the fastest peer present among the given expressions, with its name; NA when none is.
best_peer <- function(times) {
  times <- times[!is.na(times)]
  if (!length(times)) return(list(name = "(no peer installed)", time = NA_real_))
  list(name = names(times)[which.min(times)], time = min(times))
}

# The expressions of one row: Quendrix's entry point and R API, then the peers present.
measure <- function(entry, api, peer_exprs) {
  exprs <- c(list(entry = entry, api = api), peer_exprs)
  times <- time_interleaved(exprs[!vapply(exprs, is.null, logical(1))])
  list(entry = times[["entry"]], api = if ("api" %in% names(times)) times[["api"]] else NA,
       peers = times[setdiff(names(times), c("entry", "api"))])
}

row_for <- function(work, m, only = NULL) {
  peers_t <- if (is.null(only)) m$peers else m$peers[intersect(only, names(m$peers))]
  p <- best_peer(peers_t)
  bench_row(work, m$entry, m$api, p$name, p$time)
}

table <- list()

m <- measure(
  quote(for (j in all_vars) q("read_variable_double_FileMatrix_R", j, h)),
  quote(for (j in all_vars) x[, j]),
  list(bigmemory = if (!is.null(peers$bm)) quote(for (j in all_vars) peers$bm[, j]),
       `readBin of the data file` = quote({
         con <- file(tnd, "rb")
         for (j in all_vars) readBin(con, "double", nobs)
         close(con)
       })))
table[[length(table) + 1]] <- row_for("read every column", m, "bigmemory")
table[[length(table) + 1]] <- row_for("read every column (raw read)", m,
                                      "readBin of the data file")

qx_close(x)
invisible(q("disconnect_R", h))
# A pair has one writer at a time: the entry point writes into a copy.
copy <- file.path(dir, "copy")
invisible(file.copy(paste0(base, c(".tni", ".tnd")), paste0(copy, c(".tni", ".tnd"))))
h <- q("open_FileMatrix_R", copy, 64L, FALSE)
x <- qx_open(base, read_only = FALSE)
m <- measure(
  quote(for (j in all_vars) q("write_variable_double_FileMatrix_R", j, column, h)),
  quote(for (j in all_vars) x[, j] <- column),
  list(filematrix = if (!is.null(peers$fm)) quote(for (j in all_vars) peers$fm[, j] <- column)))
table[[length(table) + 1]] <- row_for("write every column", m)
qx_close(x)
invisible(q("disconnect_R", h))
unlink(paste0(copy, c(".tni", ".tnd")))

h <- q("open_FileMatrix_R", base, 64L, TRUE)
x <- qx_open(base)
one_row <- double(nvars)
m <- measure(
  quote(for (r in rows200) q("assignDoubleMatrix", h, r, all_vars, one_row, TRUE)),
  quote(for (r in rows200) x[r, ]),
  list(bigmemory = if (!is.null(peers$bm)) quote(for (r in rows200) peers$bm[r, ])))
table[[length(table) + 1]] <- row_for("200 random rows, a call each", m)

block <- double(200 * nvars)
m <- measure(
  quote(q("assignDoubleMatrix", h, rows200, all_vars, block, TRUE)),
  quote(x[rows200, ]),
  list(bigmemory = if (!is.null(peers$bm)) quote(peers$bm[rows200, ])))
table[[length(table) + 1]] <- row_for("200 random rows in one call", m)

# Sums and statistics: one pass on the default threads (the cores, at most 8), and on one.
threads <- function(n) invisible(q("set_pass_threads_R", n))
m <- measure(
  quote(q("matrix_statistics_R", h, 2L, FALSE)),
  quote(colSums(x)),
  list(`bigstatsr big_colstats, 8 cores` = if (!is.null(peers$fbm)) {
    quote(bigstatsr::big_colstats(peers$fbm, ncores = 8))
  }))
table[[length(table) + 1]] <- row_for("column sums, 8 threads", m)
m <- measure(
  quote({threads(1L); q("matrix_statistics_R", h, 2L, FALSE); threads(0L)}),
  quote(qx_apply(x, 2, "sum", progress = FALSE, threads = 1)),
  list(`bigstatsr big_colstats` = if (!is.null(peers$fbm)) {
    quote(bigstatsr::big_colstats(peers$fbm))
  }))
table[[length(table) + 1]] <- row_for("column sums, 1 thread", m)
m <- measure(
  quote(q("matrix_statistics_R", h, 1L, FALSE)),
  quote(rowSums(x)),
  list(`bigstatsr big_prodVec(X, 1)` = if (!is.null(peers$fbm)) {
    quote(bigstatsr::big_prodVec(peers$fbm, rep(1, nvars)))
  }))
table[[length(table) + 1]] <- row_for("row sums", m)
m <- measure(
  quote({threads(1L); q("matrix_statistics_R", h, 1L, FALSE); threads(0L)}),
  quote(qx_apply(x, 1, "sum", progress = FALSE, threads = 1)),
  list(`bigstatsr big_prodVec(X, 1)` = if (!is.null(peers$fbm)) {
    quote(bigstatsr::big_prodVec(peers$fbm, rep(1, nvars)))
  }))
table[[length(table) + 1]] <- row_for("row sums, 1 thread", m)

print_bench(sprintf("Matrix paths on a %d x %d DOUBLE pair (%.0f MB), seconds", nobs, nvars,
                    as.numeric(nobs) * nvars * 8 / 1e6), do.call(rbind, table))
qx_close(x)
invisible(q("disconnect_R", h))
