# What only two processes show: a writer in one keeps writers in the other out, until it ends.

# Starts a child Rscript that runs `lines` and then waits to be killed; returns its pid once the
# child has written it, that is, once `lines` have run.
hold_in_child <- function(lines, timeout = 60) {
  control <- scratch_dir(parent.frame())
  pid_file <- file.path(control, "pid")
  script <- file.path(control, "child.R")
  writeLines(c(
    "library(quendrix)", lines,
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(paste0(pid_file, ".part"))),
    sprintf("file.rename(%s, %s)", deparse(paste0(pid_file, ".part")), deparse(pid_file)),
    "Sys.sleep(600)"
  ), script)
  system2(file.path(R.home("bin"), "Rscript"), shQuote(script), wait = FALSE,
          stdout = FALSE, stderr = FALSE)
  deadline <- Sys.time() + timeout
  while (!file.exists(pid_file) && Sys.time() < deadline) Sys.sleep(0.02)
  if (!file.exists(pid_file)) fail("the child did not start")
  as.integer(readLines(pid_file))
}

test_that("a pair open for writing in another process cannot be opened for writing", {
  skip_on_os("windows")
  dir <- scratch_dir()
  f <- file.path(dir, "m")
  x <- qx_create(f, 2, 3)
  qx_close(x)
  pid <- hold_in_child(sprintf("x <- qx_open(%s, read_only = FALSE)", deparse(f)))
  expect_error(qx_open(f, read_only = FALSE), "Another process has it open for writing",
               class = "quendrix_error")
  y <- qx_open(f)
  expect_equal(dim(y), c(2L, 3L))
  qx_close(y)
  tools::pskill(pid, tools::SIGKILL)
  deadline <- Sys.time() + 30
  repeat {
    y <- tryCatch(qx_open(f, read_only = FALSE), quendrix_error = function(e) NULL)
    if (!is.null(y) || Sys.time() > deadline) break
    Sys.sleep(0.05)
  }
  expect_false(is.null(y))
  qx_close(y)
})
