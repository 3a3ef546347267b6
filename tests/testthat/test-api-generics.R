# Base R's generics on a matrix on disk give what they give on the same matrix in memory.
generics_pair <- function(m, type = NULL) {
  dir <- tempfile("qx-generics-")
  dir.create(dir)
  list(m = m, x = as_qx(m, file.path(dir, "m"), type = type, progress = FALSE))
}

named <- matrix(c(1:17 / 4, NA, -7, 3), 4, 5,
                dimnames = list(paste0("r", 1:4), paste0("c", 1:5)))

test_that("summaries and conversions equal base R's, with and without missing values", {
  forms <- alist(
    length(X), anyNA(X), is.matrix(X), colSums(X), rowSums(X), colMeans(X), rowMeans(X),
    colSums(X, na.rm = TRUE), rowSums(X, na.rm = TRUE), colMeans(X, na.rm = TRUE),
    rowMeans(X, na.rm = TRUE), sum(X), sum(X, na.rm = TRUE), min(X), max(X, na.rm = TRUE),
    range(X), range(X, na.rm = TRUE), mean(X), mean(X, na.rm = TRUE), sum(X, 10, na.rm = TRUE),
    max(X, 100), prod(X[, 1:2]), is.na(X), as.vector(X), as.data.frame(X), head(X, 2),
    tail(X, -3), as.matrix(X)
  )
  unnamed <- unname(named)
  unnamed[2, 2] <- NA
  whole <- matrix(c(1:12, -3L, 0L, 7L, 9L), 4, 4)
  cases <- list(generics_pair(named), generics_pair(unnamed), generics_pair(named[, 1:4]),
                generics_pair(whole), generics_pair(whole, type = "short"))
  for (p in cases) {
    for (f in forms) {
      expect_equal(eval(f, list(X = p$x)), eval(f, list(X = p$m)),
                   info = paste(deparse(f), qx_type(p$x)))
    }
    qx_close(p$x)
  }
})

test_that("integer element types read back as R integers, unnamed sides as NULL dimnames", {
  m <- matrix(c(1:5, NA), 2, 3)
  for (type in c("int", "short", "uchar", "uint")) {
    p <- generics_pair(m, type = type)
    expect_identical(as.matrix(p$x), m, info = type)
    expect_identical(typeof(p$x[1, 1]), "integer")
    expect_identical(sum(p$x, na.rm = TRUE), 15L)
    expect_null(dimnames(p$x))
    qx_close(p$x)
  }
  p <- generics_pair(matrix(c(2^31 + 1, 5), 1, 2), type = "uint")
  expect_identical(p$x[1, ], c(2^31 + 1, 5))
  one_side <- matrix(1, 2, 2, dimnames = list(NULL, c("a", "b")))
  q <- generics_pair(one_side)
  expect_identical(as.matrix(q$x), one_side)
})

test_that("matrix products equal base R's with the matrix on disk on either side", {
  m <- named
  m[is.na(m)] <- 2
  p <- generics_pair(m)
  y <- matrix(c(1:10) / 3, 5, 2, dimnames = list(NULL, c("u", "v")))
  z <- matrix(1:8, 2, 4)
  expect_equal(p$x %*% y, m %*% y)
  expect_equal(z %*% p$x, z %*% m)
  expect_equal(p$x %*% (1:5), m %*% (1:5))
  expect_equal(crossprod(p$x), crossprod(m))
  expect_equal(crossprod(p$x, 1:4), crossprod(m, 1:4))
  expect_equal(crossprod(t(z), p$x), crossprod(t(z), m))
  expect_equal(p$x %*% t(p$x), m %*% t(m))
  expect_error(p$x %*% z, "non-conformable")
  expect_identical(matrix(1:4, 2) %*% diag(2), matrix(1:4, 2) %*% diag(2))
  qx_close(p$x)
})

test_that("attaching masks no function; the S4 bit that %*% needs leaves the objects as they were", {
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c("-e", shQuote("library(quendrix)")), stdout = TRUE,
                                  stderr = TRUE))
  expect_false(any(grepl("masked", out)), info = paste(out, collapse = "\n"))
  expect_false("%*%" %in% getNamespaceExports("quendrix"))
  p <- generics_pair(named)
  v <- qx_view(p$x, 2:3, c(5, 1))
  for (x in list(p$x, v)) {
    expect_true(isS4(x))
    shown <- capture.output(methods::show(x))
    expect_identical(shown, capture.output(print(x)))
    expect_match(shown[1L], "^<qx_(matrix|view)> ")
    expect_match(capture.output(str(x))[1L], "^ qx_(matrix|view) double")
    expect_true(isTRUE(all.equal(x, as.matrix(x))))
  }
  expect_identical(class(v), c("qx_view", "qx_matrix"))
  expect_identical(names(p$x), NULL)
  expect_equal(v %*% 1:2, named[2:3, c(5, 1)] %*% 1:2)
  qx_close(v)
  qx_close(p$x)
})

test_that("an object saved without the S4 bit by earlier versions multiplies after its first use", {
  m <- named
  m[is.na(m)] <- 0
  p <- generics_pair(m)
  file <- tempfile(fileext = ".rds")
  # As earlier versions saved it: the class alone.
  saveRDS(asS4(p$x, FALSE, FALSE), file)
  old <- readRDS(file)
  copy <- old
  expect_false(isS4(old))
  expect_error(old %*% 1:5, "requires numeric/complex matrix/vector arguments")
  expect_identical(old[2, 3], m[2, 3])
  # Every binding of the restored object shares the bit.
  expect_equal(copy %*% 1:5, m %*% 1:5)
  expect_equal(t(m) %*% old, t(m) %*% m)
  saveRDS(p$x, file)
  expect_true(isS4(readRDS(file)))
  qx_close(p$x)
})

test_that("t gives a transposed pair, also of a writable matrix and of a view", {
  p <- generics_pair(named)
  tx <- t(p$x)
  expect_identical(as.matrix(tx), t(named))
  expect_false(qx_is_read_only(p$x))
  v <- qx_view(p$x, 2:3, c("c4", "c1"))
  expect_identical(as.matrix(t(v)), t(named[2:3, c("c4", "c1")]))
  qx_close(v)
  qx_close(p$x)
})

test_that("results as large as the matrix are refused above the limit; str and summary describe", {
  p <- generics_pair(named)
  old <- options(quendrix.realise_limit = 10)
  on.exit(options(old))
  expect_error(as.vector(p$x), "above options\\(quendrix.realise_limit", class = "quendrix_error")
  expect_error(is.na(p$x), "is.na\\(\\)")
  expect_equal(colSums(p$x), colSums(named))
  out <- capture.output(str(p$x))
  expect_match(out[1], "qx_matrix double [1:4, 1:5] on disk", fixed = TRUE)
  expect_false(any(grepl("environment", out)))
  expect_identical(summary(p$x), summary(named))
  # Blocks of columns with and without missing values pad their tables alike.
  unnamed <- unname(named)
  q <- generics_pair(unnamed)
  blocks <- quendrix:::column_blocks
  utils::assignInNamespace("column_blocks", function(x, block_mb = 64) list(1:2, 3:5), "quendrix")
  in_blocks <- summary(q$x)
  utils::assignInNamespace("column_blocks", blocks, "quendrix")
  expect_identical(in_blocks, summary(unnamed))
  qx_close(q$x)
  expect_error(colSums(p$x, dims = 2), "'dims' must be 1")
  qx_close(p$x)
  expect_match(capture.output(str(p$x)), "qx_matrix: the matrix .* is closed")
})
