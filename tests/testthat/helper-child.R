# Runs `lines` in a child Rscript after library(quendrix), for what only a process of its own can
# show: quitting, unloading, or a crash. The child's console lines and its exit status.
run_child <- function(lines) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("library(quendrix)", lines), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), shQuote(script),
    stdout = TRUE, stderr = TRUE
  ))
  list(out = out, status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"))
}
