api_dir <- function() {
  dir <- tempfile("qx-api-")
  dir.create(dir)
  dir
}

test_that("a new pair has the size, type and default names asked for", {
  base <- file.path(api_dir(), "m")
  x <- qx_create(base, 3, 2, type = "SHORT_INT")
  expect_identical(dim(x), c(3L, 2L))
  expect_identical(c(nrow(x), ncol(x)), c(3L, 2L))
  expect_null(dimnames(x))
  expect_identical(qx_type(x), "short")
  expect_false(qx_is_read_only(x))
  expect_identical(qx_file(x), file.path(normalizePath(dirname(base)), "m"))
  expect_true(all(file.exists(paste0(base, c(".tni", ".tnd")))))
  x[, 2] <- c(1, NA, 3)
  qx_close(x)
  y <- qx_open(paste0(base, ".tni"))
  expect_true(qx_is_read_only(y))
  expect_identical(y[, 2], c(1L, NA, 3L))
  expect_error(y[1, 1] <- 5, "read", class = "quendrix_error")
  qx_close(y)
})

test_that("every element type can be named in either spelling", {
  dir <- api_dir()
  types <- c(ushort = "UNSIGNED_SHORT_INT", short = "SHORT_INT", uint = "UNSIGNED_INT",
             int = "INT", float = "FLOAT", double = "DOUBLE", char = "CHAR",
             uchar = "UNSIGNED_CHAR")
  for (k in seq_along(types)) {
    short <- names(types)[k]
    for (spelling in unique(c(short, toupper(short), types[[k]]))) {
      x <- qx_create(file.path(dir, paste0(short, "_", spelling)), 2, 2, type = spelling)
      expect_identical(qx_type(x), short, info = spelling)
      qx_close(x)
    }
  }
})

test_that("arguments are checked before anything is touched", {
  dir <- api_dir()
  base <- file.path(dir, "m")
  expect_error(qx_create(base, -1, 2), "'nrow' must be a single whole number")
  expect_error(qx_create(base, 2, 1.5), "'ncol' must be a single whole number")
  expect_error(qx_create(base, 2, 2, type = "complex"), "'type' must be one of")
  expect_error(qx_create(c("a", "b"), 2, 2), "'file' must be a single non-empty")
  expect_error(qx_create(base, 2, 2, cache_mb = 0), "'cache_mb'")
  expect_false(file.exists(paste0(base, ".tni")))
  expect_error(qx_open(base), "the file pair '.*m' \\(.tni and .tnd\\) does not exist")
  expect_error(qx_open(base, read_only = NA), "'read_only' must be TRUE or FALSE")
  qx_close(qx_create(base, 1, 1))
  expect_error(qx_create(base, 1, 1), "exists already")
  expect_error(qx_close(1), "must be a matrix on disk")
  expect_error(dim(structure(list(env = 1), class = "qx_matrix")), "must be a matrix on disk")
})

test_that("names that do not fit leave no pair behind, and a read-only pair refuses new names", {
  dir <- api_dir()
  base <- file.path(dir, "m")
  for (dn in list(list(c("a", "b"), c("c", "d", "e")), list(c("a", "b")))) {
    err <- tryCatch(qx_create(base, 2, 2, dimnames = dn), error = identity)
    expect_match(conditionMessage(err), "dimnames")
    expect_identical(conditionCall(err)[[1]], as.name("qx_create"))
    expect_false(any(file.exists(paste0(base, c(".tni", ".tnd")))))
  }
  x <- qx_create(base, 2, 2, dimnames = list(c("a", "b"), NULL))
  expect_identical(dimnames(x), list(c("a", "b"), NULL))
  qx_close(x)
  y <- qx_open(base)
  v <- qx_view(y, 2:1, 1)
  for (op in list(function() rownames(y) <- c("p", "q"), function() colnames(v) <- "z")) {
    expect_error(op(), "is read-only: its names cannot be changed")
  }
  expect_identical(dimnames(y), list(c("a", "b"), NULL))
  qx_close(v)
  qx_close(y)
})

