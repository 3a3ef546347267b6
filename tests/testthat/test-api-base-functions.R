# Base R's functions and the generics shared with Matrix and DelayedArray, in R processes of
# their own: the load order of the packages is the point (child-base-functions.R).
base_functions_child <- function(order) {
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c(shQuote(test_path("child-base-functions.R")), order),
                                  stdout = TRUE, stderr = TRUE))
  list(out = out, status = attr(out, "status"))
}

test_that("the shared generics and base R's functions answer as base R in both load orders", {
  skip_if_not_installed("Matrix")
  for (order in c("before", "after")) {
    res <- base_functions_child(order)
    expect_null(res$status)
    expect_identical(grep("^FAIL", res$out, value = TRUE), character(0), info = order)
    expect_true(any(grepl("^DONE [0-9]+", res$out)), info = paste(res$out, collapse = "\n"))
  }
})

limit_pair <- function() {
  m <- matrix(c(1:11, NA), 3, 4, dimnames = list(NULL, paste0("c", 1:4)))
  list(m = m, x = as_qx(m, tempfile("qx-limit-"), progress = FALSE))
}

test_that("above the realisation limit, whole results are refused naming what to use instead", {
  p <- limit_pair()
  old <- options(quendrix.realise_limit = 10)
  on.exit(options(old))
  refused <- list(
    list(quote(as.matrix(X)), "qx_apply"), list(quote(apply(X, 2, mean)), "qx_apply"),
    list(quote(X[X > 2]), "x\\[i, j\\]", "error"), list(quote(c(X)), "DelayedArray\\(x\\)"),
    list(quote(X + 1), "DelayedArray\\(x\\) \\+ 1"), list(quote(X > 0), "'>'"),
    list(quote(-X), "delayed operations"), list(quote(log(X)), "log\\(\\)"),
    list(quote(round(X)), "DelayedArray"), list(quote(median(X)), "qx_apply\\(x, 2, fun\\)"),
    list(quote(quantile(X)), "quantile\\(\\)"), list(quote(sort(X)), "sort\\(\\)"),
    list(quote(unique(X)), "unique"), list(quote(cbind(X, 1)), "cbind\\(\\)"),
    list(quote(format(X)), "format"), list(quote(nchar(X)), "nchar"),
    list(quote(all.equal(X, p$m)), "all.equal"), list(quote(sweep(X, 2, 1:4)), "'-'")
  )
  for (case in refused) {
    # A refusal while R selects an S4 method for `[` (the objects carry the S4 bit, and Matrix
    # defines methods of `[`) reaches the caller inside R's message about that argument.
    expect_error(eval(case[[1L]], list(X = p$x)), case[[2L]],
                 class = if (length(case) > 2L) case[[3L]] else "quendrix_limit_error",
                 info = deparse(case[[1L]]))
  }
  # Small results are still computed on disk.
  expect_equal(colSums(p$x, na.rm = TRUE), colSums(p$m, na.rm = TRUE))
  expect_equal(crossprod(p$x[, 1:3]), crossprod(p$m[, 1:3]))
  expect_equal(diag(p$x), diag(p$m))
  expect_equal(cor(p$x[, 1:3]), cor(p$m[, 1:3]))
  expect_identical(p$x[[3, 2]], p$m[[3, 2]])
  expect_identical(head(p$x, c(2, 2)), head(p$m, c(2, 2)))
  qx_close(p$x)
})

test_that("cor of a constant column warns and gives NA as base R; bad arguments are refused", {
  m <- cbind(a = c(1, 2, 4), b = 5, c = c(3, 1, 2))
  x <- as_qx(m, tempfile("qx-cor-"), progress = FALSE)
  expect_warning(got <- cor(x), "standard deviation is zero")
  expect_identical(is.na(got), suppressWarnings(is.na(cor(m))))
  expect_equal(got[c(1, 3), c(1, 3)], suppressWarnings(cor(m))[c(1, 3), c(1, 3)])
  expect_error(diag(x, 2), "'nrow' or 'ncol' cannot be specified")
  expect_error(x[[1:2, 1]], "one row and one column")
  expect_error(x[[10]], "subscript out of bounds")
  expect_error(head(x, 1:3), "one or two numbers")
  qx_close(x)
})

test_that("MatrixGenerics' column and row statistics equal its answers for a matrix in memory", {
  skip_if_not_installed("MatrixGenerics")
  named <- matrix(c(1:9 / 4, NA, -7, 3, 2, 2, 8), 5, 3,
                  dimnames = list(paste0("r", 1:5), c("a", "b", "c")))
  counts <- matrix(c(3L, NA, 0L, 7L, 7L, -2L, 5L, 1L, 9L, 3L, 3L, 4L), 4, 3)
  infinite <- matrix(c(Inf, -Inf, 1, 2, NA, 3, Inf, 0, -1, 4, 5, -Inf), 4, 3)
  pairs <- list(list(m = named, x = as_qx(named, tempfile("qx-mg-"), progress = FALSE)),
                list(m = counts, x = as_qx(counts, tempfile("qx-mg-"), type = "int",
                                           progress = FALSE)),
                list(m = infinite, x = as_qx(infinite, tempfile("qx-mg-"), progress = FALSE)))
  arguments <- list(list(), list(na.rm = TRUE), list(cols = c(1, 3), na.rm = TRUE),
                    list(rows = 2:4), list(useNames = TRUE, na.rm = TRUE))
  statistics <- c("colVars", "rowVars", "colSds", "rowSds", "colMins", "rowMins", "colMaxs",
                  "rowMaxs", "colRanges", "rowRanges", "colAnyNAs", "rowAnyNAs")
  for (p in pairs) {
    for (name in statistics) {
      f <- getExportedValue("MatrixGenerics", name)
      for (args in arguments) {
        if (name %in% c("colAnyNAs", "rowAnyNAs")) args$na.rm <- NULL
        expect_equal(do.call(f, c(list(p$x), args)), do.call(f, c(list(p$m), args)),
                     info = paste(name, deparse(args), typeof(p$m)))
      }
    }
    for (f in c(MatrixGenerics::colVars, MatrixGenerics::colSds)) {
      expect_equal(f(p$x, center = 1:3, na.rm = TRUE), f(p$m, center = 1:3, na.rm = TRUE))
    }
    qx_close(p$x)
  }
})
