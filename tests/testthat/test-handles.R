# Matrix handles: creating empty pairs, opening, testing and releasing handles, and what reaches
# the disk when R quits with handles still open.

new_pair <- function(dir, name = "m", nvars = 3L, nobs = 4L, type = 6L) {
  base <- file.path(dir, name)
  expect_true(qx("ini_empty_FileMatrix_R", base, nvars, nobs, type))
  base
}

pair_files <- function(base) paste0(base, c(".tni", ".tnd"))

test_that("ini_empty_FileMatrix_R creates a pair and refuses unknown types and existing pairs", {
  dir <- scratch_dir()
  base <- new_pair(dir, nvars = 3L, nobs = 4L)
  expect_true(all(file.exists(pair_files(base))))

  # The type is the low 16 bits of the code.
  for (code in list(c(0, 0), c(9, 9), c(65536 + 9, 9))) {
    name <- file.path(dir, paste0("bad", code[1]))
    r <- console(qx("ini_empty_FileMatrix_R", name, 2L, 2L, as.integer(code[1])))
    expect_null(r$value)
    expect_equal(r$text, sprintf("ERROR in Zaruvu:Unknown data type %d", code[2]))
    expect_false(any(file.exists(pair_files(name))))
  }
  wide <- file.path(dir, "wide")
  expect_true(qx("ini_empty_FileMatrix_R", wide, 2L, 2L, 65536L + 6L))
  expect_true(all(file.exists(pair_files(wide))))

  before <- tools::md5sum(pair_files(base))
  r <- console(qx("ini_empty_FileMatrix_R", base, 5L, 5L, 6L))
  expect_null(r$value)
  expect_match(r$text, "ERROR in Zaruvu:failed in ini_empty_FileMatrix_R$")
  expect_equal(tools::md5sum(pair_files(base)), before)
})

test_that("open_FileMatrix_R returns a live handle, or NULL for a missing pair", {
  dir <- scratch_dir()
  r <- console(qx("open_FileMatrix_R", file.path(dir, "missing"), 16L, TRUE))
  expect_null(r$value)
  expect_true(nzchar(r$text))

  base <- new_pair(dir, nvars = 3L, nobs = 4L)
  h <- qx("open_FileMatrix_R", base, 16L, FALSE)
  expect_equal(typeof(h), "externalptr")
  expect_false(qx("externalptr_is_null", h))
  expect_equal(qx("get_nvars_R", h), 3L)
  expect_equal(qx("get_nobs_R", h), 4L)
  # One writer per pair: a second writable open is refused until the first is released.
  expect_null(console(qx("open_FileMatrix_R", base, 16L, FALSE))$value)
  expect_null(qx("disconnect_R", h))
  h2 <- qx("open_FileMatrix_R", base, 16L, FALSE)
  expect_false(qx("externalptr_is_null", h2))
  qx("disconnect_R", h2)
})

test_that("a released handle reads as null and every later use reports it", {
  dir <- scratch_dir()
  h <- qx("open_FileMatrix_R", new_pair(dir), 16L, TRUE)
  expect_null(qx("disconnect_R", h))
  expect_true(qx("externalptr_is_null", h))
  r <- console(qx("disconnect_R", h))
  expect_null(r$value)
  expect_equal(r$text, "")
  r <- console(qx("get_nobs_R", h))
  expect_null(r$value)
  expect_equal(r$text, "ERROR in Zaruvu:pointer is NULL")
  expect_null(qx("disconnect_R", NULL))
})

test_that("objects that are no handles are refused without touching them", {
  r <- console(qx("externalptr_is_null", 1:3))
  expect_null(r$value)
  expect_equal(r$text, "Pointer is not EXTPTRSXP")
  r <- console(qx("disconnect_R", "m"))
  expect_null(r$value)
  expect_equal(r$text, "Pointer is not EXTPTRSXP")
  # An external pointer of another owner must never be deleted as a matrix.
  foreign <- getNativeSymbolInfo("open_FileMatrix_R", "quendrix")$address
  r <- console(qx("disconnect_R", foreign))
  expect_null(r$value)
  expect_match(r$text, "Pointer is not AbstractMatrix nor FilteredMatrix$")
  expect_match(console(qx("get_nobs_R", foreign))$text, "Pointer is not AbstractMatrix nor")
})

