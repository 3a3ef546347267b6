# Calling the entry points directly, as the tests of the R interface do.

qx <- function(name, ...) .Call(name, ..., PACKAGE = "quendrix")

# The value of an entry point call and what it reported, recorded as the R API records it:
# list(value, kinds, texts).
record_reports <- function(expr) {
  depth <- .Call("qx_record_reports", PACKAGE = "quendrix")
  on.exit(.Call("qx_recorded_reports", depth, PACKAGE = "quendrix"))
  value <- expr
  reports <- .Call("qx_recorded_reports", depth, PACKAGE = "quendrix")
  list(value, reports[[1L]], reports[[2L]])
}

# The value of an entry point call and everything it printed on the console, as one string.
console <- function(expr) {
  text <- capture.output(value <- expr)
  list(value = value, text = paste(text, collapse = "\n"))
}

# A fresh directory, removed when the calling test (or function) ends.
scratch_dir <- function(env = parent.frame()) {
  dir <- tempfile("qx-")
  dir.create(dir)
  withr::defer(unlink(dir, recursive = TRUE), envir = env)
  dir
}
