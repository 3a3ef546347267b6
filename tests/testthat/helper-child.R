# Runs `lines` in a child Rscript after library(quendrix), for what only a process of its own can
# show: quitting, unloading, or a crash. The child's console lines and its exit status.
run_child <- function(lines) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  # What attaching says is not the child's output.
  writeLines(c("suppressPackageStartupMessages(library(quendrix))", lines), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), shQuote(script),
    stdout = TRUE, stderr = TRUE
  ))
  list(out = out, status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"))
}

# Runs `call` (R code, as text) in a child Rscript inside `dir`, after `setup`, and sends it
# SIGINT as soon as `started()` holds. The child's console lines, after it ended; it prints
# INTERRUPTED when R signalled the interrupt condition to it.
interrupt_child <- function(dir, setup, call, started, timeout = 60, after = character(0)) {
  control <- scratch_dir()
  pid_file <- file.path(control, "pid")
  out <- file.path(control, "out")
  script <- file.path(control, "child.R")
  writeLines(c(
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(pid_file)),
    "library(quendrix)",
    sprintf("setwd(%s)", deparse(dir)),
    "qx <- function(name, ...) .Call(name, ..., PACKAGE = 'quendrix')",
    setup,
    sprintf("tryCatch({ %s; cat('FINISHED\\n') },", call),
    "  interrupt = function(i) cat('INTERRUPTED\\n'))",
    after,
    "cat('END\\n')"
  ), script)
  system2(file.path(R.home("bin"), "Rscript"), shQuote(script), wait = FALSE,
          stdout = out, stderr = out)
  ended <- function() file.exists(out) && "END" %in% readLines(out, warn = FALSE)
  wait_for <- function(condition) {
    deadline <- Sys.time() + timeout
    while (!condition() && Sys.time() < deadline) Sys.sleep(0.01)
    condition()
  }
  expect_true(wait_for(function() started() || ended()))
  pid <- as.integer(readLines(pid_file))
  tools::pskill(pid, tools::SIGINT)
  if (!wait_for(ended)) {
    tools::pskill(pid, tools::SIGKILL)
    fail("the interrupted child did not end")
  }
  readLines(out, warn = FALSE)
}

# Starts a child Rscript that runs `lines` and then waits to be killed; returns its pid once the
# child has written it, that is, once `lines` have run. With `after`, the child waits instead
# for finish_child(), runs `after` and ends.
hold_in_child <- function(lines, timeout = 60, after = NULL) {
  control <- scratch_dir(parent.frame())
  pid_file <- file.path(control, "pid")
  script <- file.path(control, "child.R")
  writeLines(c(
    "library(quendrix)", lines,
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(paste0(pid_file, ".part"))),
    sprintf("file.rename(%s, %s)", deparse(paste0(pid_file, ".part")), deparse(pid_file)),
    if (is.null(after)) "Sys.sleep(600)" else c(
      sprintf("while (!file.exists(%s)) Sys.sleep(0.02)", deparse(file.path(control, "go"))),
      after,
      sprintf("writeLines('done', %s)", deparse(file.path(control, "done")))
    )
  ), script)
  system2(file.path(R.home("bin"), "Rscript"), shQuote(script), wait = FALSE,
          stdout = FALSE, stderr = FALSE)
  deadline <- Sys.time() + timeout
  while (!file.exists(pid_file) && Sys.time() < deadline) Sys.sleep(0.02)
  if (!file.exists(pid_file)) fail("the child did not start")
  structure(as.integer(readLines(pid_file)), control = control)
}

# Lets a child of hold_in_child(after =) run its `after` lines, and waits until they have run.
finish_child <- function(child, timeout = 60) {
  control <- attr(child, "control")
  writeLines("go", file.path(control, "go"))
  deadline <- Sys.time() + timeout
  while (!file.exists(file.path(control, "done")) && Sys.time() < deadline) Sys.sleep(0.02)
  if (!file.exists(file.path(control, "done"))) fail("the child did not finish")
  # The child ends right after; its locks go with its last close, already done.
  invisible(TRUE)
}