test_that("checkNumBits warns on every call", {
  for (i in 1:2) {
    r <- console(qx("checkNumBits"))
    expect_null(r$value)
    expect_equal(r$text, "YOU APPEAR TO WORK ON 32-BIT SYSTEM. LARGE FILES ARE NOT SUPPORTED.")
  }
})

test_that("wrong arguments are refused with a message naming them, before any work", {
  dir <- scratch_dir()
  base <- new_pair(dir)
  cases <- list(
    list("open_FileMatrix_R", list(1, 16L, TRUE), "fileName"),
    list("open_FileMatrix_R", list(NA_character_, 16L, TRUE), "fileName"),
    list("open_FileMatrix_R", list(character(0), 16L, TRUE), "fileName"),
    list("open_FileMatrix_R", list(base, "16", TRUE), "cacheSizeMb"),
    list("open_FileMatrix_R", list(base, NA_integer_, TRUE), "cacheSizeMb"),
    list("open_FileMatrix_R", list(base, -1L, TRUE), "cacheSizeMb"),
    list("open_FileMatrix_R", list(base, 16L, NA), "readOnly"),
    list("open_FileMatrix_R", list(base, 16L, "yes"), "readOnly"),
    list("open_FileMatrix_R", list(base, 16L, logical(0)), "readOnly"),
    list("ini_empty_FileMatrix_R", list(NULL, 2L, 2L, 6L), "fileName"),
    list("ini_empty_FileMatrix_R", list(file.path(dir, "x"), NA, 2L, 6L), "numVariables"),
    list("ini_empty_FileMatrix_R", list(file.path(dir, "x"), 2L, -3L, 6L), "numObservations"),
    list("ini_empty_FileMatrix_R", list(file.path(dir, "x"), 2L, 2L, "6"), "type")
  )
  for (case in cases) {
    r <- console(do.call(qx, c(case[[1]], case[[2]])))
    expect_null(r$value)
    expect_match(r$text, paste0("^ERROR in Zaruvu:argument '", case[[3]], "'"), info = case[[1]])
  }
  expect_false(any(file.exists(pair_files(file.path(dir, "x")))))
  # Numbers given as doubles are whole numbers to R users.
  h <- qx("open_FileMatrix_R", base, 16, 1)
  expect_false(qx("externalptr_is_null", h))
  qx("disconnect_R", h)
})

test_that("quitting R with open handles writes their names to the disk", {
  dir <- scratch_dir()
  plain <- new_pair(dir, "plain", nvars = 2L, nobs = 3L)
  viewed <- new_pair(dir, "viewed", nvars = 2L, nobs = 3L)
  child <- run_child(c(
    "options(quendrix.trace = TRUE)",
    sprintf("h <- .Call('open_FileMatrix_R', '%s', 16L, FALSE, PACKAGE = 'quendrix')", plain),
    "stopifnot(isTRUE(.Call('set_all_varnames_R', h, c('alpha', 'beta'), PACKAGE = 'quendrix')))",
    "v <- .Call('create_FilteredMatrixFromAbstractMatrix_R', h, PACKAGE = 'quendrix')",
    sprintf("o <- .Call('open_FilteredMatrix_R', '%s', 16L, FALSE, PACKAGE = 'quendrix')", viewed),
    "stopifnot(isTRUE(.Call('set_all_obsnames_R', o, c('x', 'y', 'z'), PACKAGE = 'quendrix')))",
    "c2 <- .Call('create_FilteredMatrixFromFilteredMatrix_R', o, PACKAGE = 'quendrix')",
    "quit(save = 'no')"
  ))
  expect_equal(child$status, 0L)
  # With tracing on, one line on the process's standard output for each handle made.
  for (entry in c("open_FileMatrix_R, ptr = ", "create_FilteredMatrixFromAbstractMatrix_R = ",
                  "create_FilteredMatrixFromFilteredMatrix_R = ")) {
    expect_length(grep(paste0("^", entry, "0x[0-9a-f]+$"), child$out), 1L)
  }

  h <- qx("open_FileMatrix_R", plain, 16L, TRUE)
  expect_equal(qx("get_all_varnames_R", h), c("alpha", "beta"))
  qx("disconnect_R", h)
  h <- qx("open_FileMatrix_R", viewed, 16L, FALSE)
  expect_equal(qx("get_all_obsnames_R", h), c("x", "y", "z"))
  qx("disconnect_R", h)
})

