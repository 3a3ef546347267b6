# A pair as a DelayedArray backend: the seed gives what the same matrix in memory gives, and any
# DelayedArray can be written into a pair.

delayed_fixture <- function(dir, type = "double") {
  m <- matrix(c(1:29 / 4, NA), 6, 5, dimnames = list(paste0("r", 1:6), paste0("c", 1:5)))
  if (type != "double") m[] <- c(1:29, NA)
  list(m = m, x = as_qx(m, file.path(dir, "m"), type = type, progress = FALSE))
}

test_that("DelayedArray(x) of a pair or a view is a QuendrixMatrix read in whole columns", {
  skip_if_not_installed("DelayedArray")
  dir <- scratch_dir()
  f <- delayed_fixture(dir)
  m <- f$m
  x <- f$x
  d <- DelayedArray::DelayedArray(x)
  expect_s4_class(d, "QuendrixMatrix")
  expect_s4_class(d, "DelayedMatrix")
  expect_identical(dimnames(d), dimnames(m))
  expect_identical(DelayedArray::chunkdim(d), c(6L, 1L))
  expect_identical(DelayedArray::path(d), qx_file(x))
  expect_identical(DelayedArray::type(d), "double")
  expect_equal(DelayedArray::colSums(d, na.rm = TRUE), colSums(m, na.rm = TRUE))
  expect_equal(DelayedArray::rowSums(d), rowSums(m))
  expect_equal(as.matrix(d[2:4, c(5, 1)]), m[2:4, c(5, 1)])
  expect_equal(as.matrix(t(d) * 2), t(m) * 2)
  expect_identical(QuendrixArray(qx_file(x))@seed@element_type, "double")

  # A view of a view: the seed keeps the selection in the pair's rows and columns.
  u <- qx_view(x, c(6, 1, 3), 2:5)
  v <- qx_view(u, 3:2, c(4, 1))
  dv <- QuendrixArray(v)
  expect_equal(as.matrix(dv), m[c(3, 1), c(5, 2)])
  # Closing the objects they were made from leaves both readable: they reopen the pair read-only.
  for (obj in list(v, u, x)) qx_close(obj)
  expect_equal(as.matrix(dv), m[c(3, 1), c(5, 2)])
  expect_equal(as.matrix(d), m)
})

test_that("the type of a seed is the R type its blocks come in", {
  skip_if_not_installed("DelayedArray")
  cases <- list(uchar = "integer", short = "integer", int = "integer", uint = "double",
                float = "double")
  for (type in names(cases)) {
    dir <- scratch_dir()
    f <- delayed_fixture(dir, type)
    d <- QuendrixArray(f$x)
    expect_identical(DelayedArray::type(d), cases[[type]], label = type)
    expect_identical(typeof(as.matrix(d[1:2, ])), cases[[type]], label = type)
    qx_close(f$x)
  }
})

test_that("a seed whose pair moved says so and follows path(x) <- name", {
  skip_if_not_installed("DelayedArray")
  dir <- scratch_dir()
  f <- delayed_fixture(dir)
  d <- QuendrixArray(qx_view(f$x, 2:3, ))
  qx_close(f$x)
  file.rename(file.path(dir, c("m.tni", "m.tnd")), file.path(dir, c("moved.tni", "moved.tnd")))
  expect_error(as.matrix(d), "pair '.*m' of this QuendrixArraySeed is gone; .* path\\(x\\) <- name",
               class = "quendrix_error")
  DelayedArray::path(d) <- file.path(dir, "moved")
  expect_identical(basename(DelayedArray::path(d)), "moved")
  expect_equal(as.matrix(d), f$m[2:3, ])
  y <- as_qx(matrix(1, 2, 2), file.path(dir, "m"), progress = FALSE)
  qx_close(y)
  expect_error(DelayedArray::path(d) <- file.path(dir, "m"), "is 2 x 2, not 6 x 5",
               class = "quendrix_error")
  expect_error(DelayedArray::path(d) <- file.path(dir, "none"), "does not exist",
               class = "quendrix_error")
})

