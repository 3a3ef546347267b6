# The passes over a whole matrix on threads: statistics and sums, and counts of values.

pass_pair <- function(m, type = NULL) {
  dir <- tempfile("qx-passes-")
  dir.create(dir)
  as_qx(m, file.path(dir, "m"), type = type, progress = FALSE)
}

test_that("statistics and sums are the same on one thread and on several, views included", {
  set.seed(3)
  m <- matrix(sample(c(0:9, NA), 3000 * 40, replace = TRUE), 3000, 40)
  for (type in c("double", "float", "int", "uchar", "short")) {
    x <- pass_pair(m, type)
    v <- qx_view(x, c(3000:2, 5, 5), c(40, 1, 7, 7))
    for (o in list(x, v)) {
      mo <- as.matrix(o)
      for (margin in 1:2) {
        base <- if (margin == 1) rowSums(mo) else colSums(mo)
        one <- qx_apply(o, margin, "sum", progress = FALSE, threads = 1)
        expect_equal(unname(one), unname(base), info = type)
        expect_identical(qx_apply(o, margin, "sum", progress = FALSE, threads = 5), one)
        for (fun in c("var", "max", "na_count")) {
          expect_identical(qx_apply(o, margin, fun, na.rm = TRUE, threads = 3),
                           qx_apply(o, margin, fun, na.rm = TRUE, threads = 1), info = fun)
        }
      }
      expect_equal(unname(qx_apply(o, 1, "var", na.rm = TRUE, threads = 4)),
                   apply(mo, 1, var, na.rm = TRUE), info = type)
    }
    qx_close(v)
    qx_close(x)
  }
  x <- pass_pair(m)
  expect_error(qx_apply(x, 2, "sum", threads = 0), "'threads' must be a single whole number")
  qx_close(x)
})

test_that("counts of values and missing values per row and column", {
  g <- matrix(c(0L, 1L, 2L, NA, 2L, 2L, 1L, 0L, 5L), 3, 3,
              dimnames = list(c("a", "b", "c"), c("s1", "s2", "s3")))
  x <- pass_pair(g, "uchar")
  counts <- qx_counts(x, 1, values = 0:2)
  expect_identical(dimnames(counts), list(c("a", "b", "c"), c("0", "1", "2", "NA")))
  count_rows <- function(m) {
    t(apply(m, 1, function(r) c(sapply(0:2, function(k) sum(r == k, na.rm = TRUE)), sum(is.na(r)))))
  }
  want <- count_rows(g)
  expect_identical(unname(counts), unname(want))
  # Every value from the smallest to the largest present; a fraction counts nothing.
  all_values <- qx_counts(x, 2, threads = 2)
  expect_identical(colnames(all_values), c(as.character(0:5), "NA"))
  expect_identical(unname(all_values[, "5"]), c(0L, 0L, 1L))
  expect_identical(unname(qx_counts(x, 2, values = 0.5)[, 1]), c(0L, 0L, 0L))
  v <- qx_view(x, c(3, 1), 3:2)
  expect_identical(unname(qx_counts(v, 1, values = 0:2)), unname(count_rows(g[c(3, 1), 3:2])))
  expect_error(qx_counts(x, 3), "'margin' must be 1")
  qx_close(v)
  qx_close(x)
  d <- pass_pair(matrix(0.5, 2, 2))
  expect_error(qx_counts(d), "integer element types")
  qx_close(d)
})

test_that("dim, nrow and ncol follow views and a restored object without asking the module", {
  x <- pass_pair(matrix(1:12, 3, 4))
  v <- qx_view(x, 2:3, c(4, 1, 1))
  expect_identical(dim(v), c(2L, 3L))
  expect_identical(c(nrow(x), ncol(x)), c(3L, 4L))
  expect_identical(x[3, 4], 12L)
  expect_identical(v[1, 2], 2L)
  expect_error(x[4, 1], "subscript out of bounds")
  file <- tempfile(fileext = ".rds")
  saveRDS(v, file)
  w <- readRDS(file)
  expect_identical(dim(w), c(2L, 3L))
  expect_identical(w[2, 1], 12L)
  qx_close(v)
  expect_error(dim(v), "is closed")
  qx_close(w)
  qx_close(x)
})

test_that("whole columns written through x[, j] check the range on every type, views included", {
  values <- c(0, 1.5, 300, -1, NA, 254, 70000)
  for (type in c("uchar", "char", "ushort", "short", "uint", "int", "float", "double")) {
    x <- qx_create(tempfile("qx-write-"), 7, 3, type = type)
    fitted <- suppressWarnings(as_qx(matrix(values, 7, 1), tempfile("qx-fit-"), type = type,
                                     progress = FALSE))
    w <- tryCatch(x[, 2] <- values, warning = function(w) w)
    expected <- fitted[, 1]
    expect_identical(x[, 2], expected, info = type)
    if (type %in% c("float", "double")) {
      expect_false(inherits(w, "quendrix_range_warning"), info = type)
    } else {
      expect_s3_class(w, "quendrix_range_warning")
      # The first value out of range: 1.5 at row 2 of column 2.
      expect_match(conditionMessage(w), "at \\[2, 2\\]", info = type)
    }
    v <- qx_view(x, 7:1, c(3, 1))
    suppressWarnings(v[, 1] <- values)
    expect_identical(x[7:1, 3], expected, info = type)
    for (o in list(v, x, fitted)) qx_close(o)
  }
})
