apply_source <- function(m) {
  dir <- tempfile("qx-apply-")
  dir.create(dir)
  list(dir = dir, x = as_qx(m, file.path(dir, "m"), progress = FALSE))
}

test_that("sum, prod and sumpower agree with base R over rows and columns", {
  m <- matrix(c(1, -2, 3, 0.5, 4, NA, 2, 2, 1, 1, 3, -1), 4, 3,
              dimnames = list(paste0("r", 1:4), c("a", "b", "c")))
  s <- apply_source(m)
  for (margin in 1:2) {
    for (progress in c(FALSE, TRUE)) {
      capture.output(got <- qx_apply(s$x, margin, "sum", progress = progress))
      expect_identical(got, apply(m, margin, sum), info = paste(margin, progress))
    }
    expect_identical(qx_apply(s$x, margin, "prod", progress = FALSE), apply(m, margin, prod))
    expect_equal(qx_apply(s$x, margin, "sumpower", power = 2, progress = FALSE),
                 apply(m, margin, function(v) sum(v^2)))
    expect_identical(qx_apply(s$x, margin, "sumpower", power = 0, progress = FALSE),
                     apply(m, margin, function(v) as.double(length(v))))
  }
  expect_error(qx_apply(s$x, 3, "sum"), "'margin' must be 1 \\(rows\\) or 2 \\(columns\\)")
  expect_error(qx_apply(s$x, 2, "median"), "'fun' must be an R function or one of")
  expect_error(qx_apply(s$x, 2, "sumpower"), "needs 'power'")
  expect_error(qx_apply(s$x, 2, "sumpower", power = 2.5), "needs 'power', a single whole number")
  expect_error(qx_apply(s$x, 2, "sum", power = 2), "used only by")
  qx_close(s$x)
})

test_that("the genotype-probability conversions give dosages and probability pairs", {
  m <- matrix(c(0.2, 0.3, 0.5, 0, 0, 0, 0.08, 0, 0.02, 0, 0.05, 0), 6, 2,
              dimnames = list(NULL, c("snp1", "snp2")))
  s <- apply_source(m)
  dose <- qx_apply(s$x, 2, "dosage", progress = FALSE)
  expect_equal(dose, matrix(c(1.3, NA, 0.04, NA), 2, dimnames = list(NULL, c("snp1", "snp2"))))
  probs <- qx_apply(s$x, 2, "probabilities", progress = FALSE)
  expect_identical(colnames(probs), c("snp1_hom2", "snp1_het", "snp2_hom2", "snp2_het"))
  expect_equal(unname(probs[, 1:2]), matrix(c(0.5, NA, 0.3, NA), 2))
  expect_error(qx_apply(s$x, 1, "dosage"), "must be a multiple of 3, not 2")
  qx_close(s$x)
  empty <- qx_create(file.path(s$dir, "empty"), 0, 2, dimnames = list(NULL, c("snp1", "snp2")))
  expect_identical(qx_apply(empty, 2, "dosage", progress = FALSE),
                   matrix(double(0), 0, 2, dimnames = list(NULL, c("snp1", "snp2"))))
  expect_identical(dim(qx_apply(empty, 2, "probabilities", progress = FALSE)), c(0L, 4L))
  qx_close(empty)
})

test_that("results go to a new read-only pair of doubles, one column per column, named", {
  m <- matrix(as.double(1:12), 3, 4, dimnames = list(NULL, paste0("c", 1:4)))
  s <- apply_source(m)
  out <- file.path(s$dir, "sums")
  # Every path writes the same shape: the engine, the statistics and an R function.
  for (fun in list("sum", "max", function(b) colSums(b))) {
    y <- qx_apply(s$x, 2, fun, out = out, overwrite = TRUE, progress = FALSE)
    expect_identical(qx_type(y), "double")
    expect_true(qx_is_read_only(y))
    expect_identical(dim(y), c(1L, 4L))
    expect_identical(y[1, ], apply(m, 2, if (is.function(fun)) sum else match.fun(fun)))
    qx_close(y)
  }
  expect_error(qx_apply(s$x, 2, "sum", out = out), "exists already")
  rows <- qx_apply(s$x, 1, function(b) rowSums(b), out = out, overwrite = TRUE,
                   type = "float", progress = FALSE)
  expect_identical(qx_type(rows), "float")
  expect_identical(rows[, , drop = FALSE], matrix(rowSums(m), 1))
  v <- qx_view(s$x, 1:2, 4:3)
  expect_identical(unname(qx_apply(v, 1, "sum", progress = FALSE)), c(10 + 7, 11 + 8))
  for (o in list(v, rows, s$x)) qx_close(o)
})

test_that("statistics per row and column, with and without na.rm, equal base R's", {
  m <- matrix(c(1:17 / 4, NA, -7, 3), 4, 5, dimnames = list(paste0("r", 1:4), NULL))
  m[2, 3] <- NA
  x <- as_qx(m, tempfile("qx-stats-"), progress = FALSE)
  count_na <- function(v, na.rm) sum(is.na(v))
  funs <- list(sum = sum, mean = mean, var = var, sd = sd, min = min, max = max,
               na_count = count_na)
  for (margin in 1:2) {
    for (fun in names(funs)) {
      for (na.rm in c(FALSE, TRUE)) {
        expected <- apply(m, margin, funs[[fun]], na.rm = na.rm)
        if (fun == "na_count") storage.mode(expected) <- "integer"
        expect_equal(qx_apply(x, margin, fun, na.rm = na.rm, progress = FALSE), expected,
                     info = paste(fun, margin, na.rm))
      }
    }
  }
  expect_error(qx_apply(x, 2, "prod", na.rm = TRUE), "'na.rm' is for")
  expect_error(qx_apply(x, 2, "mean", power = 2), "used only by")
  ints <- as_qx(matrix(c(5L, NA, -2L, 8L), 2), tempfile("qx-stats-"), type = "short",
                progress = FALSE)
  expect_identical(qx_apply(ints, 2, "max", na.rm = TRUE), c(5L, 8L))
  y <- qx_apply(x, 1, "mean", na.rm = TRUE, out = tempfile("qx-stats-"))
  expect_equal(y[1, ], rowMeans(m, na.rm = TRUE))
  for (o in list(x, ints, y)) qx_close(o)
})

test_that("row means with scattered missing values come out NA only where a row is all missing", {
  set.seed(7)
  m <- matrix(rnorm(2000), 200, 10)
  m[sample(length(m), 300)] <- NA
  m[5, ] <- NA
  x <- as_qx(m, tempfile("qx-stats-"), progress = FALSE)
  means <- qx_apply(x, 1, "mean", na.rm = TRUE, progress = FALSE)
  expect_identical(which(is.nan(means)), 5L)
  expect_equal(means, rowMeans(as.matrix(x), na.rm = TRUE))
  qx_close(x)
})

test_that("progress goes through progressr when it is installed", {
  skip_if_not_installed("progressr")
  # progressr reports only in interactive sessions unless told otherwise.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  m <- matrix(as.double(1:120), 4, 30)
  ticks <- 0L
  x <- withCallingHandlers(
    as_qx(m, tempfile("qx-progress-"), progress = TRUE),
    progression = function(p) if (identical(p$type, "update")) ticks <<- ticks + 1L
  )
  expect_gt(ticks, 0L)
  ticks <- 0L
  got <- withCallingHandlers(
    qx_apply(x, 2, "sum", progress = TRUE),
    progression = function(p) if (identical(p$type, "update")) ticks <<- ticks + 1L
  )
  expect_identical(got, colSums(m))
  expect_gt(ticks, 0L)
  qx_close(x)
})