test_that("realize(), writeQuendrixArray() and as_qx() write a DelayedArray into a new pair", {
  skip_if_not_installed("DelayedArray")
  dir <- scratch_dir()
  f <- delayed_fixture(dir)
  m <- f$m
  d <- DelayedArray::DelayedArray(f$x)

  r <- DelayedArray::realize(d * 2, BACKEND = "QuendrixArray")
  expect_s4_class(r, "QuendrixMatrix")
  expect_equal(as.matrix(r), m * 2)
  expect_identical(DelayedArray::seed(r)@element_type, "double")

  # The element type's range rule: a value beyond "short" becomes NA, with one warning.
  w <- NULL
  expect_warning(
    w <- writeQuendrixArray(t(d) * 1e4, file.path(dir, "w"), type = "short"),
    "16 values outside the range of the element type \"short\"", class = "quendrix_range_warning"
  )
  want <- t(m) * 1e4
  want[want > 32766] <- NA
  expect_equal(as.matrix(w), want)
  expect_identical(DelayedArray::type(w), "integer")

  # A logical DelayedArray (and any other that is not double) goes to "int", as with as_qx.
  y <- as_qx(d > 3, file.path(dir, "y"))
  expect_identical(qx_type(y), "int")
  expect_identical(y[, , drop = FALSE], (m > 3) + 0L)
  expect_false(qx_is_read_only(y))
  qx_close(y)

  expect_error(writeQuendrixArray(d, file.path(dir, "y")), "exists already",
               class = "quendrix_error")
  expect_equal(as.matrix(writeQuendrixArray(-d, file.path(dir, "y"), overwrite = TRUE)), -m)
  a3 <- DelayedArray::DelayedArray(array(1:8, c(2, 2, 2)))
  expect_error(writeQuendrixArray(a3, file.path(dir, "a3")), "must have two dimensions, not 3",
               class = "quendrix_error")
  qx_close(f$x)
})

test_that("a realization that fails leaves no new pair and keeps the one it was to replace", {
  skip_if_not_installed("DelayedArray")
  dir <- scratch_dir()
  f <- delayed_fixture(dir)
  # The last columns come from a pair removed after the first blocks could be read.
  g <- delayed_fixture(scratch_dir())
  d <- DelayedArray::cbind(DelayedArray::DelayedArray(f$x), QuendrixArray(g$x))
  qx_close(g$x)
  qx_remove(qx_file(g$x))
  expect_error(writeQuendrixArray(d, file.path(dir, "out")), "is gone")
  old <- as_qx(matrix(1:4, 2), file.path(dir, "old"), progress = FALSE)
  qx_close(old)
  expect_error(as_qx(d, file.path(dir, "old"), overwrite = TRUE), "is gone")
  expect_identical(sort(list.files(dir)), c("m.tnd", "m.tni", "old.tnd", "old.tni"))
  old <- qx_open(file.path(dir, "old"))
  expect_identical(old[, ], matrix(1:4, 2))
  qx_close(old)
  qx_close(f$x)
})

test_that("setAutoRealizationBackend(\"QuendrixArray\") puts DelayedArray's results in pairs", {
  skip_if_not_installed("DelayedArray")
  dir <- scratch_dir()
  f <- delayed_fixture(dir)
  d <- DelayedArray::DelayedArray(f$x)
  expect_true("QuendrixArray" %in% DelayedArray::supportedRealizationBackends()$BACKEND)
  old <- DelayedArray::getAutoRealizationBackend()
  withr::defer(DelayedArray::setAutoRealizationBackend(old))
  withr::local_options(quendrix.realization_dir = file.path(dir, "auto"))
  DelayedArray::setAutoRealizationBackend("QuendrixArray")
  r <- DelayedArray::realize(d[, 2:3] + 1)
  expect_s4_class(r, "QuendrixMatrix")
  expect_equal(as.matrix(r), f$m[, 2:3] + 1)
  expect_identical(dirname(DelayedArray::path(r)), normalizePath(file.path(dir, "auto")))
  qx_close(f$x)
})

