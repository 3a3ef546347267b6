# Any R function over blocks, on the workers of the future framework: the same results under
# every plan, and nothing written when a worker fails.

block_source <- function(dir) {
  m <- matrix(c(seq_len(59) / 8, NA), 12, 5, dimnames = list(paste0("r", 1:12), paste0("c", 1:5)))
  list(m = m, x = as_qx(m, file.path(dir, "m"), progress = FALSE))
}

test_that("an R function gives the same results under the sequential, multisession and cluster plans", {
  skip_if_not_installed("future.apply")
  dir <- scratch_dir()
  s <- block_source(dir)
  on.exit(qx_close(s$x), add = TRUE)
  v <- qx_view(s$x, c(12, 2:7), c(5, 1, 3))
  on.exit(qx_close(v), add = TRUE, after = FALSE)
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  plans <- list(
    sequential = function() future::plan(future::sequential),
    multisession = function() future::plan(future::multisession, workers = 2),
    cluster = function() future::plan(future::cluster, workers = c("localhost", "localhost"))
  )
  for (name in names(plans)) {
    plans[[name]]()
    # Blocks of one column or row each, so that every worker gets some.
    expect_equal(qx_apply(s$x, 2L, colSums, na.rm = TRUE, block_mb = 1e-6, progress = FALSE),
                 colSums(s$m, na.rm = TRUE), info = name)
    expect_equal(qx_apply(s$x, 1L, function(b) b * 2, block_mb = 1e-6,
                                             progress = FALSE),
                 s$m * 2, info = name)
    expect_equal(qx_apply(v, 2L, function(b) apply(b, 2, max), block_mb = 1e-6,
                                             progress = FALSE),
                 apply(s$m[c(12, 2:7), c(5, 1, 3)], 2, max), info = name)
  }
})

test_that("a failing worker stops the run with its error and leaves no output pair", {
  skip_if_not_installed("future.apply")
  dir <- scratch_dir()
  s <- block_source(dir)
  on.exit(qx_close(s$x), add = TRUE)
  out <- file.path(dir, "sums")
  failing <- function(b) if (any(colnames(b) == "c4")) stop("no c4 here") else colSums(b)
  expect_error(qx_apply(s$x, 2L, failing, out = out, block_mb = 1e-6,
                                           progress = FALSE), "no c4 here")
  expect_false(any(file.exists(paste0(out, c(".tni", ".tnd")))))
  y <- qx_apply(s$x, 2L, colSums, out = out, progress = FALSE)
  expect_equal(y[1, ], colSums(s$m))
  qx_close(y)
  expect_error(qx_apply(s$x, 2L, function(b) 1, progress = FALSE),
               "one value per column")
})
