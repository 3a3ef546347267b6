# The genotype task on a 100,000 x 2,000 UNSIGNED_CHAR pair (200 MB, page-cached; rows are
# variants, columns individuals, 0, 1, 2 or missing): per row the counts of each genotype and of
# missing values, and the allele frequencies, beside bigstatsr's big_counts over the same bytes.
# Run after `make install`:  Rscript bench/genotype_counts.R [observations] [variables]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])),
                 "harness.R"))
library(quendrix)
size <- bench_size(100000L, 2000L)
nobs <- size[["nobs"]]
nvars <- size[["nvars"]]
dir <- bench_dir()
set.seed(2)
base <- file.path(dir, "g")
stopifnot(isTRUE(q("ini_empty_FileMatrix_R", base, nvars, nobs, 8L)))
x <- qx_open(base, read_only = FALSE)
fbm <- if (peer_available("bigstatsr")) {
  bigstatsr::FBM.code256(nobs, nvars, code = c(0, 1, 2, rep(NA, 253)),
                         backingfile = file.path(dir, "fbm"))
}
for (j in seq_len(nvars)) {
  g <- sample(c(0L, 1L, 2L, NA), nobs, replace = TRUE, prob = c(0.5, 0.3, 0.15, 0.05))
  x[, j] <- g
  if (!is.null(fbm)) fbm[, j] <- as.raw(ifelse(is.na(g), 3L, g))
}
qx_close(x)
x <- qx_open(base)
h <- q("open_FileMatrix_R", base, 64L, TRUE)
peer <- if (!is.null(fbm)) list(`bigstatsr big_counts` = quote(bigstatsr::big_counts(fbm, byrow = TRUE)))
times <- time_interleaved(c(list(
  counts_entry = quote(q("margin_counts_R", h, 1L, c(0, 1, 2))),
  counts_api = quote(qx_counts(x, 1, values = 0:2)),
  freq_entry = quote(q("matrix_statistics_R", h, 1L, TRUE)$mean / 2),
  freq_api = quote(rowMeans(x, na.rm = TRUE) / 2)), peer))
peer_time <- if (is.null(fbm)) NA_real_ else times[["bigstatsr big_counts"]]
print_bench(sprintf("Genotype counts on a %d x %d UNSIGNED_CHAR pair (%.0f MB), seconds", nobs,
                    nvars, as.numeric(nobs) * nvars / 1e6),
            rbind(bench_row("counts of 0, 1, 2 and NA per row", times[["counts_entry"]],
                            times[["counts_api"]], "bigstatsr big_counts", peer_time),
                  bench_row("allele frequencies per row", times[["freq_entry"]],
                            times[["freq_api"]], "bigstatsr big_counts", peer_time)))
qx_close(x)
invisible(q("disconnect_R", h))
