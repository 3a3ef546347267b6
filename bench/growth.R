# The growth of the cost with the size of the pair: each path at 1x, 4x and 16x the elements
# (5,000 x 1,000 to 20,000 x 4,000 doubles), as time per element and as the peak of resident
# memory above what the process held before (reset before each path). Flat columns: the cost
# follows the work, not the pair.
# Run after `make install`:  Rscript bench/growth.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])),
                 "harness.R"))
library(quendrix)
dir <- bench_dir()

# MB resident now and at the peak since the last reset.
resident <- function() {
  s <- readLines("/proc/self/status")
  v <- as.numeric(sub("\\D+(\\d+).*", "\\1", grep("^VmRSS|^VmHWM", s, value = TRUE))) / 1024
  c(peak = v[1L], now = v[2L])
}
reset_peak <- function() {
  invisible(tryCatch(writeLines("5", "/proc/self/clear_refs"), error = function(e) NULL))
}

paths <- list(
  `column sums` = function(x, v) colSums(x),
  `row sums` = function(x, v) rowSums(x),
  `column variances` = function(x, v) qx_apply(x, 2, "var"),
  `read every column` = function(x, v) for (j in seq_len(ncol(x))) x[, j],
  `write every column` = function(x, v) for (j in seq_len(ncol(x))) x[, j] <- v
)
sizes <- list(c(5000L, 1000L), c(10000L, 2000L), c(20000L, 4000L))
rows <- list()
for (size in sizes) {
  base <- file.path(dir, paste0("g", size[1L]))
  bench_pair(base, size[1L], size[2L])
  x <- qx_open(base, read_only = FALSE)
  v <- runif(size[1L])
  for (name in names(paths)) {
    paths[[name]](x, v)
    invisible(gc())
    reset_peak()
    before <- resident()[["now"]]
    t <- min(replicate(3, system.time(paths[[name]](x, v))[["elapsed"]]))
    rows[[length(rows) + 1L]] <- data.frame(
      work = name, size = sprintf("%d x %d", size[1L], size[2L]),
      ns_per_element = t / prod(as.numeric(size)) * 1e9,
      peak_mb = resident()[["peak"]] - before, stringsAsFactors = FALSE)
  }
  qx_close(x)
  unlink(paste0(base, c(".tni", ".tnd")))
}
rows <- do.call(rbind, rows)
cat("Growth of the cost: time per element (ns) and peak resident memory above the start (MB)\n")
cat(sprintf("%-20s %16s %16s %16s\n", "work", "1x", "4x", "16x"))
for (name in names(paths)) {
  r <- rows[rows$work == name, ]
  cat(sprintf("%-20s %16s %16s %16s\n", name,
              sprintf("%.2f ns, %.0f MB", r$ns_per_element[1], r$peak_mb[1]),
              sprintf("%.2f ns, %.0f MB", r$ns_per_element[2], r$peak_mb[2]),
              sprintf("%.2f ns, %.0f MB", r$ns_per_element[3], r$peak_mb[3])))
}
cat("\n")