test_that("failures are R errors that name the file, the fix and the call", {
  base <- file.path(api_dir(), "m")
  x <- qx_create(base, 2, 2)
  y <- qx_open(base)
  err <- tryCatch(qx_open(base, read_only = FALSE), error = identity)
  expect_match(conditionMessage(err), "is open for writing in this session: close the object")
  expect_identical(conditionCall(err)[[1]], as.name("qx_open"))
  qx_close(y)
  qx_close(x)
})

test_that("a closed object says so and refuses every operation", {
  base <- file.path(api_dir(), "m")
  x <- qx_create(base, 2, 3)
  expect_true(qx_is_open(x))
  alias <- x
  expect_true(qx_close(x))
  expect_false(qx_is_open(alias))
  expect_false(qx_close(alias))
  expect_output(print(x), "closed")
  for (op in list(function() dim(x), function() x[1, 1], function() x[1, 1] <- 2,
                  function() dimnames(x), function() qx_view(x, 1, 1),
                  function() qx_apply(x, 2, "sum"), function() qx_type(x),
                  function() qx_cache_size(x), function() qx_set_read_only(x),
                  function() qx_transpose(x), function() qx_save(x, paste0(base, "_s")),
                  function() qx_export_text(x, paste0(base, ".txt")))) {
    expect_error(op(), "is closed")
  }
  expect_identical(qx_file(x), file.path(normalizePath(dirname(base)), "m"))
  # The pair itself is intact and opens again.
  y <- qx_open(base)
  expect_identical(dim(y), c(2L, 3L))
  qx_close(y)
})

test_that("read-only mode and cache size can be switched on an open matrix", {
  base <- file.path(api_dir(), "m")
  x <- qx_create(base, 4, 2)
  qx_set_read_only(x, TRUE)
  expect_true(qx_is_read_only(x))
  expect_error(x[1, 1] <- 1)
  qx_set_read_only(x, FALSE)
  x[1, 1] <- 1
  expect_identical(x[1, 1], 1)
  qx_cache_size(x) <- 2
  expect_type(qx_cache_size(x), "integer")
  expect_error(qx_cache_size(x) <- "a", "'value' must be a single whole number")
  expect_error(qx_set_read_only(x, "yes"), "'read_only' must be TRUE or FALSE")
  qx_close(x)
})

test_that("an object restored with readRDS reopens its pair in the mode it had", {
  dir <- api_dir()
  base <- file.path(dir, "m")
  x <- qx_create(base, 3, 2)
  x[, 1] <- 1:3
  rds <- file.path(dir, "x.rds")
  saveRDS(x, rds)
  qx_close(x)
  y <- readRDS(rds)
  expect_false(qx_is_open(y))
  expect_identical(y[, 1], c(1, 2, 3))
  expect_true(qx_is_open(y))
  expect_false(qx_is_read_only(y))
  y[2, 2] <- 9
  qx_close(y)
  z <- readRDS(rds)
  unlink(paste0(base, c(".tni", ".tnd")))
  expect_output(print(z), "is gone")
  expect_error(z[1, 1], "the file pair '.*' \\(.tni and .tnd\\) is gone")
})

test_that("a workspace restored in a new R process does not crash and reopens", {
  dir <- api_dir()
  script <- file.path(dir, "restore.R")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "library(quendrix)",
    sprintf("x <- as_qx(matrix(as.double(1:6), 2), '%s')", file.path(dir, "m")),
    "v <- qx_view(x, 2, c(3, 1))",
    sprintf("save(x, v, file = '%s')", file.path(dir, "ws.RData")),
    "qx_close(v); qx_close(x)",
    sprintf("load('%s')", file.path(dir, "ws.RData")),
    "cat('RESULT', v[1, ], x[2, 3], qx_is_read_only(x), '\\n')"
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
  expect_identical(grep("^RESULT", out, value = TRUE), "RESULT 6 2 6 FALSE ")
})
