# The same matrix in memory and on disk: every index form must give what base R gives.
indexing_pair <- function() {
  dir <- tempfile("qx-index-")
  dir.create(dir)
  m <- matrix(c(1:18 / 4, NA, -7), 4, 5, dimnames = list(paste0("r", 1:4), paste0("c", 1:5)))
  list(m = m, x = as_qx(m, file.path(dir, "m"), progress = FALSE))
}

test_that("reading follows R's indexing rules for every index form", {
  p <- indexing_pair()
  forms <- alist(
    X[1, 2], X[2:3, ], X[, 4], X[-1, ], X[, -c(1, 5)], X[c(TRUE, FALSE), ],
    X[, c(TRUE, NA, FALSE)], X["r2", c("c5", "c1")], X[c(3, 3, 1), c(2, 2)], X[0, ], X[, 0],
    X[NA, 1], X[c(1, NA), 2:3], X[1, , drop = FALSE], X[, 2, drop = FALSE], X[2.7, 1],
    X[factor("r3"), ], X[], X[-(1:4), ], X[4:1, 5:1], X[1, 1, drop = FALSE], X[integer(0), 1],
    X[NULL, 2], X[-10, 1], X[c(-1, 0, -3), "c4"], X[3, 5]
  )
  for (f in forms) {
    expect_identical(eval(f, list(X = p$x)), eval(f, list(X = p$m)), info = deparse(f))
  }
  expect_identical(as.matrix(p$x), p$m)
  qx_close(p$x)
})

test_that("index errors are base R's errors", {
  p <- indexing_pair()
  forms <- alist(X[5, ], X[, 6], X["zz", ], X[, c(rep(TRUE, 6))], X[c(-1, 1), ], X[, "r1"])
  for (f in forms) {
    expected <- tryCatch(eval(f, list(X = p$m)), error = conditionMessage)
    expect_error(eval(f, list(X = p$x)), expected, fixed = TRUE, info = deparse(f))
  }
  expect_identical(p$x[c(1, 7)], p$m[c(1, 7)])
  expect_error(p$x[1, 2, 3], "incorrect number of dimensions")
  expect_error(p$x[1, 2, drop = NA], "'drop' must be TRUE or FALSE")
  qx_close(p$x)
})

test_that("assignment follows R's rules, recycling included", {
  p <- indexing_pair()
  m <- p$m
  x <- p$x
  forms <- alist(
    X[1, 2] <- 100, X[2:3, ] <- c(-1, -2), X[, 4] <- NA, X[-1, c("c1", "c3")] <- c(7, 8, 9),
    X[c(TRUE, FALSE), ] <- 0, X[c(1, 1), 1] <- c(5, 6), X[NA, 2] <- 3, X[4, ] <- TRUE,
    X[2:1, 5:4] <- matrix(c(11, 12, 13, 14), 2), X[] <- 1:20 / 8, X[integer(0), ] <- 1:3
  )
  for (f in forms) {
    env <- list2env(list(X = m))
    eval(f, env)
    m <- env$X
    env <- list2env(list(X = x))
    eval(f, env)
    expect_identical(as.matrix(x), m, info = deparse(f))
  }
  for (f in alist(X[1, 1:3] <- 1:2, X[NA, 1] <- 1:2, X[1, 1] <- integer(0), X[7, 1] <- 1)) {
    expected <- tryCatch(eval(f, list2env(list(X = m))), error = conditionMessage)
    expect_error(eval(f, list2env(list(X = x))), expected, fixed = TRUE, info = deparse(f))
  }
  expect_error(x[1, 1] <- "a", "the value must be numeric")
  expect_identical(as.matrix(x), m)
  qx_close(x)
})

test_that("NA writes as the type's missing value and reads back as NA", {
  dir <- tempfile("qx-na-")
  dir.create(dir)
  for (type in c("char", "ushort", "int", "float")) {
    x <- qx_create(file.path(dir, type), 2, 2, type = type)
    x[, 1] <- c(NA, 1)
    x[1, 2] <- NaN
    expect_identical(x[, , drop = FALSE] + 0, matrix(c(NA, 1, NA, 0), 2), info = type)
    qx_close(x)
  }
})


test_that("dimnames and their replacement forms write the names to the pair", {
  p <- indexing_pair()
  x <- p$x
  rownames(x) <- c("a", "b", "c", "d")
  colnames(x)[2] <- "second"
  expect_identical(dimnames(x), list(c("a", "b", "c", "d"),
                                     c("c1", "second", "c3", "c4", "c5")))
  dimnames(x) <- list(NULL, letters[1:5])
  # The numbering a new pair starts with is no names for R.
  expect_null(rownames(x))
  expect_identical(x[2, "e"], p$m[2, 5])
  expect_error(x["2", "e"], "subscript out of bounds")
  expect_error(rownames(x) <- "a", "length of 'dimnames' [1] not equal to array extent",
               fixed = TRUE)
  expect_error(dimnames(x) <- list("a"), "'dimnames' must be a list of length 2")
  expect_error(dim(x) <- c(5L, 4L), "cannot be changed")
  qx_close(x)
  y <- qx_open(qx_file(x))
  expect_identical(colnames(y), letters[1:5])
  qx_close(y)
})

