# Runs `lines` in a child Rscript that loads what they load, in their order (run_child attaches
# quendrix first): for the load order of quendrix and DelayedArray, and for objects read back by
# a process that never attached quendrix. The child's console lines and its exit status.
run_script <- function(lines) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(lines, script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), shQuote(script),
    stdout = TRUE, stderr = TRUE
  ))
  list(out = out, status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"))
}

# The child's lines, for a failing expectation to show.
child_output <- function(res) paste(res$out, collapse = "\n")
