# Partial decompositions of pairs on disk beside bigstatsr's on the same data, in one process, at
# equal threads: qx_svd(x, 10) of a DOUBLE pair, and the PCA of a genotype matrix (SNPs in rows,
# samples in columns, one byte per genotype, a few missing) with qx_pca(x, 10). bigstatsr's
# big_randomSVD (an iterative solver over its file-backed matrix, tolerance 1e-4 by default) and
# big_SVD (the eigen decomposition of the cross-product) get the data as they want it: doubles,
# samples in rows, the genotypes already imputed. qx_pca runs at bigstatsr's tolerance; the note
# under the table gives each result's largest relative error in the singular values against
# big_SVD's.
# Run after `make install`:  Rscript bench/decompositions.R [SNPs] [samples] [threads]
library(quendrix)
source(file.path("bench", "harness.R"))
args <- as.integer(commandArgs(trailingOnly = TRUE))
snps <- if (length(args) >= 1) args[1] else 20000L
samples <- if (length(args) >= 2) args[2] else 1000L
threads <- if (length(args) >= 3) args[3] else 4L
k <- 10L
tol <- 1e-4
dir <- bench_dir()
set.seed(1)

# Genotypes of three populations, allele frequencies drifting apart between them.
populations <- sample(3L, samples, replace = TRUE)
base_freq <- runif(snps, 0.05, 0.5)
freq <- sapply(1:3, function(p) pmin(0.95, pmax(0.02, base_freq + rnorm(snps, 0, 0.05))))
g <- matrix(rbinom(snps * samples, 2L, freq[, populations]), snps, samples)
g[sample(length(g), length(g) %/% 1000L)] <- NA
geno <- as_qx(g, file.path(dir, "geno"), type = "uchar", progress = FALSE)

# A DOUBLE matrix of rank 10 and noise, the same size.
dense <- tcrossprod(matrix(rnorm(snps * 10), snps), matrix(rnorm(samples * 10), samples) *
                      rep(seq(10, 1, length.out = 10), each = samples)) +
  matrix(rnorm(snps * samples), snps, samples)
x <- as_qx(dense, file.path(dir, "dense"), progress = FALSE)

exprs <- list(
  qx_svd = quote(s_qx <<- qx_svd(x, k, threads = threads, tol = tol)),
  qx_pca = quote(p_qx <<- qx_pca(geno, k, scale = TRUE, threads = threads, tol = tol))
)
have_peer <- peer_available("bigstatsr")
if (have_peer) {
  # Samples in rows, as bigstatsr takes them; the genotypes imputed by their SNP's mean.
  imputed <- g
  means <- rowMeans(g, na.rm = TRUE)
  imputed[is.na(g)] <- means[row(g)[is.na(g)]]
  fbm_geno <- bigstatsr::as_FBM(t(imputed), backingfile = file.path(dir, "fbm_geno"))
  fbm_dense <- bigstatsr::as_FBM(dense, backingfile = file.path(dir, "fbm_dense"))
  rm(imputed)
  exprs$random_svd <- quote(s_rand <<- bigstatsr::big_randomSVD(fbm_dense, k = k,
                                                               ncores = threads))
  exprs$big_svd <- quote(s_big <<- bigstatsr::big_SVD(fbm_dense, k = k))
  exprs$random_pca <- quote(p_rand <<- bigstatsr::big_randomSVD(
    fbm_geno, bigstatsr::big_scale(), k = k, ncores = threads))
  exprs$big_pca <- quote(p_big <<- bigstatsr::big_SVD(fbm_geno, bigstatsr::big_scale(), k = k))
}
rm(dense, g)
t <- time_interleaved(exprs, rounds = 2L)

peer <- function(a, b) {
  if (!have_peer) return(list(name = "bigstatsr (missing)", time = NA))
  if (t[[a]] <= t[[b]]) list(name = "bigstatsr big_randomSVD", time = t[[a]]) else
    list(name = "bigstatsr big_SVD", time = t[[b]])
}
ps <- peer("random_svd", "big_svd")
pp <- peer("random_pca", "big_pca")
rows <- rbind(
  bench_row(sprintf("qx_svd(x, 10), %d threads", threads), NA, t[["qx_svd"]], ps$name, ps$time),
  bench_row(sprintf("genotype PCA, k = 10, %d threads", threads), NA, t[["qx_pca"]], pp$name,
            pp$time)
)
print_bench(sprintf("Partial SVD and PCA of %d x %d pairs (seconds)", snps, samples), rows)
if (have_peer) {
  err <- function(d) max(abs(d[seq_len(k)] - s_big$d) / s_big$d)
  perr <- function(d) max(abs(d[seq_len(k)] - p_big$d) / p_big$d)
  cat(sprintf(paste0("note: largest relative error of the singular values against big_SVD: ",
                     "qx_svd %.1e, big_randomSVD %.1e; PCA: qx_pca %.1e, big_randomSVD %.1e\n"),
              err(s_qx$d), err(s_rand$d), perr(p_qx$sdev * sqrt(samples - 1)), perr(p_rand$d)))
  for (name in names(t)) cat(sprintf("  %-12s %.3f s\n", name, t[[name]]))
}
qx_close(x)
qx_close(geno)
unlink(dir, recursive = TRUE)
