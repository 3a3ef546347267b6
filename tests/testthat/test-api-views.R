view_source <- function() {
  dir <- tempfile("qx-view-")
  dir.create(dir)
  m <- matrix(as.double(1:30), 5, 6, dimnames = list(letters[1:5], LETTERS[1:6]))
  list(m = m, x = as_qx(m, file.path(dir, "m"), progress = FALSE), dir = dir)
}

test_that("a view behaves like the selection of the matrix it shows", {
  s <- view_source()
  rows <- c(5, 1, 1, 3)
  cols <- c("F", "B")
  v <- qx_view(s$x, rows, cols)
  expect_true(inherits(v, "qx_view"))
  expect_identical(dim(v), c(4L, 2L))
  expect_identical(as.matrix(v), s$m[rows, cols])
  expect_identical(v[2:3, 2], s$m[rows, cols][2:3, 2])
  expect_identical(qx_view(s$x, -1, )[, "A"], s$m[-1, "A"])
  vv <- qx_view(v, c(4, 1), 2)
  expect_identical(as.matrix(vv), s$m[rows, cols][c(4, 1), 2, drop = FALSE])
  expect_output(print(vv), "<qx_view> 2 x 1 double")
  expect_error(qx_view(s$x, 9, 1), "subscript out of bounds")
  expect_error(qx_view(s$x, NA, 1), "cannot select NA")
  qx_close(vv)
  qx_close(v)
  qx_close(s$x)
})

test_that("writes through a view reach the file, names included", {
  s <- view_source()
  v <- qx_view(s$x, c(2, 4), c(6, 1))
  v[1, ] <- c(-1, -2)
  v[2, 2] <- NA
  rownames(v) <- c("two", "four")
  expect_identical(s$x[c(2, 4), c(6, 1)],
                   matrix(c(-1, s$m[4, 6], -2, NA), 2,
                          dimnames = list(c("two", "four"), c("F", "A"))))
  qx_close(v)
  qx_close(s$x)
  y <- qx_open(file.path(s$dir, "m"))
  expect_identical(y[2, 6], -1)
  expect_identical(rownames(y)[c(2, 4)], c("two", "four"))
  qx_close(y)
})

test_that("a matrix with live views cannot be closed; unreachable views do not block it", {
  s <- view_source()
  v <- qx_view(s$x, 1, 1)
  expect_error(qx_close(s$x), "view")
  expect_true(qx_is_open(s$x))
  expect_identical(v[1, 1], 1)
  qx_close(v)
  expect_error(v[1, 1], "is closed")
  invisible(qx_view(s$x, 2, 2))
  expect_true(qx_close(s$x))
})

test_that("a view whose own views are unreachable can be closed", {
  s <- view_source()
  v <- qx_view(s$x, 1:3, 2:4)
  invisible(qx_view(v, 1, 1))
  expect_true(qx_close(v))
  expect_true(qx_close(s$x))
})

test_that("a view keeps its matrix open after the matrix object is dropped", {
  s <- view_source()
  v <- qx_view(s$x, 3, 2:3)
  s$x <- NULL
  gc()
  expect_identical(v[1, ], s$m[3, 2:3])
  qx_close(v)
})

test_that("a restored view reopens its matrix and rebuilds its selection", {
  s <- view_source()
  v <- qx_view(s$x, c(5, 2), c(3, 3, 1))
  rds <- file.path(s$dir, "v.rds")
  saveRDS(v, rds)
  qx_close(v)
  qx_close(s$x)
  w <- readRDS(rds)
  expect_identical(as.matrix(w), s$m[c(5, 2), c(3, 3, 1)])
  expect_true(qx_is_read_only(w) == FALSE)
  qx_close(w)
})