test_that("print shows the file, the type, the dimensions and a corner of the data", {
  dir <- tempfile("qx-print-")
  dir.create(dir)
  x <- as_qx(matrix(as.double(1:200), 20, 10), file.path(dir, "m"), progress = FALSE)
  out <- capture.output(print(x))
  expect_match(out[1], "<qx_matrix> 20 x 10 double, writable, file '.*m'")
  expect_match(out[2], "first 6 rows and 6 columns")
  expect_length(out, 3 + 6)
  qx_close(x)
})

# Plain numbers take a short way (one native call); the same selection as logical subscripts
# takes the general one. Both must agree on values, names, dropping and range warnings, for
# every element type, on matrices and views, also once the handle was released.
test_that("plain-number reads and writes equal the general path for every type and views", {
  dir <- tempfile("qx-short-")
  dir.create(dir)
  edge <- list(short = c(-32768, 32766), ushort = c(0, 65534), uint = c(0, 2^32 - 2),
               int = c(-2^31, 2^31 - 2), float = c(-2^127, 0.25), double = c(-1e300, 1e-300),
               char = c(-128, 126), uchar = c(0, 254))
  lg <- function(k, n) seq_len(n) %in% k
  for (type in names(edge)) {
    m <- matrix(c(edge[[type]], NA, 1:9), 4, 3, dimnames = list(paste0("r", 1:4), NULL))
    x <- as_qx(m, file.path(dir, type), type = type, progress = FALSE)
    v <- qx_view(x, c(4, 2, 3), c(3, 1))
    for (obj in list(x, v)) {
      d <- dim(obj)
      reads <- list(
        list(obj[2, 1], obj[lg(2, d[1]), lg(1, d[2])]),
        list(obj[, 2], obj[lg(1:d[1], d[1]), lg(2, d[2])]),
        list(obj[3, ], obj[lg(3, d[1]), ]),
        list(obj[c(3, 1), 2:1], obj[c(3, 1), lg(1:2, d[2])][, 2:1]),
        list(obj[1, 2, drop = FALSE], obj[lg(1, d[1]), lg(2, d[2]), drop = FALSE]),
        list(obj[, 1, drop = FALSE], obj[lg(1:d[1], d[1]), 1, drop = FALSE]))
      for (k in seq_along(reads)) {
        expect_identical(reads[[k]][[1L]], reads[[k]][[2L]], info = paste(type, k))
      }
    }
    # Writes, on two copies of the pair: one by plain numbers, one by logical subscripts.
    y <- as_qx(m, file.path(dir, paste0(type, "_plain")), type = type, progress = FALSE)
    # Doubles store every value: NA stands in for the value out of range there.
    big <- switch(type, float = 1e39, double = NA, 2^33)
    if (type != "double") {
      expect_warning(x[2, 1] <- big, class = "quendrix_range_warning")
      expect_warning(y[lg(2, 4), lg(1, 3)] <- big, class = "quendrix_range_warning")
    }
    x[, 3] <- 4:1
    y[lg(1:4, 4), 3] <- 4:1
    x[3, ] <- c(TRUE, FALSE, NA)
    y[lg(3, 4), ] <- c(TRUE, FALSE, NA)
    x[c(4, 1), 2] <- c(7, 8)
    y[lg(c(1, 4), 4), 2] <- c(8, 7)
    expect_identical(as.matrix(x), as.matrix(y), info = type)
    wx <- tryCatch(x[, 2] <- c(1, big, big, 1), warning = conditionMessage)
    wy <- tryCatch(y[lg(1:4, 4), 2] <- c(1, big, big, 1), warning = conditionMessage)
    if (type != "double") expect_identical(sub("_plain", "", wy), wx, info = type)
    expect_identical(as.matrix(x), as.matrix(y), info = type)
    v[1, 2] <- 5
    expect_equal(x[4, 1], 5, info = type)
    qx_close(v)
    qx_close(y)
    qx_close(x)
  }
  # A handle restored by readRDS is attached anew on the short way too.
  x <- qx_open(file.path(dir, "int"), read_only = FALSE)
  saveRDS(x, file.path(dir, "x.rds"))
  qx_close(x)
  x <- readRDS(file.path(dir, "x.rds"))
  expect_identical(x[1, 3], 4L)
  x[1, 3] <- 9
  expect_identical(x[, 3], c(r1 = 9L, r2 = 3L, r3 = NA, r4 = 1L))
  qx_close(x)
  ro <- qx_open(file.path(dir, "int"))
  expect_error(ro[1, 1] <- 1, "read-only")
  qx_close(ro)
  # The module's own reports come through the short way as classed warnings.
  f <- qx_create(file.path(dir, "f"), 2, 2, type = "float")
  expect_warning(f[1, 2] <- 0.1, class = "quendrix_precision_warning")
  qx_close(f)
})
