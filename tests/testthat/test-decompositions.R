# Partial decompositions of a matrix on disk against base R's svd() and prcomp() of the matrix
# in memory: singular values to 1e-8, vectors up to their sign.

expect_same_axes <- function(actual, expected, info) {
  expect_equal(dim(actual), dim(expected), info = info)
  # Each vector may come with either sign.
  signs <- sign(colSums(actual * expected))
  expect_equal(unname(sweep(actual, 2L, signs, `*`)), unname(expected), tolerance = 1e-6,
               info = info)
}

# Whole numbers from 0 to 100, which every element type holds, with a structure of a few strong
# axes so that the leading singular values stand apart.
decomposition_source <- function(rows, cols, seed) {
  set.seed(seed)
  base <- tcrossprod(matrix(runif(rows * 3), rows), matrix(runif(cols * 3), cols)) * 30
  base[] <- round(pmin(100, pmax(0, base + runif(rows * cols, 0, 10))))
  base
}

test_that("qx_svd agrees with svd() for every element type, on matrices and views", {
  skip_if_not_installed("RSpectra")
  dir <- scratch_dir()
  m <- decomposition_source(70, 24, 1)
  types <- c("ushort", "short", "uint", "int", "float", "double", "char", "uchar")
  cases <- expand.grid(type = types, view = c(FALSE, TRUE), stringsAsFactors = FALSE)
  for (r in seq_len(nrow(cases))) {
    type <- cases$type[r]
    info <- paste(type, if (cases$view[r]) "view" else "matrix")
    x <- as_qx(m, file.path(dir, paste0("svd_", r)), type = type, progress = FALSE)
    rows <- if (cases$view[r]) c(70:41, 3:12) else seq_len(70)
    cols <- if (cases$view[r]) c(24, 2:20, 1) else seq_len(24)
    y <- if (cases$view[r]) qx_view(x, rows, cols) else x
    s <- qx_svd(y, k = 4, threads = 2)
    e <- svd(m[rows, cols])
    expect_equal(s$d, e$d[1:4], tolerance = 1e-8, info = info)
    expect_same_axes(s$u, e$u[, 1:4], info)
    expect_same_axes(s$v, e$v[, 1:4], info)
    if (cases$view[r]) qx_close(y)
    qx_close(x)
  }
})

test_that("qx_svd gives every singular value of a matrix with few columns, and names its vectors", {
  skip_if_not_installed("RSpectra")
  dir <- scratch_dir()
  m <- decomposition_source(30, 5, 2)
  dimnames(m) <- list(paste0("r", 1:30), paste0("c", 1:5))
  x <- as_qx(m, file.path(dir, "small"), progress = FALSE)
  on.exit(qx_close(x))
  e <- svd(m)
  for (k in 4:5) {
    s <- qx_svd(x, k = k, nu = 2)
    expect_equal(s$d, e$d[1:k], tolerance = 1e-10)
    expect_same_axes(s$u, e$u[, 1:2], paste("k =", k))
    expect_equal(rownames(s$u), rownames(m))
    expect_equal(rownames(s$v), colnames(m))
  }
  xt <- as_qx(t(m), file.path(dir, "wide"), progress = FALSE)
  on.exit(qx_close(xt), add = TRUE)
  expect_equal(qx_svd(xt, k = 5)$d, e$d, tolerance = 1e-10)
})

test_that("qx_pca agrees with prcomp() of the samples, missing values imputed by the mean", {
  skip_if_not_installed("RSpectra")
  dir <- scratch_dir()
  # SNPs in rows, samples in columns; a few genotypes missing.
  set.seed(3)
  g <- matrix(rbinom(90 * 30, 2, rep(runif(90, 0.2, 0.5), 30)), 90, 30)
  g[, 1:10] <- pmin(2, g[, 1:10] + rbinom(900, 1, 0.5))
  g[cbind(c(1, 5, 5, 60), c(2, 2, 9, 30))] <- NA
  dimnames(g) <- list(paste0("snp", 1:90), paste0("id", 1:30))
  x <- as_qx(g, file.path(dir, "g"), type = "uchar", progress = FALSE)
  on.exit(qx_close(x))
  impute <- function(a, margin) {
    apply(a, margin, function(v) replace(v, is.na(v), mean(v, na.rm = TRUE)))
  }
  cases <- expand.grid(samples = c("columns", "rows"), center = c(TRUE, FALSE),
                       scale = c(TRUE, FALSE), stringsAsFactors = FALSE)
  for (r in seq_len(nrow(cases))) {
    cs <- cases[r, ]
    info <- paste(cs$samples, "center", cs$center, "scale", cs$scale)
    # As samples x features for prcomp; apply() gives the imputed features as columns.
    d <- if (cs$samples == "columns") impute(g, 1L) else impute(g, 2L)
    e <- prcomp(d, center = cs$center, scale. = cs$scale, rank. = 3)
    p <- qx_pca(x, k = 3, center = cs$center, scale = cs$scale, samples = cs$samples)
    expect_s3_class(p, "prcomp")
    expect_equal(p$sdev, e$sdev[1:3], tolerance = 1e-8, info = info)
    expect_same_axes(p$rotation, e$rotation, info)
    expect_same_axes(p$x, e$x, info)
    expect_equal(rownames(p$x), if (cs$samples == "columns") colnames(g) else rownames(g),
                 info = info)
    if (cs$center) expect_equal(p$center, e$center, info = info)
    if (cs$scale) expect_equal(p$scale, e$scale, info = info)
  }
})

test_that("decompositions refuse what they cannot use, naming the fix", {
  skip_if_not_installed("RSpectra")
  dir <- scratch_dir()
  m <- decomposition_source(20, 6, 4)
  m[3, 2] <- NA
  x <- as_qx(m, file.path(dir, "na"), progress = FALSE)
  on.exit(qx_close(x))
  expect_error(qx_svd(x, 2), "holds missing values.*qx_pca", class = "quendrix_error")
  expect_error(qx_svd(x, 7), "'k' must be .* from 1 to 6", class = "quendrix_argument_error")
  expect_error(qx_svd(x, 2, threads = 0), "'threads'", class = "quendrix_argument_error")
  m[, 4] <- 5
  y <- as_qx(m, file.path(dir, "constant"), progress = FALSE)
  on.exit(qx_close(y), add = TRUE)
  expect_error(qx_pca(y, 2, scale = TRUE, samples = "rows"), "constant column",
               class = "quendrix_argument_error")
})

test_that("threads that each read the pair themselves give the same decompositions", {
  skip_if_not_installed("RSpectra")
  dir <- scratch_dir()
  # More than one block of 4 MB, so that every thread reads blocks of its own.
  m <- decomposition_source(3000, 400, 5)
  x <- as_qx(m, file.path(dir, "tall"), progress = FALSE)
  on.exit(qx_close(x))
  e <- svd(m, nu = 3, nv = 3)
  s <- qx_svd(x, k = 3, threads = 3)
  expect_equal(s$d, e$d[1:3], tolerance = 1e-8)
  expect_same_axes(s$v, e$v, "threads = 3")
  g <- matrix(rbinom(9000 * 500, 2, rep(runif(9000, 0.1, 0.5), 500)), 9000, 500)
  g[sample(length(g), 100)] <- NA
  y <- as_qx(g, file.path(dir, "g"), type = "uchar", progress = FALSE)
  on.exit(qx_close(y), add = TRUE)
  expect_equal(qx_pca(y, 2, threads = 4)$sdev, qx_pca(y, 2, threads = 1)$sdev, tolerance = 1e-10)
})
