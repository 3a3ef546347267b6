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

# A file pair seen through a read-only bind mount of its directory, or NULL where mounting is
# not allowed; unmounted when the calling test ends.
read_only_mount <- function(dir, env = parent.frame()) {
  if (.Platform$OS.type != "unix" || Sys.info()[["effective_user"]] != "root" ||
      !nzchar(Sys.which("mount"))) {
    return(NULL)
  }
  mounted <- file.path(tempdir(), basename(tempfile("ro-")))
  dir.create(mounted)
  status <- suppressWarnings(system2("mount", c("--bind", "-o", "ro", shQuote(dir),
                                                shQuote(mounted)), stdout = FALSE, stderr = FALSE))
  if (!identical(status, 0L)) return(NULL)
  withr::defer({
    system2("umount", shQuote(mounted), stdout = FALSE, stderr = FALSE)
    unlink(mounted, recursive = TRUE)
  }, envir = env)
  mounted
}

test_that("block work runs as batch jobs, from another working directory, and survives a killed job", {
  skip_if_not_installed("future.batchtools")
  dir <- scratch_dir()
  m <- matrix(c(seq_len(59) / 8, NA), 12, 5, dimnames = list(paste0("r", 1:12), paste0("c", 1:5)))
  old_wd <- setwd(dir)
  on.exit(setwd(old_wd), add = TRUE)
  # Named relative to where it was made; the jobs start wherever the caller is now.
  x <- as_qx(m, "m", progress = FALSE)
  on.exit(qx_close(x), add = TRUE, after = FALSE)
  dir.create("elsewhere")
  setwd("elsewhere")
  old <- future::plan(future.batchtools::batchtools_local)
  on.exit(future::plan(old), add = TRUE, after = FALSE)
  expect_equal(qx_apply(x, 2L, colSums, progress = FALSE), colSums(m))
  v <- qx_view(x, c(12, 1:4), c(5, 2))
  on.exit(qx_close(v), add = TRUE, after = FALSE)
  expect_equal(qx_apply(v, 1L, function(b) b + 1, progress = FALSE), m[c(12, 1:4), c(5, 2)] + 1)

  # A job killed with its worker: no results, no output pair, the rows or columns named.
  out <- file.path(dir, "sums")
  expect_error(qx_apply(x, 2L, function(b) tools::pskill(Sys.getpid(), tools::SIGKILL),
                        out = out, progress = FALSE),
               "columns 1 to 5 of .* did not finish: its worker died",
               class = "quendrix_block_error")
  expect_false(any(file.exists(paste0(out, c(".tni", ".tnd")))))
  # Killed the first time only: one retry gives the whole result.
  marker <- file.path(dir, "killed-once")
  once <- function(b) {
    if (!file.exists(marker)) {
      file.create(marker)
      tools::pskill(Sys.getpid(), tools::SIGKILL)
    }
    colSums(b, na.rm = TRUE)
  }
  y <- qx_apply(x, 2L, once, retries = 1, out = out, progress = FALSE)
  on.exit(qx_close(y), add = TRUE, after = FALSE)
  expect_equal(y[1, ], colSums(m, na.rm = TRUE))

  # The pair on a read-only mount: the jobs open it read-only.
  mounted <- read_only_mount(dir)
  if (!is.null(mounted)) {
    z <- qx_open(file.path(mounted, "m"))
    on.exit(qx_close(z), add = TRUE, after = FALSE)
    expect_equal(qx_apply(z, 2L, colMeans, progress = FALSE), colMeans(m))
  }
})

test_that("a worker killed under multisession fails the call and leaves the plan usable", {
  skip_if_not_installed("future.apply")
  dir <- scratch_dir()
  s <- block_source(dir)
  on.exit(qx_close(s$x), add = TRUE)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE, after = FALSE)
  expect_error(qx_apply(s$x, 2L, function(b) tools::pskill(Sys.getpid(), tools::SIGKILL),
                        block_mb = 1e-6, progress = FALSE),
               "did not finish: its worker died", class = "quendrix_block_error")
  expect_equal(future::nbrOfWorkers(), 2)
  expect_equal(qx_apply(s$x, 2L, colSums, block_mb = 1e-6, progress = FALSE), colSums(s$m))
})
