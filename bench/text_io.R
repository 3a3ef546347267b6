# Text import and export of a table of numbers against data.table's fread and fwrite, on one
# thread and on all of them (the module's text threads, data.table's threads).
# Run after `make install`:  Rscript bench/text_io.R [lines] [columns]
# The default is a table of 200,000 lines of 200 numbers (about 275 MB of text).
source(file.path("bench", "harness.R"))
library(quendrix)
args <- as.integer(commandArgs(trailingOnly = TRUE))
nlines <- if (length(args) >= 1) args[1] else 200000L
ncols <- if (length(args) >= 2) args[2] else 200L
all_threads <- min(parallel::detectCores(), 8L)

dir <- bench_dir()

# Numbers of four decimals with a header line of column names, the common shape of a table
# written by a statistics program.
text <- file.path(dir, "table.txt")
set.seed(1)
values <- matrix(round(runif(as.numeric(nlines) * ncols), 4), nlines, ncols,
                 dimnames = list(NULL, paste0("V", seq_len(ncols))))
if (requireNamespace("data.table", quietly = TRUE)) {
  data.table::fwrite(as.data.frame(values), text, sep = " ")
} else {
  utils::write.table(values, text, quote = FALSE, row.names = FALSE)
}
cat(sprintf("text table of %d lines x %d numbers, %.0f MB\n", nlines, ncols,
            file.size(text) / 1e6))
rm(values)

pair <- file.path(dir, "imported")
# The eighth option 0 leaves no intermediate pair, as the R API does unless asked to keep it.
entry_import <- function() {
  invisible(capture.output(stopifnot(isTRUE(
    q("text2tnf_R", c(text, pair, "", "", "NA"), c(0L, 1L, 1L, 0L, 0L, 0L, 6L, 0L))))))
}
# The R API reads as its users call it: separator, header and row names found by itself.
api_import <- function(threads) {
  qx_import_text(text, pair, type = "double", overwrite = TRUE, threads = threads)
}
exported <- file.path(dir, "exported.txt")
# The export writes one line per observation, as the table was read: the entry point in the
# module's layout (six decimals), the R API in the shortest form that reads back exactly, as
# fwrite writes it.
entry_export <- function() {
  h <- q("open_FileMatrix_R", pair, 64L, TRUE)
  on.exit(q("disconnect_R", h))
  stopifnot(isTRUE(q("saveAsText", h, exported, c(FALSE, TRUE, FALSE), "NA")))
}
api_export <- function(threads) {
  x <- qx_open(pair, read_only = TRUE)
  on.exit(qx_close(x))
  qx_export_text(x, exported, line_names = FALSE, progress = FALSE, threads = threads)
}
has_api <- exists("qx_import_text") && exists("qx_export_text") && exists("qx_open")

rows <- list()
have_dt <- peer_available("data.table")
for (threads in unique(c(1L, all_threads))) {
  q("set_text_threads_R", threads)
  label <- sprintf("%d thread%s", threads, if (threads == 1L) "" else "s")
  exprs <- list(entry_import = quote(entry_import()), api_import = bquote(api_import(.(threads))),
                entry_export = quote(entry_export()), api_export = bquote(api_export(.(threads))))
  if (!has_api) exprs <- exprs[c("entry_import", "entry_export")]
  if (have_dt) {
    table <- data.table::fread(text, nThread = threads)
    exprs$fread <- bquote(data.table::fread(text, nThread = .(threads)))
    exprs$fwrite <- bquote(data.table::fwrite(table, exported, sep = " ", nThread = .(threads)))
  }
  entry_import()
  t <- time_interleaved(exprs)
  figure <- function(name) if (name %in% names(t)) t[[name]] else NA_real_
  rows[[length(rows) + 1]] <- bench_row(paste("text import,", label), t[["entry_import"]],
                                        figure("api_import"), paste("fread, nThread", threads),
                                        figure("fread"))
  rows[[length(rows) + 1]] <- bench_row(paste("text export,", label), t[["entry_export"]],
                                        figure("api_export"), paste("fwrite, nThread", threads),
                                        figure("fwrite"))
  if (have_dt) rm(table)
}
print_bench(sprintf("Text import and export, %d x %d table (ratio = peer s / Quendrix s)",
                    nlines, ncols), do.call(rbind, rows))
