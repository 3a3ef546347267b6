test_that("the package loads its library and unloads cleanly", {
  expect_true("quendrix" %in% loadedNamespaces())
  expect_true(is.loaded("R_init_quendrix", PACKAGE = "quendrix") ||
    "quendrix" %in% names(getLoadedDLLs()))
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(quendrix)",
    "unloadNamespace('quendrix')",
    "cat(!('quendrix' %in% names(getLoadedDLLs())), '\\n')"
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
  expect_equal(trimws(tail(out, 1)), "TRUE")
})