test_that("handles that nothing references are finalized at the next collection", {
  dir <- scratch_dir()
  plain <- new_pair(dir, "plain", nvars = 2L, nobs = 3L)
  viewed <- new_pair(dir, "viewed", nvars = 2L, nobs = 3L)
  # At top level of a script, where R keeps no other reference to the last value made.
  child <- run_child(c(
    "q <- function(name, ...) .Call(name, ..., PACKAGE = 'quendrix')",
    sprintf("plain <- '%s'; viewed <- '%s'", plain, viewed),
    "h <- q('open_FileMatrix_R', plain, 16L, FALSE)",
    "rm(h); invisible(gc())",
    "h <- q('open_FileMatrix_R', plain, 16L, FALSE)",
    "stopifnot(!is.null(h))",
    "v <- q('create_FilteredMatrixFromAbstractMatrix_R', h)",
    "rm(v); invisible(gc())",
    "invisible(q('disconnect_R', h))",
    "stopifnot(isTRUE(q('externalptr_is_null', h)))",
    "o <- q('open_FilteredMatrix_R', viewed, 16L, FALSE)",
    "c2 <- q('create_FilteredMatrixFromFilteredMatrix_R', o)",
    "rm(c2); invisible(gc())",
    "invisible(q('disconnectFilteredAndAbstract_R', o))",
    "stopifnot(isTRUE(q('externalptr_is_null', o)))",
    "o <- q('open_FilteredMatrix_R', viewed, 16L, FALSE)",
    "rm(o); invisible(gc())",
    "stopifnot(!is.null(q('open_FileMatrix_R', viewed, 16L, FALSE)))",
    "x <- qx_open(plain, read_only = FALSE)",
    "rm(x); invisible(gc())",
    "y <- qx_open(plain, read_only = FALSE)",
    "v <- qx_view(y, 1:2, 1)",
    "rm(v); invisible(gc())",
    "qx_close(y)",
    "cat('done\\n')"
  ))
  expect_equal(child$status, 0L, info = paste(child$out, collapse = "\n"))
  # Without options(quendrix.trace = TRUE), nothing but the script's own output.
  expect_equal(child$out, "done")
})

test_that("an allocation R refuses ends in an R error and leaves the module as it was", {
  dir <- scratch_dir()
  base <- file.path(dir, "big")
  # 20 million observations: a column of doubles is 160 MB, over the limit set below.
  expect_true(qx("ini_empty_FileMatrix_R", base, 2L, 20000000L, 8L))
  child <- run_child(c(
    "q <- function(name, ...) .Call(name, ..., PACKAGE = 'quendrix')",
    sprintf("h <- q('open_FileMatrix_R', '%s', 16L, FALSE)", base),
    "invisible(mem.maxVSize(100))",
    "r <- tryCatch(q('read_variable_double_FileMatrix_R', 1L, h), error = conditionMessage)",
    "stopifnot(is.character(r))",
    "r <- tryCatch(q('get_all_obsnames_R', h), error = conditionMessage)",
    "stopifnot(is.character(r), length(r) == 1L)",
    "invisible(mem.maxVSize(Inf))",
    "stopifnot(q('get_nobs_R', h) == 20000000L)",
    "stopifnot(length(q('read_variable_double_FileMatrix_R', 2L, h)) == 20000000L)",
    "invisible(q('disconnect_R', h))",
    sprintf("h <- q('open_FileMatrix_R', '%s', 16L, FALSE)", base),
    "stopifnot(!is.null(h))",
    "cat('done\\n')"
  ))
  expect_equal(child$status, 0L, info = paste(child$out, collapse = "\n"))
  expect_equal(child$out, "done")
})
