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

test_that("unloading with live handles closes their matrices and leaves no finalizer behind", {
  dir <- tempfile("unload")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  plain <- file.path(dir, "plain")
  opened <- file.path(dir, "opened")
  child <- run_child(c(
    "qx <- function(name, ...) .Call(name, ..., PACKAGE = 'quendrix')",
    sprintf("plain <- '%s'; opened <- '%s'", plain, opened),
    "for (base in c(plain, opened)) stopifnot(isTRUE(qx('ini_empty_FileMatrix_R', base, 2L, 3L, 6L)))",
    "m <- qx('open_FileMatrix_R', plain, 16L, FALSE)",
    "stopifnot(isTRUE(qx('set_all_varnames_R', m, c('alpha', 'beta'))))",
    "v <- qx('create_FilteredMatrixFromAbstractMatrix_R', m)",
    "o <- qx('open_FilteredMatrix_R', opened, 16L, FALSE)",
    "stopifnot(isTRUE(qx('set_all_obsnames_R', o, c('x', 'y', 'z'))))",
    "copy <- qx('create_FilteredMatrixFromFilteredMatrix_R', o)",
    "gone <- qx('open_FileMatrix_R', plain, 16L, TRUE)",
    "qx('disconnect_R', gone)",
    "unloadNamespace('quendrix')",
    "invisible(gc())",
    "library(quendrix)",
    "for (h in list(m, v, o, copy, gone)) stopifnot(isTRUE(qx('externalptr_is_null', h)))",
    "again <- qx('open_FileMatrix_R', plain, 16L, FALSE)",
    "stopifnot(identical(qx('get_all_varnames_R', again), c('alpha', 'beta')))",
    "qx('disconnect_R', again)",
    "unloadNamespace('quendrix')",
    "rm(m, v, o, copy, gone)",
    "invisible(gc())",
    "cat('survived\\n')",
    "quit(save = 'no')"
  ))
  expect_equal(child$status, 0L)
  expect_equal(tail(child$out, 1), "survived")
  h <- .Call("open_FileMatrix_R", opened, 16L, TRUE, PACKAGE = "quendrix")
  on.exit(.Call("disconnect_R", h, PACKAGE = "quendrix"), add = TRUE, after = FALSE)
  expect_equal(.Call("get_all_obsnames_R", h, PACKAGE = "quendrix"), c("x", "y", "z"))
})