test_that("the seed reopens its pair in SnowParam and multisession workers", {
  skip_if_not_installed("DelayedArray")
  skip_if_not_installed("BiocParallel")
  dir <- scratch_dir()
  m <- matrix(c(1:299 / 4, NA), 20, 15)
  x <- as_qx(m, file.path(dir, "m"), progress = FALSE)
  d <- DelayedArray::DelayedArray(x)
  p <- BiocParallel::SnowParam(2)
  BiocParallel::bpstart(p)
  withr::defer(BiocParallel::bpstop(p))
  grid <- DelayedArray::colAutoGrid(d, ncol = 4)
  sums <- DelayedArray::blockApply(d, colSums, grid = grid, BPPARAM = p)
  expect_equal(unlist(sums), colSums(m))
  cols <- BiocParallel::bplapply(c(15, 2), function(j, d) as.vector(DelayedArray::extract_array(
    d, list(NULL, j))), d = d, BPPARAM = p)
  expect_equal(cols, list(m[, 15], m[, 2]))

  skip_if_not_installed("future.apply")
  withr::defer(future::plan(future::sequential))
  future::plan(future::multisession, workers = 2)
  res <- future.apply::future_lapply(1:2, function(j) as.vector(d[j, ]),
                                     future.packages = "DelayedArray")
  expect_equal(res, list(m[1, ], m[2, ]))
  qx_close(x)
})

test_that("a SummarizedExperiment over a pair is read back by a new R process", {
  skip_if_not_installed("SummarizedExperiment")
  dir <- scratch_dir()
  m <- matrix(c(1:59 / 4, NA), 12, 5, dimnames = list(paste0("g", 1:12), paste0("s", 1:5)))
  x <- as_qx(m, file.path(dir, "m"), progress = FALSE)
  se <- SummarizedExperiment::SummarizedExperiment(list(counts = QuendrixArray(x)))
  file <- file.path(dir, "se.rds")
  saveRDS(se, file)
  saveRDS(m, file.path(dir, "m.rds"))
  # The child never attaches quendrix; the seed's class brings it, while this session still
  # holds the pair open for writing.
  res <- run_script(c(
    "suppressMessages(library(SummarizedExperiment))",
    sprintf("se <- readRDS('%s')", file),
    sprintf("m <- readRDS('%s')", file.path(dir, "m.rds")),
    "a <- assay(se, 'counts')",
    "stopifnot(is(a, 'QuendrixMatrix'), identical(as.matrix(a), m))",
    "stopifnot(all.equal(DelayedArray::colSums(a, na.rm = TRUE), colSums(m, na.rm = TRUE)))",
    "stopifnot(identical(as.matrix(assay(se[3:4, 2])), m[3:4, 2, drop = FALSE]))",
    "cat('round trip ok\\n')"
  ))
  expect_identical(res$status, 0L, info = child_output(res))
  expect_true("round trip ok" %in% res$out, info = child_output(res))
  qx_close(x)
})

test_that("quendrix loads no Bioconductor namespace, and the backend works in both load orders", {
  skip_if_not_installed("DelayedArray")
  dir <- scratch_dir()
  use <- c(
    sprintf("x <- as_qx(matrix(c(1:11, NA), 4), '%s', progress = FALSE)", file.path(dir, "m")),
    "d <- DelayedArray(x)",
    "stopifnot(is(d, 'QuendrixMatrix'), identical(chunkdim(d), c(4L, 1L)))",
    "r <- realize(d + 1L, BACKEND = 'QuendrixArray')",
    "stopifnot(is(r, 'QuendrixMatrix'), identical(as.matrix(r), matrix(c(2:12, NA), 4)))",
    "qx_close(x); qx_remove(x)",
    "cat('backend ok\\n')"
  )
  quendrix_first <- run_script(c(
    "library(quendrix)",
    "bioc <- c('DelayedArray', 'S4Vectors', 'BiocGenerics', 'MatrixGenerics', 'IRanges')",
    "cat('loaded:', intersect(bioc, loadedNamespaces()), '\\n')",
    "suppressMessages(library(DelayedArray))", use
  ))
  delayed_first <- run_script(c(
    "suppressMessages(library(DelayedArray))", "suppressMessages(library(quendrix))", use
  ))
  expect_true("loaded:  " %in% quendrix_first$out, info = child_output(quendrix_first))
  # Attaching masks nothing, and is not told to keep quiet about it.
  expect_false(any(grepl("masked", quendrix_first$out)), info = child_output(quendrix_first))
  for (res in list(quendrix_first, delayed_first)) {
    expect_identical(res$status, 0L, info = child_output(res))
    expect_true("backend ok" %in% res$out, info = child_output(res))
  }
})
