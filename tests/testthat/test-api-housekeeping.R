# Making, replacing, converting and deleting pairs.

test_that("overwrite replaces a pair, never one that is open in this session", {
  base <- tempfile("qx-house-")
  m <- matrix(1:6, 2)
  x <- as_qx(m, base, progress = FALSE)
  makers <- alist(
    as_qx(m * 2L, BASE, progress = FALSE, overwrite = OVER),
    qx_create(BASE, 3, 1, overwrite = OVER),
    qx_save(SOURCE, BASE, overwrite = OVER)
  )
  source <- as_qx(m * 3L, tempfile("qx-house-"), progress = FALSE)
  for (f in makers) {
    env <- list(BASE = base, OVER = FALSE, SOURCE = source)
    expect_error(eval(f, env), "exists already: .*overwrite = TRUE", info = deparse(f))
    env$OVER <- TRUE
    expect_error(eval(f, env), "is open for writing in this session: close", info = deparse(f))
  }
  qx_close(x)
  y <- as_qx(m * 2L, base, progress = FALSE, overwrite = TRUE)
  expect_identical(as.matrix(y), m * 2L)
  qx_close(y)
  s <- qx_save(source, base, overwrite = TRUE)
  expect_identical(as.matrix(s), m * 3L)
  qx_close(s)
  qx_close(source)
})

test_that("qx_remove deletes a closed pair and refuses an open one or a missing one", {
  base <- tempfile("qx-house-")
  x <- as_qx(matrix(1:4, 2), base, progress = FALSE)
  v <- qx_view(x, 1, )
  expect_error(qx_remove(base), "is open for writing in this session")
  expect_error(qx_remove(v), "a view has no file pair")
  qx_close(v)
  qx_close(x)
  expect_true(qx_remove(x))
  expect_false(any(file.exists(paste0(base, c(".tni", ".tnd")))))
  expect_error(qx_remove(base), "does not exist")
  y <- as_qx(matrix(1:4, 2), base, progress = FALSE)
  qx_close(y)
  expect_true(qx_remove(paste0(base, ".tni")))
})

test_that("qx_save converts the element type, with names, values that do not fit as NA", {
  m <- matrix(c(1.5, 300, -2, 7), 2, dimnames = list(c("a", "b"), c("x", "y")))
  x <- as_qx(m, tempfile("qx-house-"), progress = FALSE)
  w <- expect_warning(s <- qx_save(x, tempfile("qx-house-"), type = "uchar", progress = FALSE),
                      class = "quendrix_range_warning")
  expect_match(conditionMessage(w), "^3 values .*the first: 1.5 at \\[1, 1\\]")
  expect_identical(qx_type(s), "uchar")
  expect_identical(as.matrix(s), matrix(c(NA, NA, NA, 7L), 2, dimnames = dimnames(m)))
  qx_close(s)
  f <- qx_save(x, tempfile("qx-house-"), 2, c("y", "x"), type = "float")
  expect_identical(as.matrix(f), m[2, c("y", "x"), drop = FALSE])
  qx_close(f)
  qx_close(x)
})

test_that("a matrix and its view restored from separate files share the one open pair", {
  dir <- tempfile("qx-house-")
  dir.create(dir)
  x <- as_qx(matrix(as.double(1:6), 2), file.path(dir, "m"), progress = FALSE)
  v <- qx_view(x, 2, 2:3)
  saveRDS(x, file.path(dir, "x.rds"))
  saveRDS(v, file.path(dir, "v.rds"))
  qx_close(v)
  qx_close(x)
  x2 <- readRDS(file.path(dir, "x.rds"))
  v2 <- readRDS(file.path(dir, "v.rds"))
  expect_identical(x2[1, 1], 1)
  expect_identical(v2[1, ], c(4, 6))
  v2[1, 1] <- 40
  expect_identical(x2[2, 2], 40)
  qx_close(v2)
  expect_identical(x2[2, 2], 40)
  qx_close(x2)
  # A holder that was collected shares nothing: the pair opens anew.
  y <- readRDS(file.path(dir, "x.rds"))
  expect_identical(y[2, 2], 40)
  qx_close(y)
})
